#include "platform/virtual/VirtualSystemAppearance.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

Appearance VirtualSystemAppearance::effectiveAppearance()
{
    return m_model.lock()->appearance;
}

NotificationCenter* VirtualSystemAppearance::notificationCenter()
{
    return &m_model.notificationCenter();
}

}  // namespace diruzu::platform::virtualdesktop
