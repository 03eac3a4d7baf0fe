#include "RazovaDriverCore/FocusWithoutRaise.h"
#include "RazovaDriverCore/SkyLightEventPost.h"
#include "RazovaDriverCore/SpaceMigrator.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

#include <stdexcept>

namespace diruzu {
namespace {

using testing::vd::EventChannel;

class WindowServerFunctions : public testing::DriverDesktop {
protected:
    WindowServerFunctions() { addFrontAndTargetApps(); }

    SynthesizedEvent keyEvent() { return *services.eventPoster->createKeyboardEvent(EventOrigin::noSource, 0, true); }

    SkyLightEventPost skyLight{environment};
    FocusWithoutRaise focus{environment};
};

TEST_F(WindowServerFunctions, privatePostAttachesTheMessageOnlyWhenAskedAndTheEventHasARecord)
{
    struct Case {
        bool attach;
        bool hasRecord;
        bool expectMessage;
    };
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        control.clearPostedEvents();
        control.setEventsHaveRecord(c.hasRecord);
        SynthesizedEvent event = keyEvent();
        EXPECT_TRUE(skyLight.post(target, event, c.attach));
        ASSERT_EQ(posted().size(), 1u);
        EXPECT_EQ(posted()[0].channel, EventChannel::privateProcessPost);
        EXPECT_EQ(posted()[0].targetPid, target);
        EXPECT_EQ(posted()[0].hasAuthenticationMessage, c.expectMessage) << c.attach << c.hasRecord;
        if (c.expectMessage) {
            EXPECT_EQ(posted()[0].event.authenticationMessage, (EventAuthenticationMessage{target, 0}));
        }
    }
}

TEST_F(WindowServerFunctions, withoutThePostGroupNothingIsPosted)
{
    removeFunctions({WindowServerFunction::eventPostGroup});
    SynthesizedEvent event = keyEvent();
    EXPECT_FALSE(skyLight.isAvailable());
    EXPECT_FALSE(skyLight.post(target, event, true));
    EXPECT_TRUE(posted().empty());
}

TEST_F(WindowServerFunctions, focusRecordCarriesLengthKindWindowAndRole)
{
    const FocusEventRecord record = FocusWithoutRaise::focusRecord(0x12345678, 0x02);
    for (std::size_t offset = 0; offset < record.size(); ++offset) {
        std::uint8_t expected = 0;
        switch (offset) {
        case 0x04: expected = 0xF8; break;
        case 0x08: expected = 0x0D; break;
        case 0x3C: expected = 0x78; break;
        case 0x3D: expected = 0x56; break;
        case 0x3E: expected = 0x34; break;
        case 0x3F: expected = 0x12; break;
        case 0x8A: expected = 0x02; break;
        default: break;
        }
        EXPECT_EQ(record[offset], expected) << "offset " << offset;
    }
}

TEST_F(WindowServerFunctions, activatePostsToTheFrontThenToTheOwnerWithoutRaising)
{
    EXPECT_TRUE(focus.activate(0, targetWindow));
    EXPECT_EQ(
        control.windowServerCalls(),
        (std::vector<QString>{QStringLiteral("focus-record pid=%1 window=%2 kind=2").arg(front).arg(targetWindow),
                              QStringLiteral("focus-record pid=%1 window=%2 kind=1").arg(target).arg(targetWindow)}));
    // Key inside its app, but the app did not come forward.
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, front);
    EXPECT_EQ(control.app(target)->focusedWindow, targetWindow);
}

TEST_F(WindowServerFunctions, activateReportsFalseForEachMissingFunction)
{
    struct Case {
        const char* name;
        std::vector<WindowServerFunction> missing;
        bool available;
    };
    const Case cases[] = {
        {"frontProcess", {WindowServerFunction::getFrontProcess}, false},
        {"postRecord", {WindowServerFunction::postEventRecordTo}, false},
        {"ownerOnlyPidLookup", {WindowServerFunction::getWindowOwner}, true},
        {"noOwnerLookupAtAll", {WindowServerFunction::getWindowOwner, WindowServerFunction::getProcessForPID}, false},
        {"mainConnection", {WindowServerFunction::mainConnectionID}, true},
    };
    for (const Case& c : cases) {
        testing::vd::VirtualMac fresh(clock);
        DriverEnvironment freshEnvironment{fresh.services(), &clock};
        {
            const ProcessId pid = addAppTo(fresh, QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
            const WindowId id = addWindowTo(fresh, pid, Rect(0, 30, 400, 300));
            fresh.control().setFrontmostApp(pid);
            for (const auto function : c.missing) {
                fresh.control().setWindowServerFunctionAvailable(function, false);
            }
            const SkyLightEventPost freshPost(freshEnvironment);
            EXPECT_EQ(freshPost.isFocusWithoutRaiseAvailable(), c.available) << c.name;
            EXPECT_FALSE(FocusWithoutRaise(freshEnvironment).activate(pid, id)) << c.name;
            EXPECT_TRUE(fresh.control().windowServerCalls().empty()) << c.name;
        }
    }
}

TEST_F(WindowServerFunctions, withFrontProcessRunsTheBodyInFrontAndGivesTheFrontBack)
{
    std::vector<ProcessId> frontDuringBody;
    EXPECT_TRUE(focus.withFrontProcess(
        0, targetWindow, [&] { frontDuringBody.push_back(services.workspace->frontmostApplication()->pid); }));
    EXPECT_EQ(frontDuringBody, std::vector<ProcessId>{target});
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, front);

    // The body's error propagates after the front is given back.
    EXPECT_THROW(focus.withFrontProcess(0, targetWindow, [] { throw std::runtime_error("body"); }), std::runtime_error);
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, front);
    const auto& calls = control.windowServerCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], QStringLiteral("set-front pid=%1 window=%2 options=1024").arg(target).arg(targetWindow));
    EXPECT_EQ(calls[3], QStringLiteral("set-front pid=%1 window=0 options=1024").arg(front));
}

TEST_F(WindowServerFunctions, withFrontProcessSkipsTheBodyWhenTheOwnerIsUnknown)
{
    bool ran = false;
    EXPECT_FALSE(focus.withFrontProcess(0, 999'999, [&] { ran = true; }));
    EXPECT_FALSE(ran);

    removeFunctions({WindowServerFunction::setFrontProcessWithOptions});
    // The switch is missing: the body still runs, and the result says it failed.
    EXPECT_FALSE(focus.withFrontProcess(0, targetWindow, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(focus.bringToFront(0, targetWindow));
}

TEST_F(WindowServerFunctions, windowAlphaNeedsBothFunctions)
{
    EXPECT_TRUE(skyLight.setWindowAlpha(targetWindow, 0.5));
    EXPECT_EQ(control.window(targetWindow)->alpha, 0.5);
    removeFunctions({WindowServerFunction::mainConnectionID});
    EXPECT_FALSE(skyLight.setWindowAlpha(targetWindow, 1));
    EXPECT_EQ(control.window(targetWindow)->alpha, 0.5);
}

TEST_F(WindowServerFunctions, windowNumbersListEveryWindowOfTheProcess)
{
    const WindowId second = addWindow(target, Rect(0, 0, 10, 10), 3, {7});
    EXPECT_EQ(skyLight.windowNumbers(target), (std::vector<WindowId>{second, targetWindow}));
    EXPECT_TRUE(skyLight.windowNumbers(424242).empty());
}

// MARK: - Spaces

class SpaceStatus : public testing::DriverDesktop {};

TEST_F(SpaceStatus, followsTheLargestOrdinaryWindow)
{
    using Status = SpaceMigrator::SpaceStatus;
    const SpaceMigrator spaces(environment);

    const ProcessId thin = addApp(QStringLiteral("Thin"), QStringLiteral("a.thin"));
    addWindow(thin, Rect(0, 0, 400, 1));
    addWindow(thin, Rect(0, 0, 400, 400), 8);
    EXPECT_EQ(spaces.status(thin), Status(SpaceMigrator::Unknown{}));

    const ProcessId elsewhere = addApp(QStringLiteral("Elsewhere"), QStringLiteral("a.elsewhere"));
    addWindow(elsewhere, Rect(0, 0, 300, 300), 0, {4, 5});
    EXPECT_EQ(spaces.status(elsewhere), Status(SpaceMigrator::OnAnotherSpace{1, {4, 5}}));

    const ProcessId nowhere = addApp(QStringLiteral("Nowhere"), QStringLiteral("a.nowhere"));
    addWindow(nowhere, Rect(0, 0, 300, 300), 0, {});
    EXPECT_EQ(spaces.status(nowhere), Status(SpaceMigrator::OnAnotherSpace{1, {}}));

    // Equal areas: the window nearer the front (listed first) decides.
    const ProcessId tie = addApp(QStringLiteral("Tie"), QStringLiteral("a.tie"));
    addWindow(tie, Rect(0, 0, 200, 100), 0, {9});
    addWindow(tie, Rect(0, 0, 100, 200), 0, {1});
    EXPECT_EQ(spaces.status(tie), Status(SpaceMigrator::OnCurrentSpace{}));
    addWindow(tie, Rect(0, 0, 100, 201), 0, {9});
    EXPECT_EQ(spaces.status(tie), Status(SpaceMigrator::OnAnotherSpace{1, {9}}));

    removeFunctions({WindowServerFunction::spacesGroup});
    EXPECT_EQ(spaces.status(tie), Status(SpaceMigrator::Unknown{}));
    EXPECT_EQ(spaces.activeSpaceID(), std::nullopt);
}

}  // namespace
}  // namespace diruzu
