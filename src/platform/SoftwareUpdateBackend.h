#pragma once

// What the update wrapper needs of a software-update component: a
// controller made without starting its updater and with a user-driver
// delegate; starting the updater with an error result; the automatic-check
// setting; an observable may-check flag; a background check; a
// user-initiated check; and the user driver's questions and notices about an
// offered update (with its display version). The platform's own update
// package would sit behind it; the virtual desktop brings one of its own
// (it finds, offers and records, but never downloads or installs).

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

// The questions and notices of the component's standard user driver.
class SoftwareUpdateUserDriverDelegate {
public:
    virtual ~SoftwareUpdateUserDriverDelegate() = default;

    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // Whether the standard driver shows an update a scheduled check found.
    virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) = 0;
    virtual void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion) = 0;
    virtual void standardUserDriverDidReceiveUserAttention() = 0;
    virtual void standardUserDriverWillFinishUpdateSession() = 0;
};

class SoftwareUpdateController {
public:
    virtual ~SoftwareUpdateController() = default;

    // The error's description when the updater cannot start.
    virtual std::optional<QString> startUpdater() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual bool canCheckForUpdates() const = 0;
    // `changed` runs at once (the initial value) and after every change of
    // the may-check flag, possibly on another thread, until the controller
    // goes.
    virtual void observeCanCheckForUpdates(std::function<void()> changed) = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // The user-initiated check, with the component's own windows.
    virtual void checkForUpdates() = 0;
};

class SoftwareUpdateBackend {
public:
    virtual ~SoftwareUpdateBackend() = default;

    // A controller whose updater is not started yet.
    virtual std::unique_ptr<SoftwareUpdateController> makeController(SoftwareUpdateUserDriverDelegate& delegate) = 0;
};

}  // namespace diruzu
