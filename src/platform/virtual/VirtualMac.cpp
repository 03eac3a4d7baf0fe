#include "platform/virtual/VirtualMac.h"

#include "platform/virtual/VirtualAccessibilityService.h"
#include "platform/virtual/VirtualAppScripting.h"
#include "platform/virtual/VirtualAudioOutputProcesses.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDisplays.h"
#include "platform/virtual/VirtualSystemAppearance.h"
#include "platform/virtual/VirtualEventPoster.h"
#include "platform/virtual/VirtualEventTaps.h"
#include "platform/virtual/VirtualMainMenu.h"
#include "platform/virtual/VirtualOwnWindows.h"
#include "platform/virtual/VirtualStatusItems.h"
#include "platform/virtual/VirtualPasteboard.h"
#include "platform/virtual/VirtualPermissions.h"
#include "platform/virtual/VirtualProcessRunner.h"
#include "platform/virtual/VirtualScreenCapturer.h"
#include "platform/virtual/VirtualContentCapture.h"
#include "platform/virtual/VirtualWindowServer.h"
#include "platform/virtual/VirtualWorkspace.h"

namespace diruzu::platform::virtualdesktop {

VirtualMac::VirtualMac(Clock& clock)
    : m_model(std::make_unique<VirtualDesktopModel>(clock)),
      m_accessibility(std::make_unique<VirtualAccessibilityService>(*m_model)),
      m_eventPoster(std::make_unique<VirtualEventPoster>(*m_model)),
      m_eventTaps(std::make_unique<VirtualEventTaps>(*m_model)),
      m_windowServer(std::make_unique<VirtualWindowServer>(*m_model)),
      m_workspace(std::make_unique<VirtualWorkspace>(*m_model)),
      m_displays(std::make_unique<VirtualDisplays>(*m_model)),
      m_screenCapturer(std::make_unique<VirtualScreenCapturer>(*m_model)),
      m_pasteboard(std::make_unique<VirtualPasteboard>(*m_model)),
      m_permissions(std::make_unique<VirtualPermissions>(*m_model)),
      m_audioOutputProcesses(std::make_unique<VirtualAudioOutputProcesses>(*m_model)),
      m_contentCapture(std::make_unique<VirtualContentCapture>(*m_model)),
      m_appScripting(std::make_unique<VirtualAppScripting>(*m_model)),
      m_ownWindows(std::make_unique<VirtualOwnWindows>(*m_model)),
      m_statusItems(std::make_unique<VirtualStatusItems>(*m_model)),
      m_mainMenu(std::make_unique<VirtualMainMenu>(*m_model)),
      m_appearance(std::make_unique<VirtualSystemAppearance>(*m_model)),
      m_processRunner(std::make_unique<VirtualProcessRunner>(*m_model)), m_control(*m_model)
{
}

VirtualMac::~VirtualMac() = default;

DesktopServices VirtualMac::services()
{
    DesktopServices services;
    services.accessibility = m_accessibility.get();
    services.eventPoster = m_eventPoster.get();
    services.eventTaps = m_eventTaps.get();
    services.windowServer = m_windowServer.get();
    services.workspace = m_workspace.get();
    services.displays = m_displays.get();
    services.screenCapturer = m_screenCapturer.get();
    services.pasteboard = m_pasteboard.get();
    services.permissions = m_permissions.get();
    services.appScripting = m_appScripting.get();
    services.ownWindows = m_ownWindows.get();
    services.statusItems = m_statusItems.get();
    services.mainMenu = m_mainMenu.get();
    services.appearance = m_appearance.get();
    services.contentCapture = m_contentCapture.get();
    services.processRunner = m_processRunner.get();
    return services;
}

AudioServices VirtualMac::audioServices()
{
    AudioServices services;
    services.outputProcesses = m_audioOutputProcesses.get();
    return services;
}

}  // namespace diruzu::platform::virtualdesktop
