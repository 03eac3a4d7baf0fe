// The desktop's software-update component as the update wrapper uses it, on
// the manual clock: starting only with a served feed, the may-check flag and
// its observer, scheduled checks while the automatic-check setting is on,
// the user driver's questions and notices for an update a check finds, and
// the window of a user-initiated check, whose buttons the user clicks.

#include "platform/virtual/VirtualSoftwareUpdate.h"

#include "platform/virtual/VirtualDesktopState.h"

#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace diruzu::platform::virtualdesktop {
namespace {

using namespace std::chrono_literals;

QByteArray updateDesktop(const char* softwareUpdate, bool diruzuFrontmost = false)
{
    return QByteArray(R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true,
     "frontmost": )")
        + (diruzuFrontmost ? "true" : "false") + R"(},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": )"
        + (diruzuFrontmost ? "false" : "true") + R"(,
     "windows": [{"id": "notes", "title": "Notes", "frame": [100, 100, 600, 400], "elements": []}]}
  ])" + (softwareUpdate ? QByteArray(",\n  \"softwareUpdate\": ") + softwareUpdate : QByteArray())
        + "\n}";
}

// The user driver's delegate, noting each question and notice in order.
class RecordingDelegate final : public SoftwareUpdateUserDriverDelegate {
public:
    bool supportsGentleScheduledUpdateReminders() override
    {
        calls << QStringLiteral("supportsGentle");
        return gentle;
    }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) override
    {
        calls << QStringLiteral("shouldHandle(%1)").arg(immediateFocus ? "focus" : "background");
        return immediateFocus;
    }
    void standardUserDriverWillHandleShowingUpdate(bool handle, const QString& version) override
    {
        calls << QStringLiteral("willShow(%1, %2)").arg(handle ? "component" : "reminder", version);
    }
    void standardUserDriverDidReceiveUserAttention() override { calls << QStringLiteral("attention"); }
    void standardUserDriverWillFinishUpdateSession() override { calls << QStringLiteral("finish"); }

    bool gentle = true;
    QStringList calls;
};

class VirtualSoftwareUpdateTest : public ::testing::Test {
protected:
    void load(const char* softwareUpdate, bool diruzuFrontmost = false)
    {
        controller.reset();
        auto loaded =
            loadDesktopScenarioText(updateDesktop(softwareUpdate, diruzuFrontmost), QStringLiteral("update"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        controller = mac->services().softwareUpdate->makeController(delegate);
        canCheckHeard.clear();
    }

    // As the wrapper does: start, then observe the may-check flag (whose
    // first value is heard at once and forgotten here).
    void start()
    {
        ASSERT_EQ(controller->startUpdater(), std::nullopt);
        controller->observeCanCheckForUpdates([this] { canCheckHeard.push_back(controller->canCheckForUpdates()); });
        canCheckHeard.clear();
    }

    std::optional<const VirtualWindow> updateWindow()
    {
        const WindowId id = mac->control().softwareUpdate().window;
        return id ? mac->control().window(id) : std::nullopt;
    }

    void clickButton(const char* id)
    {
        const auto button = mac->control().elementById(QString::fromLatin1(id));
        ASSERT_TRUE(button) << id;
        mac->control().userClicks(button->frameTopLeft.center());
        diruzu::testing::pumpEvents();
    }

    ManualClock clock;
    std::unique_ptr<VirtualMac> mac;
    RecordingDelegate delegate;
    std::unique_ptr<SoftwareUpdateController> controller;
    std::vector<bool> canCheckHeard;
};

TEST_F(VirtualSoftwareUpdateTest, StartsOnlyWithAServedFeedAndThenMayCheck)
{
    load(nullptr);
    EXPECT_EQ(controller->startUpdater(), QStringLiteral("no update feed is served on this desktop"));
    EXPECT_FALSE(controller->canCheckForUpdates());
    controller->checkForUpdates();
    EXPECT_TRUE(mac->control().softwareUpdate().checks.empty()) << "a stopped updater checks nothing";

    load(R"({"feed": "https://updates.example/appcast.xml"})");
    EXPECT_FALSE(controller->canCheckForUpdates());
    EXPECT_EQ(controller->startUpdater(), std::nullopt);
    EXPECT_TRUE(controller->canCheckForUpdates());
    controller->observeCanCheckForUpdates([this] { canCheckHeard.push_back(controller->canCheckForUpdates()); });
    EXPECT_EQ(canCheckHeard, std::vector<bool>{true}) << "the first value at once";
    EXPECT_TRUE(controller->automaticallyChecksForUpdates()) << "on unless the scenario says otherwise";
}

TEST_F(VirtualSoftwareUpdateTest, ScheduledChecksRunOnTheClockOnlyWhileTheSettingIsOn)
{
    load(R"({"feed": "https://updates.example/appcast.xml", "availableVersion": "2.0", "checkIntervalSeconds": 3600})");
    start();
    clock.advance(3599s);
    EXPECT_TRUE(mac->control().softwareUpdate().checks.empty());
    clock.advance(1s);
    EXPECT_EQ(mac->control().softwareUpdate().checks, std::vector<QString>{QStringLiteral("scheduled")});
    // Notes is in front: the update becomes a gentle reminder, no window.
    EXPECT_EQ(delegate.calls,
              (QStringList{QStringLiteral("supportsGentle"), QStringLiteral("shouldHandle(background)"),
                           QStringLiteral("willShow(reminder, 2.0)")}));
    EXPECT_FALSE(updateWindow());
    EXPECT_EQ(mac->control().softwareUpdate().remindedVersion, QStringLiteral("2.0"));

    // The next check finds the same update and tells nothing new.
    clock.advance(3600s);
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), 2u);
    EXPECT_EQ(delegate.calls.size(), 3);

    // Off: no checks at all; on again: the schedule starts from then.
    controller->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(mac->control().softwareUpdate().automaticallyChecks);
    clock.advance(5 * 3600s);
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), 2u);
    controller->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    clock.advance(3599s);
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), 2u);
    clock.advance(1s);
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), 3u);
}

TEST_F(VirtualSoftwareUpdateTest, WhoShowsAFoundUpdateFollowsTheDelegateAndTheFocus)
{
    struct Case {
        const char* name;
        const char* softwareUpdate;
        bool diruzuFrontmost;
        bool gentle;
        QStringList calls;
        bool windowShown;
    };
    const Case cases[] = {
        {"background: a reminder",
         R"({"feed": "f", "availableVersion": "2.0"})",
         false,
         true,
         {"supportsGentle", "shouldHandle(background)", "willShow(reminder, 2.0)"},
         false},
        {"immediate focus: the component's window",
         R"({"feed": "f", "availableVersion": "2.0"})",
         true,
         true,
         {"supportsGentle", "shouldHandle(focus)", "willShow(component, 2.0)"},
         true},
        {"no gentle reminders: always the window",
         R"({"feed": "f", "availableVersion": "2.0"})",
         false,
         false,
         {"supportsGentle", "willShow(component, 2.0)"},
         true},
        {"only a user's check finds it",
         R"({"feed": "f", "availableVersion": "2.0", "scheduledCheckFinds": false})",
         true,
         true,
         {},
         false},
        {"up to date", R"({"feed": "f"})", true, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate = RecordingDelegate();
        delegate.gentle = c.gentle;
        load(c.softwareUpdate, c.diruzuFrontmost);
        start();
        controller->checkForUpdatesInBackground();
        EXPECT_EQ(mac->control().softwareUpdate().checks, std::vector<QString>{QStringLiteral("background")});
        EXPECT_EQ(delegate.calls, c.calls);
        EXPECT_EQ(updateWindow().has_value(), c.windowShown);
        // The may-check flag is down while the window is up.
        EXPECT_EQ(controller->canCheckForUpdates(), !c.windowShown);
        EXPECT_EQ(canCheckHeard, c.windowShown ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

TEST_F(VirtualSoftwareUpdateTest, TheUsersCheckShowsTheWindowAndInstallOnlyRecordsTheRequest)
{
    load(R"({"feed": "f", "availableVersion": "2.0", "scheduledCheckFinds": true})");
    start();
    controller->checkForUpdatesInBackground();
    ASSERT_EQ(mac->control().softwareUpdate().remindedVersion, QStringLiteral("2.0"));
    delegate.calls.clear();

    controller->checkForUpdates();
    const auto shown = updateWindow();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, QStringLiteral("Software Update"));
    EXPECT_EQ(shown->pid, 100) << "a window of Diruzu's own";
    EXPECT_EQ(mac->control().windowOrder().front(), shown->id) << "in front";
    EXPECT_EQ(mac->control()
                  .elementById(QStringLiteral("diruzu.softwareUpdate.install"))
                  ->attributes.at(QStringLiteral("AXTitle"))
                  .text(),
              QStringLiteral("Install"));
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("willShow(component, 2.0)"), QStringLiteral("attention")}));
    EXPECT_EQ(canCheckHeard, std::vector<bool>{false});
    // A second check brings the one window forward.
    controller->checkForUpdates();
    EXPECT_EQ(mac->control().softwareUpdate().window, shown->id);
    EXPECT_EQ(delegate.calls.size(), 2);

    clickButton("diruzu.softwareUpdate.install");
    EXPECT_EQ(mac->control().softwareUpdate().installRequests, std::vector<QString>{QStringLiteral("2.0")});
    EXPECT_FALSE(updateWindow());
    EXPECT_FALSE(mac->control().window(shown->id));
    EXPECT_EQ(delegate.calls.back(), QStringLiteral("finish"));
    EXPECT_EQ(canCheckHeard, (std::vector<bool>{false, true}));
    EXPECT_TRUE(controller->canCheckForUpdates());
}

TEST_F(VirtualSoftwareUpdateTest, LaterAndUpToDateCloseTheWindowWithoutAnInstall)
{
    load(R"({"feed": "f", "availableVersion": "2.0"})");
    start();
    controller->checkForUpdates();
    clickButton("diruzu.softwareUpdate.later");
    EXPECT_FALSE(updateWindow());
    EXPECT_TRUE(mac->control().softwareUpdate().installRequests.empty());
    EXPECT_EQ(delegate.calls.back(), QStringLiteral("finish"));

    // Its close button ends the session as "Later" does.
    controller->checkForUpdates();
    ASSERT_TRUE(updateWindow());
    delegate.calls.clear();
    clickButton("diruzu.softwareUpdate.close");
    EXPECT_FALSE(updateWindow());
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("finish")});
    EXPECT_TRUE(controller->canCheckForUpdates());
    EXPECT_TRUE(mac->control().softwareUpdate().installRequests.empty());

    mac->control().setAvailableUpdate(std::nullopt);
    controller->checkForUpdates();
    ASSERT_TRUE(updateWindow());
    EXPECT_FALSE(mac->control().elementById(QStringLiteral("diruzu.softwareUpdate.install")));
    clickButton("diruzu.softwareUpdate.ok");
    EXPECT_FALSE(updateWindow());
    EXPECT_TRUE(mac->control().softwareUpdate().installRequests.empty());
    EXPECT_EQ(mac->control().softwareUpdate().checks,
              (std::vector<QString>{QStringLiteral("user"), QStringLiteral("user"), QStringLiteral("user")}));
}

// Without Diruzu's app entry no window can be made: the user driver must not
// hear that the component shows the update (it would wait for a window that
// never comes).
TEST_F(VirtualSoftwareUpdateTest, WithoutDiruzusAppEntryNoUpdateIsSaidToBeShown)
{
    controller.reset();
    auto loaded = loadDesktopScenarioText(R"({"apps": [{"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes",
                                                         "frontmost": true}],
                                              "softwareUpdate": {"feed": "f", "availableVersion": "2.0"}})",
                                          QStringLiteral("no self"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    mac = std::move(loaded.desktop);
    delegate.gentle = false;
    controller = mac->services().softwareUpdate->makeController(delegate);
    start();

    controller->checkForUpdatesInBackground();
    controller->checkForUpdates();
    EXPECT_FALSE(updateWindow());
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("supportsGentle")});
    EXPECT_TRUE(controller->canCheckForUpdates());
}

// The component runs as long as the desktop does, a check a day: its records
// keep the latest only.
TEST_F(VirtualSoftwareUpdateTest, ChecksAndInstallRequestsKeepTheLatestOnly)
{
    load(R"({"feed": "f", "availableVersion": "2.0", "scheduledCheckFinds": false, "checkIntervalSeconds": 60})");
    start();
    const std::size_t kept = VirtualDesktopState::kKeptLatest;
    for (std::size_t minute = 0; minute < kept + 5; ++minute)
        clock.advance(60s);
    EXPECT_EQ(mac->control().softwareUpdate().checks.size(), kept);
    for (std::size_t install = 0; install < kept + 5; ++install) {
        mac->control().setAvailableUpdate(QStringLiteral("2.%1").arg(install), false);
        controller->checkForUpdates();
        clickButton("diruzu.softwareUpdate.install");
    }
    const VirtualSoftwareUpdateState update = mac->control().softwareUpdate();
    ASSERT_EQ(update.installRequests.size(), kept);
    EXPECT_EQ(update.installRequests.front(), QStringLiteral("2.5")) << "the oldest go first";
    EXPECT_EQ(update.installRequests.back(), QStringLiteral("2.%1").arg(kept + 4));
    EXPECT_EQ(update.checks.back(), QStringLiteral("user"));
    EXPECT_EQ(update.checks.size(), kept);
}

TEST_F(VirtualSoftwareUpdateTest, AScenarioWithABadOfferIsRefused)
{
    for (const char* bad : {R"({"availableVersion": "2.0"})", R"({"feed": ""})", R"({"feed": "f", "version": "2"})",
                            R"({"feed": "f", "checkIntervalSeconds": 0})"}) {
        auto loaded = loadDesktopScenarioText(updateDesktop(bad), QStringLiteral("bad"), clock);
        EXPECT_FALSE(loaded.desktop) << bad;
        EXPECT_TRUE(loaded.error.contains(QStringLiteral("softwareUpdate"))) << loaded.error.toStdString();
    }
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
