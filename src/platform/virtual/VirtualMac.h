#pragma once

// A whole virtual desktop: the model, one adapter per desktop service and the
// test control, made and destroyed together. `main` and the tests make one
// (usually by loading a scenario); the application is handed `services()`
// only, tests and tools also use `control()`.
//
// A new service is one more adapter: a class in its own file that implements
// the service's interface over the model (taking the lock in each call, as
// the others do), a member here and a line in `services()`.

#include "platform/AudioServices.h"
#include "platform/DesktopServices.h"
#include "core/Clock.h"
#include "platform/virtual/VirtualDesktopControl.h"

#include <memory>

namespace diruzu::platform::virtualdesktop {

class VirtualAccessibilityService;
class VirtualAppScripting;
class VirtualAudioOutputProcesses;
class VirtualContentCapture;
class VirtualDesktopModel;
class VirtualDisplays;
class VirtualEventPoster;
class VirtualEventTaps;
class VirtualMainMenu;
class VirtualPasteboard;
class VirtualPermissions;
class VirtualProcessRunner;
class VirtualOwnWindows;
class VirtualStatusItems;
class VirtualScreenCapturer;
class VirtualSystemAppearance;
class VirtualWindowServer;
class VirtualWorkspace;

class VirtualMac {
public:
    explicit VirtualMac(Clock& clock);
    ~VirtualMac();
    VirtualMac(const VirtualMac&) = delete;
    VirtualMac& operator=(const VirtualMac&) = delete;

    // What the application is given.
    DesktopServices services();
    // The desktop's part of the audio services: which processes play and
    // the capture of the mix (the devices are the caller's to add).
    AudioServices audioServices();
    // What tests and tools drive and read the desktop with.
    VirtualDesktopControl& control() { return m_control; }
    const VirtualDesktopControl& control() const { return m_control; }
    VirtualDesktopModel& model() { return *m_model; }

private:
    // First made, last gone: everything below refers to it, and what was
    // handed out (observers, taps) is cut loose when it goes.
    std::unique_ptr<VirtualDesktopModel> m_model;
    std::unique_ptr<VirtualAccessibilityService> m_accessibility;
    std::unique_ptr<VirtualEventPoster> m_eventPoster;
    std::unique_ptr<VirtualEventTaps> m_eventTaps;
    std::unique_ptr<VirtualWindowServer> m_windowServer;
    std::unique_ptr<VirtualWorkspace> m_workspace;
    std::unique_ptr<VirtualDisplays> m_displays;
    std::unique_ptr<VirtualScreenCapturer> m_screenCapturer;
    std::unique_ptr<VirtualPasteboard> m_pasteboard;
    std::unique_ptr<VirtualPermissions> m_permissions;
    std::unique_ptr<VirtualAudioOutputProcesses> m_audioOutputProcesses;
    std::unique_ptr<VirtualContentCapture> m_contentCapture;
    std::unique_ptr<VirtualAppScripting> m_appScripting;
    std::unique_ptr<VirtualOwnWindows> m_ownWindows;
    std::unique_ptr<VirtualStatusItems> m_statusItems;
    std::unique_ptr<VirtualMainMenu> m_mainMenu;
    std::unique_ptr<VirtualSystemAppearance> m_appearance;
    std::unique_ptr<VirtualProcessRunner> m_processRunner;
    VirtualDesktopControl m_control;
};

}  // namespace diruzu::platform::virtualdesktop
