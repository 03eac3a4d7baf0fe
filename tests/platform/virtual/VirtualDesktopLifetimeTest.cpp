// What the desktop hands out that can outlive it, and the workspace's
// notifications when a hidden app comes back.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kEditorPid = 200;
const char* const kFixture = "tests/fixtures/desktops/pointer-gestures.json";

TEST(VirtualDesktopLifetime, ObserversAndTapsOutliveTheDesktopHarmlessly)
{
    auto world = std::make_unique<LoadedDesktop>(QString::fromLatin1(kFixture));
    int heard = 0;
    auto observer =
        world->services.accessibility->createObserver(kEditorPid, [&](const AXElement&, const QString&) { ++heard; })
            .value;
    ASSERT_TRUE(observer);
    const AXElement app = world->services.accessibility->applicationElement(kEditorPid);
    ASSERT_EQ(observer->addNotification(app, QStringLiteral("AXValueChanged")), AXError::success);
    auto tap = world->services.eventTaps->createListenOnlyTap(EventTapLocation::session,
                                                              eventMaskBit(EventType::leftMouseDown),
                                                              [&](EventType, const SynthesizedEvent&) { ++heard; });
    ASSERT_TRUE(tap);
    // Callbacks queued but not yet delivered when the desktop goes.
    world->control().setElementValue(world->element("status").key, QStringLiteral("changed"));
    world->control().userClicks({300, 300});

    world.reset();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(heard, 0);

    EXPECT_EQ(observer->addNotification(app, QStringLiteral("AXTitleChanged")), AXError::invalidUIElementObserver);
    EXPECT_EQ(observer->removeNotification(app, QStringLiteral("AXValueChanged")), AXError::invalidUIElementObserver);
    tap->setEnabled(true);
    EXPECT_FALSE(tap->isEnabled());
    tap->invalidate();
    observer.reset();
    tap.reset();
}

struct Showing {
    const char* name;
    bool byActivation;
};
void PrintTo(const Showing& showing, std::ostream* out)
{
    *out << showing.name;
}

class HiddenAppShown : public ::testing::TestWithParam<Showing> {};

TEST_P(HiddenAppShown, AnnouncesItWasUnhiddenOnce)
{
    LoadedDesktop world{QString::fromLatin1(kFixture)};
    auto& workspace = *world.services.workspace;
    ASSERT_TRUE(workspace.hide(kEditorPid));
    diruzu::testing::pumpEvents();
    std::vector<QString> heard;
    QObject context;
    for (const QString& name :
         {workspacenotification::didUnhideApplication, workspacenotification::didActivateApplication}) {
        workspace.notificationCenter().addObserver(name, &context, [&](const QString& posted, const QVariantMap& info) {
            if (info.value(workspacenotification::pidKey).toInt() == kEditorPid)
                heard.push_back(posted);
        });
    }
    if (GetParam().byActivation) {
        EXPECT_TRUE(workspace.activate(kEditorPid, activation::activateIgnoringOtherApps));
    } else {
        EXPECT_TRUE(workspace.unhide(kEditorPid));
        EXPECT_TRUE(workspace.unhide(kEditorPid));  // already shown: nothing more
    }
    diruzu::testing::pumpEvents();
    EXPECT_FALSE(workspace.runningApplication(kEditorPid)->isHidden);
    std::vector<QString> expected{workspacenotification::didUnhideApplication};
    if (GetParam().byActivation)
        expected.push_back(workspacenotification::didActivateApplication);
    EXPECT_EQ(heard, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, HiddenAppShown, ::testing::Values(Showing{"activate", true}, Showing{"unhide", false}),
                         [](const ::testing::TestParamInfo<Showing>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
