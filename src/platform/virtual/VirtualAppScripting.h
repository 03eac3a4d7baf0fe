#pragma once

// App scripting on the virtual desktop: the application's fixed script texts
// answered from the desktop's state (the front document of Preview and
// TextEdit, Finder's first selected item, the front tab of Safari and
// Google Chrome), each only while that app runs and does not refuse to be
// scripted. Any other text gets no answer.

#include "platform/AppScripting.h"
#include "platform/virtual/VirtualDesktopModel.h"

namespace diruzu::platform::virtualdesktop {

class VirtualAppScripting final : public AppScripting {
public:
    explicit VirtualAppScripting(VirtualDesktopModel& model) : m_model(model) {}

    std::optional<QString> runScript(const QString& script) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
