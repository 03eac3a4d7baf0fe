#include "platform/inmemory/InMemoryLoginItem.h"

namespace diruzu {

void InMemoryLoginItem::registerItem()
{
    ++m_registerCalls;
    if (m_registerFailure)
        throw LoginItemError(*m_registerFailure);
    m_status = LoginItemStatus::enabled;
}

void InMemoryLoginItem::unregisterItem()
{
    ++m_unregisterCalls;
    m_status = LoginItemStatus::notRegistered;
}

}  // namespace diruzu
