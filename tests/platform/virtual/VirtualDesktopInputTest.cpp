// Synthesized input through the application's interfaces: what each channel
// does to the desktop, and what the desktop records of it.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kBackPid = 200;
constexpr ProcessId kFrontPid = 300;
// Inside the background app's "Covered" button and under the front window.
constexpr Point kCoveredPoint{400, 265};

class VirtualDesktopInput : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};

    // A left click as the driver's event bridge builds it: AppKit events
    // carrying the window number, posted privately to the process.
    void bridgeClick(ProcessId pid, Point pointTopLeft, bool authenticate)
    {
        const double height = world.services.displays->screens().front().frameBottomLeft.height();
        for (EventType type : {EventType::mouseMoved, EventType::leftMouseDown, EventType::leftMouseUp}) {
            auto made = world.services.eventPoster->createAppKitMouseEvent(
                type, bottomLeftFromTopLeft(pointTopLeft, height), 0, 0, 0, 1, 1.0);
            ASSERT_TRUE(made.event);
            SynthesizedEvent event = *made.event;
            event.clickState = 1;
            world.services.windowServer->eventSetIntegerValueField(event, eventfield::mouseEventSubtype, 3);
            if (authenticate) {
                if (auto message = world.services.windowServer->makeAuthenticationMessage(event, pid, 0))
                    world.services.windowServer->eventSetAuthenticationMessage(event, *message);
            }
            world.services.windowServer->eventPostToPid(pid, event);
        }
    }

    void postKey(std::optional<ProcessId> pid, std::uint16_t keyCode, EventFlags flags, const QString& text = {})
    {
        for (bool down : {true, false}) {
            auto event = world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, keyCode, down);
            ASSERT_TRUE(event);
            event->flags = flags;
            event->unicodeString = text;
            if (pid)
                world.services.eventPoster->postToPid(*pid, *event);
            else
                world.services.eventPoster->postToHIDEventTap(*event);
        }
    }

    void typeText(std::optional<ProcessId> pid, const QString& text)
    {
        for (QChar character : text)
            postKey(pid, 0, 0, QString(character));
    }
};

TEST_F(VirtualDesktopInput, PostedClickPressesCoveredButtonWithoutActivatingOrMovingPointer)
{
    const Point pointerBefore = world.services.displays->pointerLocationTopLeft();
    world.clock.advance(std::chrono::milliseconds(250));
    bridgeClick(kBackPid, kCoveredPoint, false);

    EXPECT_EQ(world.window("back-window").title, QStringLiteral("Pressed"));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
    EXPECT_FALSE(world.services.workspace->runningApplication(kBackPid)->isActive);
    EXPECT_EQ(world.services.displays->pointerLocationTopLeft(), pointerBefore);
    // The front window stays in front.
    auto hit = world.services.accessibility->copyElementAtPosition(world.services.accessibility->systemWideElement(),
                                                                   kCoveredPoint);
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(hit.value.pid(), kFrontPid);

    const auto& posted = world.control().postedEvents();
    ASSERT_EQ(posted.size(), 3u);
    for (const auto& entry : posted) {
        EXPECT_EQ(entry.channel, EventChannel::privateProcessPost);
        EXPECT_EQ(entry.targetPid, kBackPid);
        EXPECT_FALSE(entry.hasAuthenticationMessage);
        EXPECT_EQ(entry.event.integerField(eventfield::mouseEventSubtype), 3);
        EXPECT_EQ(entry.postedAt, world.clock.now());
    }
    EXPECT_EQ(posted[1].event.type, EventType::leftMouseDown);
    EXPECT_EQ(posted[1].event.locationTopLeft, kCoveredPoint);
}

// The application's own desktop runs for days: what it did is not recorded
// there, while the desktop acts the same.
TEST_F(VirtualDesktopInput, WithRecordsSwitchedOffTheDesktopActsAndKeepsNothing)
{
    VirtualDesktopControl& control = world.control();
    const auto act = [&] {
        bridgeClick(kBackPid, kCoveredPoint, false);
        world.services.workspace->activate(kBackPid, 0);
        world.services.accessibility->setAttributeValue(world.reference("front-field"), QStringLiteral("AXFocused"),
                                                        true);
        world.services.workspace->openURL(QUrl(QStringLiteral("https://example.com/page")));
    };
    // Which of the records hold something.
    const auto kept = [&] {
        return std::vector<bool>{!control.postedEvents().empty(), !control.activations().empty(),
                                 !control.windowServerCalls().empty(), !control.attributeWrites().empty(),
                                 !control.openedURLs().empty()};
    };
    act();
    EXPECT_EQ(kept(), std::vector<bool>(5, true));

    control.setKeepsActivityRecords(false);
    world.updateWindow("back-window", [](VirtualWindow& window) { window.title = QStringLiteral("Back Window"); });
    world.services.workspace->activate(kFrontPid, 0);
    act();
    EXPECT_EQ(world.window("back-window").title, QStringLiteral("Pressed"));
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kBackPid);
    EXPECT_EQ(kept(), std::vector<bool>(5, false));
    EXPECT_TRUE(control.openRecords().empty());

    control.setKeepsActivityRecords(true);
    bridgeClick(kBackPid, kCoveredPoint, false);
    EXPECT_EQ(control.postedEvents().size(), 3u);
}

TEST_F(VirtualDesktopInput, ClickThroughTheHidTapHitsTheFrontWindowAndMovesThePointer)
{
    for (EventType type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
        auto event = world.services.eventPoster->createMouseEvent(EventOrigin::hidSystemState, type, kCoveredPoint,
                                                                  MouseButton::left);
        ASSERT_TRUE(event);
        event->clickState = 1;
        world.services.eventPoster->postToHIDEventTap(*event);
    }
    // The covered button is not reached through the front window.
    EXPECT_EQ(world.window("back-window").title, QStringLiteral("Back Window"));
    EXPECT_EQ(world.services.displays->pointerLocationTopLeft(), kCoveredPoint);
    EXPECT_EQ(world.control().postedEvents().front().channel, EventChannel::hidEventTap);
}

TEST_F(VirtualDesktopInput, OneEventPostedPrivatelyAndPubliclyActsOnce)
{
    const double height = world.services.displays->screens().front().frameBottomLeft.height();
    for (EventType type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
        auto made = world.services.eventPoster->createAppKitMouseEvent(
            type, bottomLeftFromTopLeft(kCoveredPoint, height), 0, 0, 0, 1, 1.0);
        ASSERT_TRUE(made.event);
        world.services.windowServer->eventPostToPid(kBackPid, *made.event);
        world.services.eventPoster->postToPid(kBackPid, *made.event);
    }
    EXPECT_EQ(world.control().postedEvents().size(), 4u);
    EXPECT_EQ(storedAttribute(world.element("covered-button"), QStringLiteral("DZPressCount")).integer(), 1);
}

TEST_F(VirtualDesktopInput, PreliminaryPressAtMinusOneDoesNothing)
{
    const auto titleBefore = world.window("back-window").title;
    const Point offscreen{-1, -1};
    const double height = world.services.displays->screens().front().frameBottomLeft.height();
    for (EventType type : {EventType::leftMouseDown, EventType::leftMouseUp}) {
        auto made = world.services.eventPoster->createAppKitMouseEvent(type, bottomLeftFromTopLeft(offscreen, height),
                                                                       0, 0, 0, 1, 1.0);
        ASSERT_TRUE(made.event);
        world.services.windowServer->eventPostToPid(kBackPid, *made.event);
    }
    EXPECT_EQ(world.window("back-window").title, titleBefore);
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
}

TEST_F(VirtualDesktopInput, AuthenticationMessageIsRecordedAndMissingPostGroupPostsNothing)
{
    bridgeClick(kBackPid, {10, 10}, true);
    ASSERT_FALSE(world.control().postedEvents().empty());
    EXPECT_TRUE(world.control().postedEvents().front().hasAuthenticationMessage);

    world.control().clearPostedEvents();
    world.control().setWindowServerFunctionAvailable(WindowServerFunction::eventPostGroup, false);
    EXPECT_FALSE(world.services.windowServer->isAvailable(WindowServerFunction::eventPostGroup));
    bridgeClick(kBackPid, kCoveredPoint, true);
    EXPECT_TRUE(world.control().postedEvents().empty());
    EXPECT_EQ(world.window("back-window").title, QStringLiteral("Back Window"));
}

TEST_F(VirtualDesktopInput, TypingIntoTheFocusedFieldChangesValueAndSelection)
{
    typeText(kFrontPid, QStringLiteral("héllo 👋"));
    EXPECT_EQ(world.text("front-field"), QStringLiteral("héllo 👋"));
    auto range = world.services.accessibility->copyAttributeValue(world.reference("front-field"),
                                                                  QStringLiteral("AXSelectedTextRange"));
    ASSERT_TRUE(range.ok());
    // The caret counts UTF-16 units: the emoji is two.
    EXPECT_EQ(range.value.range(), (AXTextRange{8, 0}));

    // Delete removes the whole character, both units of the emoji.
    postKey(kFrontPid, 51, 0);
    EXPECT_EQ(world.text("front-field"), QStringLiteral("héllo "));

    // Select All, then typing replaces the selection.
    postKey(kFrontPid, 0, eventflags::command);
    EXPECT_EQ(world.text("front-field", "AXSelectedText"), QStringLiteral("héllo "));
    typeText(kFrontPid, QStringLiteral("x"));
    EXPECT_EQ(world.text("front-field"), QStringLiteral("x"));
}

TEST_F(VirtualDesktopInput, KeysWithoutTextTypeByKeyCodeAndShift)
{
    postKey(std::nullopt, 4, eventflags::shift);  // H
    postKey(std::nullopt, 34, 0);  // i
    postKey(std::nullopt, 18, eventflags::shift);  // !
    EXPECT_EQ(world.text("front-field"), QStringLiteral("Hi!"));
}

TEST_F(VirtualDesktopInput, CopyAndPasteGoThroughThePasteboard)
{
    typeText(kFrontPid, QStringLiteral("abc"));
    postKey(kFrontPid, 0, eventflags::command);
    const auto before = world.services.pasteboard->changeCount();
    postKey(kFrontPid, 8, eventflags::command);  // copy
    EXPECT_GT(world.services.pasteboard->changeCount(), before);
    EXPECT_EQ(world.services.pasteboard->string(), QStringLiteral("abc"));
    world.control().userCopies(QStringLiteral("XYZ"));
    postKey(kFrontPid, 9, eventflags::command);  // paste over the selection
    EXPECT_EQ(world.text("front-field"), QStringLiteral("XYZ"));
}

TEST_F(VirtualDesktopInput, ReturnPressesTheDefaultButton)
{
    postKey(kFrontPid, 36, 0);
    EXPECT_EQ(world.window("front-window").title, QStringLiteral("Confirmed"));
}

TEST_F(VirtualDesktopInput, WheelEventsScrollTheAreaUnderTheLocationAndItsScrollBar)
{
    const Point inList{150, 340};
    const auto bar = [&] {
        auto barElement = world.services.accessibility->copyAttributeValue(world.reference("back-list"),
                                                                           QStringLiteral("AXVerticalScrollBar"));
        EXPECT_TRUE(barElement.ok());
        return world.services.accessibility->copyAttributeValue(*barElement.value.element(), QStringLiteral("AXValue"))
            .value.number()
            .value_or(-1);
    };
    struct Case {
        ScrollBehaviour behaviour;
        double expectedOffset;
    };
    for (const Case& c :
         {Case{ScrollBehaviour::normal, 120}, Case{ScrollBehaviour::reversed, 0}, Case{ScrollBehaviour::stuck, 0}}) {
        const ElementKey list = world.element("back-list").key;
        world.control().updateElement(list, [](VirtualElement& area) { area.scrollOffset = {}; });
        world.control().setScrollBehaviour(list, c.behaviour);
        // Posted to the background process: it acts in that app's window.
        auto event =
            world.services.eventPoster->createScrollWheelEvent(EventOrigin::noSource, ScrollUnit::pixel, -120, 0);
        ASSERT_TRUE(event);
        event->locationTopLeft = inList;
        world.services.eventPoster->postToPid(kBackPid, *event);
        EXPECT_EQ(world.element("back-list").scrollOffset.y, c.expectedOffset) << static_cast<int>(c.behaviour);
    }
    world.control().setScrollBehaviour(world.element("back-list").key, ScrollBehaviour::normal);
    auto lines = world.services.eventPoster->createScrollWheelEvent(EventOrigin::noSource, ScrollUnit::line, -3, 0);
    lines->locationTopLeft = inList;
    world.services.eventPoster->postToHIDEventTap(*lines);
    EXPECT_EQ(world.element("back-list").scrollOffset.y, 30);
    EXPECT_NEAR(bar(), 30.0 / 720.0, 1e-9);
}

TEST_F(VirtualDesktopInput, EventCreationFailsPerKindAsOftenAsAsked)
{
    world.control().failEventCreation(EventCreationKind::keyboard, 1);
    EXPECT_FALSE(world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, 0, true));
    EXPECT_TRUE(world.services.eventPoster->createKeyboardEvent(EventOrigin::noSource, 0, true));
    world.control().failEventCreation(EventCreationKind::appKitConversion);
    auto made = world.services.eventPoster->createAppKitMouseEvent(EventType::leftMouseDown, {1, 1}, 0, 0, 0, 1, 1);
    EXPECT_TRUE(made.appKitEventMade);
    EXPECT_FALSE(made.event);
    EXPECT_TRUE(world.services.eventPoster->createMouseEvent(EventOrigin::noSource, EventType::mouseMoved, {},
                                                             MouseButton::left));
}

TEST_F(VirtualDesktopInput, ListenOnlyTapSeesUserChordAndIsDisabledByTimeout)
{
    std::vector<std::pair<EventType, EventFlags>> seen;
    auto tap = world.services.eventTaps->createListenOnlyTap(
        EventTapLocation::session, eventMaskBit(EventType::flagsChanged) | eventMaskBit(EventType::keyDown),
        [&](EventType type, const SynthesizedEvent& event) { seen.emplace_back(type, event.flags); });
    ASSERT_TRUE(tap);
    world.control().userPressesModifiers(eventflags::control | eventflags::option);
    world.control().userMovesPointer({5, 5});  // not in the mask
    diruzu::testing::pumpEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, EventType::flagsChanged);
    EXPECT_EQ(seen[0].second & eventflags::shortcutMask, eventflags::control | eventflags::option);

    world.control().disableTapsByTimeout();
    diruzu::testing::pumpEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, EventType::tapDisabledByTimeout);
    EXPECT_FALSE(tap->isEnabled());
    world.control().userPressesModifiers(0);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(seen.size(), 2u);

    world.control().setAccessibilityTrusted(false);
    EXPECT_FALSE(world.services.eventTaps->createListenOnlyTap(EventTapLocation::session, ~0ull,
                                                               [](EventType, const SynthesizedEvent&) {}));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
