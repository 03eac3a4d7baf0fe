#include "platform/virtual/VirtualSoftwareUpdate.h"

#include "core/Console.h"
#include "core/Json.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"

#include <memory>
#include <vector>

namespace diruzu::platform::virtualdesktop {

namespace {

constexpr double kWindowWidth = 420;
constexpr double kWindowHeight = 150;
const QString kInstallButtonId = QStringLiteral("diruzu.softwareUpdate.install");
const QString kLaterButtonId = QStringLiteral("diruzu.softwareUpdate.later");
const QString kOkButtonId = QStringLiteral("diruzu.softwareUpdate.ok");
const QString kCloseButtonId = QStringLiteral("diruzu.softwareUpdate.close");

json::Json staticText(const QString& text, double y)
{
    return {{"role", "AXStaticText"}, {"value", text.toStdString()}, {"frame", {20, y, kWindowWidth - 40, 20}}};
}

json::Json button(const QString& id, const QString& title, double x, double width, bool isDefault)
{
    return {{"id", id.toStdString()},
            {"role", "AXButton"},
            {"title", title.toStdString()},
            {"frame", {x, kWindowHeight - 46, width, 28}},
            {isDefault ? "default" : "cancel", true}};
}

// What the controller shares with its scheduled checks and its window's
// buttons, which may run after it has gone (they then do nothing more than
// close the window).
class UpdaterCore final : public std::enable_shared_from_this<UpdaterCore> {
public:
    UpdaterCore(VirtualDesktopModel& model, SoftwareUpdateUserDriverDelegate& delegate)
        : m_model(model), m_delegate(delegate)
    {
    }

    std::optional<QString> start()
    {
        {
            const auto state = m_model.lock();
            if (!state->softwareUpdate.feed || state->softwareUpdate.feed->isEmpty())
                return QStringLiteral("no update feed is served on this desktop");
            if (m_started)
                return std::nullopt;
            m_started = true;
        }
        scheduleNextCheck();
        announceCanCheck();
        return std::nullopt;
    }

    bool canCheck() const
    {
        const auto state = m_model.lock();
        return m_started && !state->window(state->softwareUpdate.window);
    }

    void observe(std::function<void()> changed)
    {
        m_lastAnnounced = canCheck();
        m_observers.push_back(std::move(changed));
        m_observers.back()();
    }

    bool automaticallyChecks() const { return m_model.lock()->softwareUpdate.automaticallyChecks; }

    void setAutomaticallyChecks(bool enabled)
    {
        bool restart = false;
        {
            const auto state = m_model.lock();
            restart = enabled && !state->softwareUpdate.automaticallyChecks;
            state->softwareUpdate.automaticallyChecks = enabled;
        }
        // Turned on again: the schedule starts over from now.
        if (restart && m_started)
            scheduleNextCheck();
    }

    // A background or scheduled check: an update it finds is offered
    // through the delegate.
    void checkQuietly(const QString& kind)
    {
        if (!m_started)
            return;
        std::optional<QString> found;
        bool immediateFocus = false;
        {
            const auto state = m_model.lock();
            VirtualSoftwareUpdateState& update = state->softwareUpdate;
            VirtualDesktopState::keepLatest(update.checks, kind);
            // Nothing new while the window or a reminder already shows it.
            if (update.availableVersion && update.scheduledCheckFinds && !state->window(update.window)
                && update.remindedVersion != update.availableVersion)
                found = update.availableVersion;
            const VirtualApp* self = state->selfApp();
            immediateFocus = self && state->frontmostPid == self->pid;
        }
        if (!found)
            return;
        bool handledByComponent = true;
        if (m_delegate.supportsGentleScheduledUpdateReminders())
            handledByComponent = m_delegate.standardUserDriverShouldHandleShowingScheduledUpdate(immediateFocus);
        if (handledByComponent) {
            // Without Diruzu's app entry there is no window to show it in.
            if (showWindow(found))
                m_delegate.standardUserDriverWillHandleShowingUpdate(true, *found);
        } else {
            m_model.lock()->softwareUpdate.remindedVersion = found;
            m_delegate.standardUserDriverWillHandleShowingUpdate(false, *found);
        }
        announceCanCheck();
    }

    // The check the user asked for: its answer in the component's window.
    void checkForTheUser()
    {
        if (!m_started)
            return;
        std::optional<QString> version;
        bool wasReminded = false;
        {
            const auto state = m_model.lock();
            VirtualSoftwareUpdateState& update = state->softwareUpdate;
            VirtualDesktopState::keepLatest(update.checks, QStringLiteral("user"));
            if (state->window(update.window)) {
                // One window: a second check brings it forward.
                state->raiseWindow(update.window);
                return;
            }
            version = update.availableVersion;
            wasReminded = update.remindedVersion.has_value();
            update.remindedVersion.reset();
        }
        const bool shown = showWindow(version);
        if (version && shown) {
            m_delegate.standardUserDriverWillHandleShowingUpdate(true, *version);
            m_delegate.standardUserDriverDidReceiveUserAttention();
        } else if (wasReminded) {
            m_delegate.standardUserDriverWillFinishUpdateSession();
        }
        announceCanCheck();
    }

    // "Install", "Later", "OK" or the close button was pressed (the
    // desktop may have closed the window already).
    static void answer(VirtualDesktopModel& model, const std::weak_ptr<UpdaterCore>& weakCore, bool install)
    {
        std::optional<QString> installed;
        {
            const auto state = model.lock();
            VirtualSoftwareUpdateState& update = state->softwareUpdate;
            if (!update.window)
                return;
            if (install && update.availableVersion) {
                VirtualDesktopState::keepLatest(update.installRequests, *update.availableVersion);
                // What is said below is the record itself.
                installed = update.installRequests.back();
            }
            for (const ElementKey key : update.windowButtons)
                state->ownMenuActions.erase(key);
            update.windowButtons.clear();
            state->closeWindow(update.window);
            update.window = 0;
            update.remindedVersion.reset();
        }
        // Said where a person running Diruzu on this desktop sees it: the
        // request is all that comes of Install here.
        if (installed)
            console::writeLine(QStringLiteral("[SoftwareUpdate] Install %1: recorded; nothing is downloaded on this "
                                              "desktop")
                                   .arg(*installed));
        if (const std::shared_ptr<UpdaterCore> core = weakCore.lock()) {
            core->m_delegate.standardUserDriverWillFinishUpdateSession();
            core->announceCanCheck();
        }
    }

private:
    void scheduleNextCheck()
    {
        const std::uint64_t generation = ++m_scheduleGeneration;
        const Nanoseconds interval = m_model.lock()->softwareUpdate.checkInterval;
        std::weak_ptr<UpdaterCore> weakCore = weak_from_this();
        m_model.postAt(m_model.clock().now() + interval, [weakCore, generation] {
            const std::shared_ptr<UpdaterCore> core = weakCore.lock();
            if (!core || core->m_scheduleGeneration != generation)
                return;
            // Off: no more checks until the setting is turned on again.
            if (!core->automaticallyChecks())
                return;
            core->checkQuietly(QStringLiteral("scheduled"));
            core->scheduleNextCheck();
        });
    }

    // The window with the offered version and "Install" / "Later", or the
    // up-to-date answer with "OK"; centred on the primary display, in
    // front, with Diruzu's focus. False when the desktop has no app entry of
    // Diruzu's to show it in.
    bool showWindow(const std::optional<QString>& version)
    {
        const auto state = m_model.lock();
        VirtualApp* self = state->selfApp();
        if (!self)
            return false;
        const ProcessId pid = self->pid;
        double left = 0;
        double top = 0;
        if (const VirtualDisplay* primary = state->primaryDisplay()) {
            left = (primary->frameBottomLeft.width() - kWindowWidth) / 2;
            top = (primary->frameBottomLeft.height() - kWindowHeight) / 3;
        }
        json::Json elements = json::Json::array();
        elements.push_back({{"id", kCloseButtonId.toStdString()},
                            {"role", "AXButton"},
                            {"subrole", "AXCloseButton"},
                            {"frame", {14, 8, 12, 12}}});
        if (version) {
            elements.push_back(staticText(QStringLiteral("A new version of Diruzu is available!"), 36));
            elements.push_back(staticText(QStringLiteral("Diruzu %1 is ready to install.").arg(*version), 62));
            elements.push_back(button(kLaterButtonId, QStringLiteral("Later"), kWindowWidth - 220, 90, false));
            elements.push_back(button(kInstallButtonId, QStringLiteral("Install"), kWindowWidth - 120, 100, true));
        } else {
            elements.push_back(staticText(QStringLiteral("You’re up to date!"), 36));
            elements.push_back(staticText(QStringLiteral("Diruzu is the newest version available."), 62));
            elements.push_back(button(kOkButtonId, QStringLiteral("OK"), kWindowWidth - 120, 100, true));
        }
        const json::Json definition = {{"title", VirtualSoftwareUpdate::kWindowTitle},
                                       {"frame", {left, top, kWindowWidth, kWindowHeight}},
                                       {"subrole", "AXDialog"},
                                       {"elements", elements}};
        const WindowId id = scenario::buildWindow(*state, pid, definition, "softwareUpdate");
        state->softwareUpdate.window = id;
        state->raiseWindow(id);
        state->focusWindow(pid, id);
        VirtualDesktopModel* model = &m_model;
        const std::weak_ptr<UpdaterCore> weakCore = weak_from_this();
        for (const auto& [buttonId, install] : {std::pair{kInstallButtonId, true}, std::pair{kLaterButtonId, false},
                                                std::pair{kOkButtonId, false}, std::pair{kCloseButtonId, false}}) {
            if (const VirtualElement* shown = state->elementById(buttonId)) {
                state->softwareUpdate.windowButtons.push_back(shown->key);
                state->ownMenuActions[shown->key] = [model, weakCore, install] { answer(*model, weakCore, install); };
            }
        }
        return true;
    }

    void announceCanCheck()
    {
        const bool now = canCheck();
        if (now == m_lastAnnounced)
            return;
        m_lastAnnounced = now;
        for (const auto& observer : m_observers)
            observer();
    }

    VirtualDesktopModel& m_model;
    SoftwareUpdateUserDriverDelegate& m_delegate;
    bool m_started = false;
    bool m_lastAnnounced = false;
    std::vector<std::function<void()>> m_observers;
    std::uint64_t m_scheduleGeneration = 0;
};

class VirtualSoftwareUpdateController final : public SoftwareUpdateController {
public:
    VirtualSoftwareUpdateController(VirtualDesktopModel& model, SoftwareUpdateUserDriverDelegate& delegate)
        : m_core(std::make_shared<UpdaterCore>(model, delegate))
    {
    }

    std::optional<QString> startUpdater() override { return m_core->start(); }
    bool automaticallyChecksForUpdates() const override { return m_core->automaticallyChecks(); }
    void setAutomaticallyChecksForUpdates(bool enabled) override { m_core->setAutomaticallyChecks(enabled); }
    bool canCheckForUpdates() const override { return m_core->canCheck(); }
    void observeCanCheckForUpdates(std::function<void()> changed) override { m_core->observe(std::move(changed)); }
    void checkForUpdatesInBackground() override { m_core->checkQuietly(QStringLiteral("background")); }
    void checkForUpdates() override { m_core->checkForTheUser(); }

private:
    std::shared_ptr<UpdaterCore> m_core;
};

}  // namespace

std::unique_ptr<SoftwareUpdateController>
VirtualSoftwareUpdate::makeController(SoftwareUpdateUserDriverDelegate& delegate)
{
    return std::make_unique<VirtualSoftwareUpdateController>(m_model, delegate);
}

}  // namespace diruzu::platform::virtualdesktop
