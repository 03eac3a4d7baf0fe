#include "platform/LoginItem.h"

namespace diruzu {

QString loginItemStatusName(LoginItemStatus status)
{
    switch (status) {
    case LoginItemStatus::notRegistered: return QStringLiteral("notRegistered");
    case LoginItemStatus::enabled: return QStringLiteral("enabled");
    case LoginItemStatus::requiresApproval: return QStringLiteral("requiresApproval");
    case LoginItemStatus::notFound: return QStringLiteral("notFound");
    }
    return QStringLiteral("unknown");
}

QString LoginItemError::selfDescription() const
{
    return QStringLiteral("LoginItemError(\"%1\")").arg(m_description);
}

}  // namespace diruzu
