// Actions whose input never reached the desktop, or whose app never opened:
// each ends as "failed" with the error's text, never as "ok", and announces
// nothing.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"

#include <QRegularExpression>

#include <functional>

namespace diruzu::testing {
namespace {

using Completion = vd::LaunchBehaviour::Completion;

// What a case may touch.
struct Scene {
    vd::VirtualDesktopControl& desktop;
    InMemorySettingsStore& settings;
    ActionExecutor& executor;
    RunningApplication textEdit;

    void install(const QString& path, const QString& bundleIdentifier, const QStringList& schemes,
                 Completion completion)
    {
        vd::InstalledApp installed;
        installed.path = path;
        installed.bundleIdentifier = bundleIdentifier;
        installed.infoDictionary["CFBundleName"] = path.mid(path.lastIndexOf('/') + 1).chopped(4);
        installed.infoDictionary["CFBundleIdentifier"] = bundleIdentifier;
        installed.urlSchemes = schemes;
        installed.launch.completion = completion;
        installed.launch.errorDescription = QStringLiteral("The app is damaged.");
        desktop.addInstalledApp(installed);
    }
};

Task<void> discardOpened(Task<std::optional<RunningApplication>> opening)
{
    (void)co_await std::move(opening);
}

struct FailedDeliveryCase {
    const char* label;
    // Breaks the desktop the way the case needs.
    std::function<void(Scene&)> arrange;
    std::function<Task<void>(Scene&)> act;
    QString eventName;
    QString failedMessage;
    friend void PrintTo(const FailedDeliveryCase& c, std::ostream* out) { *out << c.label; }
};

class FailedDeliveryScenarioTest : public ActionDesktop, public ::testing::WithParamInterface<FailedDeliveryCase> {};

TEST_P(FailedDeliveryScenarioTest, EndsAsFailedWithTheErrorsTextAndAnnouncesNothing)
{
    const FailedDeliveryCase& c = GetParam();
    Scene scene{control, settings, *executor, app(textEditPid)};
    c.arrange(scene);
    bool threw = false;
    try {
        finish(c.act(scene));
    } catch (const std::exception&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    ASSERT_EQ(events.statuses(), (QStringList{c.eventName + "/started", c.eventName + "/failed"}));
    EXPECT_EQ(events.events[1].message, c.failedMessage);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(console.lines()
                    .filter(QRegularExpression("RAZOVA (left-clicked|scrolled|opened app)|opened URL|"
                                               "pressed shortcut|moved the pointer"))
                    .isEmpty())
        << console.lines().join("\n").toStdString();
}

// A top-left point of the 900-point-high screen in AppKit coordinates.
Point appKitPoint(double x, double yTopLeft)
{
    return {x, 900 - yTopLeft};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedDeliveryScenarioTest,
    ::testing::Values(
        FailedDeliveryCase{"ClickWhoseEventsCannotBeMade",
                           [](Scene& scene) { scene.desktop.failEventCreation(vd::EventCreationKind::mouse, -1); },
                           [](Scene& scene) { return scene.executor.click(appKitPoint(340, 312), scene.textEdit, {}); },
                           "click", "Failed to create CGEvent for frontmost hid-tap."},
        FailedDeliveryCase{"HoverWhoseApproachCannotBeMade",
                           [](Scene& scene) { scene.desktop.failEventCreation(vd::EventCreationKind::mouse, 1); },
                           [](Scene& scene) { return scene.executor.hover(appKitPoint(100, 100), scene.textEdit); },
                           "hover",
                           "The input did not reach the app: mouse-moved at (97.0, 97.0) could not be created or "
                           "posted."},
        FailedDeliveryCase{"HardwareShortcutWhoseKeysCannotBeMade",
                           [](Scene& scene) {
                               scene.settings.setValue(kShortcutRouteOverrideSettingKey, PropertyValue("hardware"));
                               scene.desktop.failEventCreation(vd::EventCreationKind::keyboard, -1);
                           },
                           [](Scene& scene) { return scene.executor.pressKeyboardShortcut("cmd+s", scene.textEdit); },
                           "keyboard_shortcut",
                           "The input did not reach the app: key-down of key code 55 could not be created or posted."},
        FailedDeliveryCase{
            "ScrollWhoseWheelEventsCannotBeMade",
            [](Scene& scene) { scene.desktop.failEventCreation(vd::EventCreationKind::scrollWheel, -1); },
            [](Scene& scene) {
                return scene.executor.scroll("down", 3, "lines", appKitPoint(400, 300), scene.textEdit);
            },
            "scroll", "Invalid scroll direction \"a wheel event could not be created\"."},
        FailedDeliveryCase{"AppLaunchThatReturnsNoApp",
                           [](Scene& scene) {
                               scene.install("/Applications/Ghost.app", "com.example.ghost", {}, Completion::neither);
                           },
                           [](Scene& scene) { return discardOpened(scene.executor.openApplication("Ghost")); },
                           "open_application", "Launch failed: no app returned by LaunchServices"},
        FailedDeliveryCase{
            "AppLaunchThatFails",
            [](Scene& scene) { scene.install("/Applications/Ghost.app", "com.example.ghost", {}, Completion::error); },
            [](Scene& scene) { return discardOpened(scene.executor.openApplication("Ghost")); }, "open_application",
            "Launch failed: The app is damaged."},
        FailedDeliveryCase{"UrlWhoseHandlerReturnsNoApp",
                           [](Scene& scene) {
                               scene.install("/Applications/Ghost Browser.app", "com.example.ghostbrowser", {"https"},
                                             Completion::neither);
                           },
                           [](Scene& scene) { return scene.executor.openURL("https://example.com", std::nullopt); },
                           "open_url", "Launch failed: no app returned by LaunchServices"},
        FailedDeliveryCase{"UrlWithoutAnyHandler", [](Scene&) {},
                           [](Scene& scene) { return scene.executor.openURL("gopher://example.com", std::nullopt); },
                           "open_url", "Could not locate app (bundle_id 'com.apple.Safari')."}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace diruzu::testing
