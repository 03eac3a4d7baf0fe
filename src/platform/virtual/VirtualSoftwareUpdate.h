#pragma once

// The virtual desktop's software-update component, in the place of the
// platform's update package: it serves the feed a scenario declares and
// offers the update the scenario names, as the wrapper expects of such a
// package.
//
// - Starting the updater fails when the desktop serves no feed.
// - The may-check flag is up while the updater runs and the component's
//   window is not shown; observers hear each change a turn later (the
//   initial value at once).
// - Scheduled checks run on the desktop's clock, one check interval apart,
//   while the automatic-check setting is on; a background check is one
//   such check now. An update they find goes through the user driver's
//   delegate: with gentle reminders, the delegate decides whether the
//   component shows it itself (in immediate focus: Diruzu is the active
//   app) or leaves it to the application as a reminder.
// - The user-initiated check shows the component's window: a titled window
//   of Diruzu's app entry with the version and "Install" / "Later" (or
//   "You’re up to date" and "OK"), drawn by the desktop like any app's
//   window and pressed like any app's buttons. "Install" only records the
//   request in the desktop and says so on the console (nothing is
//   downloaded or run); either button closes the window and ends the update
//   session. Without Diruzu's app entry on the desktop no window is made,
//   and the user driver is not told of an update shown.
// - The checks and install requests on record are the latest few
//   (`VirtualDesktopState::kKeptLatest`): the component runs for as long as
//   the desktop does.
//
// Main thread only; the delegate is called without the desktop's lock.

#include "platform/SoftwareUpdateBackend.h"

namespace diruzu::platform::virtualdesktop {

class VirtualDesktopModel;

class VirtualSoftwareUpdate final : public SoftwareUpdateBackend {
public:
    static constexpr const char* kWindowTitle = "Software Update";

    explicit VirtualSoftwareUpdate(VirtualDesktopModel& model) : m_model(model) {}

    std::unique_ptr<SoftwareUpdateController> makeController(SoftwareUpdateUserDriverDelegate& delegate) override;

private:
    VirtualDesktopModel& m_model;
};

}  // namespace diruzu::platform::virtualdesktop
