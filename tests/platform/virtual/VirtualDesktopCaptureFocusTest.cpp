// Filtered screenshots and their faults, the window server's image of one
// window, scripted Spaces answers, "AXMain" apart from "AXFocused" with the
// writes recorded, and apps that bring themselves forward.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace diruzu::platform::virtualdesktop {
namespace {

using diruzu::testing::runTask;
using testing::LoadedDesktop;

constexpr ProcessId kBackPid = 200;
constexpr ProcessId kFrontPid = 300;

class VirtualDesktopCaptureFocus : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
    WindowServer& server = *world.services.windowServer;
    ScreenCapturer& capturer = *world.services.screenCapturer;
    const WindowId back = world.window("back-window").id;
    const WindowId panel = world.window("own-panel").id;

    std::optional<QSize> windowImageSize(WindowId window, std::uint32_t listOptions = windowlist::optionIncludingWindow)
    {
        const auto image = server.createWindowListImage(
            Rect::null(), listOptions, window, windowlist::imageBoundsIgnoreFraming | windowlist::imageBestResolution);
        return image ? std::optional<QSize>(image->size()) : std::nullopt;
    }
    std::optional<bool> boolAttribute(const AXElement& element, const char* attribute)
    {
        return world.services.accessibility->copyAttributeValue(element, QString::fromLatin1(attribute))
            .value.boolValue();
    }
};

TEST_F(VirtualDesktopCaptureFocus, theWindowServerDrawsOneWindowOnlyWithPermissionUnlessScripted)
{
    EXPECT_EQ(windowImageSize(back), QSize(400, 300));
    EXPECT_EQ(windowImageSize(back, windowlist::optionAll), std::nullopt) << "only the one-window form is drawn";

    world.control().setScreenRecordingGranted(false);
    EXPECT_EQ(windowImageSize(back), std::nullopt) << "another app's window";
    EXPECT_EQ(windowImageSize(panel), QSize(300, 150)) << "the application's own window";
    world.control().setScreenRecordingGranted(true);

    world.control().setWindowImage(back, QSize());
    EXPECT_EQ(windowImageSize(back), std::nullopt);
    world.control().setWindowImage(back, QSize(1, 500));
    EXPECT_EQ(windowImageSize(back), QSize(1, 500));
    world.control().setWindowImage(back, std::nullopt);

    world.control().setWindowServerFunctionAvailable(WindowServerFunction::windowListCreateImage, false);
    EXPECT_EQ(windowImageSize(back), std::nullopt);
}

TEST_F(VirtualDesktopCaptureFocus, filteredScreenshotsAndFaultsOnePerCall)
{
    const QImage alone = runTask(capturer.captureImage(ScreenCaptureFilter::desktopIndependentWindow(back),
                                                       ScreenCaptureConfiguration{800, 600, false}));
    EXPECT_EQ(alone.size(), QSize(800, 600));
    const QImage display = runTask(capturer.captureImage(ScreenCaptureFilter::displayExcludingWindows(7, {back}),
                                                         ScreenCaptureConfiguration{500, 350, true}));
    EXPECT_EQ(display.size(), QSize(500, 350));

    const auto failure = [this](ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration) {
        try {
            runTask(capturer.captureImage(filter, configuration));
        } catch (const ScreenCaptureError& error) {
            return QStringLiteral("%1 %2 %3").arg(error.domain()).arg(error.code()).arg(*error.errorDescription());
        }
        return QStringLiteral("no error");
    };
    const auto windowFilter = ScreenCaptureFilter::desktopIndependentWindow(back);
    const ScreenCaptureConfiguration size{40, 30, false};
    EXPECT_TRUE(failure(windowFilter, ScreenCaptureConfiguration{0, 30, false}).contains("under one pixel"));
    EXPECT_TRUE(failure(ScreenCaptureFilter::desktopIndependentWindow(9999), size).contains("not available"));
    world.control().setWindowShareable(back, false);
    EXPECT_TRUE(failure(windowFilter, size).contains("not available"));
    const auto content = runTask(capturer.shareableContent(false, false));
    EXPECT_TRUE(std::none_of(content.windows.begin(), content.windows.end(),
                             [this](const ShareableWindow& w) { return w.windowId == back; }));
    world.control().setWindowShareable(back, true);

    world.control().failScreenshots({QStringLiteral("Domain.A"), -1, QStringLiteral("first")}, 2);
    world.control().failScreenshots({QStringLiteral("Domain.B"), -2, QStringLiteral("second")});
    EXPECT_EQ(failure(windowFilter, size), "Domain.A -1 first");
    EXPECT_EQ(failure(windowFilter, size), "Domain.A -1 first");
    EXPECT_EQ(failure(windowFilter, size), "Domain.B -2 second");
    EXPECT_EQ(failure(windowFilter, size), "no error");

    world.control().failShareableContentRequests({QStringLiteral("Domain.C"), -3, QStringLiteral("no content")});
    EXPECT_THROW(runTask(capturer.shareableContent(false, false)), ScreenCaptureError);
    EXPECT_NO_THROW(runTask(capturer.shareableContent(false, false)));
}

TEST_F(VirtualDesktopCaptureFocus, spacesAnswersAreScriptedPerWindow)
{
    const PropertyList query{PropertyValue(std::int64_t(back))};
    EXPECT_EQ(server.copySpacesForWindows(server.spacesMainConnectionID(), 7, query),
              PropertyValue(PropertyList{PropertyValue(std::int64_t(1))}));
    for (const PropertyValue& answer : {PropertyValue(), PropertyValue("1"), PropertyValue(PropertyList{"x"})}) {
        world.control().setSpacesAnswer(back, answer);
        EXPECT_EQ(server.copySpacesForWindows(server.spacesMainConnectionID(), 7, query), answer);
    }
}

TEST_F(VirtualDesktopCaptureFocus, mainIsApartFromFocusedAndEveryWriteIsRecorded)
{
    const AXElement window = world.control().reference(world.window("back-window").element);
    AccessibilityService& accessibility = *world.services.accessibility;
    EXPECT_EQ(boolAttribute(window, "AXFocused"), true);
    EXPECT_EQ(boolAttribute(window, "AXMain"), true);

    // Set to false, they part.
    EXPECT_EQ(accessibility.setAttributeValue(window, QStringLiteral("AXMain"), false), AXError::success);
    EXPECT_EQ(boolAttribute(window, "AXMain"), false);
    EXPECT_EQ(boolAttribute(window, "AXFocused"), true);
    EXPECT_EQ(accessibility.setAttributeValue(window, QStringLiteral("AXMain"), true), AXError::success);
    EXPECT_EQ(accessibility.setAttributeValue(window, QStringLiteral("AXFocused"), false), AXError::success);
    EXPECT_EQ(boolAttribute(window, "AXFocused"), false);
    EXPECT_EQ(boolAttribute(window, "AXMain"), true);
    EXPECT_EQ(accessibility.setAttributeValue(window, QStringLiteral("AXFocused"), QStringLiteral("yes")),
              AXError::illegalArgument);

    const auto writes = world.control().attributeWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].value.boolValue(), true);
    EXPECT_EQ(writes[0].attribute, "AXMain");
    EXPECT_EQ(writes[0].value.boolValue(), false);
    EXPECT_EQ(writes[0].pid, kBackPid);
    EXPECT_EQ(writes[3].result, AXError::illegalArgument);

    // A read fault leaves writes alone.
    world.control().setAttributeReadError(world.window("back-window").element, QStringLiteral("AXFocused"),
                                          AXError::cannotComplete);
    EXPECT_FALSE(accessibility.copyAttributeValue(window, QStringLiteral("AXFocused")).ok());
    EXPECT_EQ(accessibility.setAttributeValue(window, QStringLiteral("AXFocused"), true), AXError::success);
    EXPECT_EQ(world.control().app(kBackPid)->focusedWindow, back);
}

TEST_F(VirtualDesktopCaptureFocus, appsBringThemselvesForwardOnAnActionAFocusWriteOrAtATime)
{
    // What loading the desktop announced is not part of this.
    diruzu::testing::pumpEvents();
    std::vector<ProcessId> announced;
    QObject context;
    world.services.workspace->notificationCenter().addObserver(
        workspacenotification::didActivateApplication, &context, [&announced](const QString&, const QVariantMap& info) {
            announced.push_back(info.value(workspacenotification::pidKey).toInt());
        });
    const MonotonicTime start = world.clock.now();

    world.control().setActivatesItself(kBackPid, true, false);
    EXPECT_EQ(world.services.accessibility->performAction(world.reference("covered-button"), QStringLiteral("AXPress")),
              AXError::success);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kBackPid);

    world.control().setActivatesItself(kFrontPid, false, true);
    world.services.accessibility->setAttributeValue(world.reference("front-field"), QStringLiteral("AXFocused"), true);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);

    world.control().activateItselfAt(kBackPid, start + std::chrono::seconds(2));
    diruzu::testing::advanceClock(world.clock, std::chrono::milliseconds(1999));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
    diruzu::testing::advanceClock(world.clock, std::chrono::milliseconds(1));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kBackPid);

    const auto activations = world.control().activations();
    ASSERT_GE(activations.size(), 3u);
    const std::vector<ActivationRecord> last(activations.end() - 3, activations.end());
    EXPECT_EQ(last[0].pid, kBackPid);
    EXPECT_EQ(last[0].activatedAt, start);
    EXPECT_EQ(last[1].pid, kFrontPid);
    EXPECT_EQ(last[2].pid, kBackPid);
    EXPECT_EQ(last[2].activatedAt, start + std::chrono::seconds(2));
    EXPECT_EQ(announced, (std::vector<ProcessId>{kBackPid, kFrontPid, kBackPid}));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
