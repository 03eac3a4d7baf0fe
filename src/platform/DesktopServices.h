#pragma once

// The desktop services an application instance is given, chosen once in
// main (or in a test) and injected. Non-owning: whoever made the services
// keeps them alive for as long as this bundle is used.

#include "platform/AccessibilityService.h"
#include "platform/AppScripting.h"
#include "platform/Appearance.h"
#include "platform/ContentCapture.h"
#include "platform/Displays.h"
#include "platform/EventPoster.h"
#include "platform/EventTaps.h"
#include "platform/MainMenu.h"
#include "platform/OwnWindows.h"
#include "platform/Pasteboard.h"
#include "platform/Permissions.h"
#include "platform/ProcessRunner.h"
#include "platform/ScreenCapturer.h"
#include "platform/StatusItems.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

namespace diruzu {

struct DesktopServices {
    AccessibilityService* accessibility = nullptr;
    EventPoster* eventPoster = nullptr;
    EventTaps* eventTaps = nullptr;
    WindowServer* windowServer = nullptr;
    Workspace* workspace = nullptr;
    Displays* displays = nullptr;
    ScreenCapturer* screenCapturer = nullptr;
    Pasteboard* pasteboard = nullptr;
    Permissions* permissions = nullptr;
    AppScripting* appScripting = nullptr;
    // The application's own windows; null: the desktop composites them itself.
    OwnWindows* ownWindows = nullptr;
    // The application's items in the menu bar; null: it has none.
    StatusItems* statusItems = nullptr;
    // The application's main menu; null: the desktop shows none.
    MainMenu* mainMenu = nullptr;
    // Streams of a display's frames and the system's audio mix.
    ContentCapture* contentCapture = nullptr;
    // Light, dark or high-contrast dark; null: always light.
    SystemAppearance* appearance = nullptr;
    // The tools run on the desktop's processes (the socket lister, the
    // script runner…) and the signals sent to its apps: the process ids
    // the desktop hands out are meaningful to this runner only.
    ProcessRunner* processRunner = nullptr;
};

}  // namespace diruzu
