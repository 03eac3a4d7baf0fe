// Drags and secondary clicks as the driver posts them, through the HID tap
// and to a process: what they do to sliders, text, windows and context menus.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kEditorPid = 200;
constexpr ProcessId kFrontPid = 300;
constexpr double kDisplayHeight = 800;
// Where the slider's thumb travels (value 0 to 100) and the text area's centre.
constexpr double kTrackStartX = 128;
constexpr double kTrackY = 160;
constexpr Point kNotesPoint{270, 290};
constexpr Point kOkButtonPoint{530, 455};

// How the events reach the editor: through the HID system with the editor
// in front, or posted to its process (privately, then publicly) while it is
// behind another app.
struct Route {
    const char* name;
    bool throughHid;
};
void PrintTo(const Route& route, std::ostream* out)
{
    *out << route.name;
}

class PointerGesture : public ::testing::TestWithParam<Route> {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/pointer-gestures.json")};

    void SetUp() override
    {
        if (GetParam().throughHid)
            world.control().setFrontmostApp(kEditorPid);
        world.control().clearPostedEvents();
    }

    void post(EventType type, Point pointTopLeft, EventFlags flags = 0)
    {
        std::optional<SynthesizedEvent> event;
        if (GetParam().throughHid) {
            const MouseButton button = type == EventType::rightMouseDown || type == EventType::rightMouseUp
                ? MouseButton::right
                : MouseButton::left;
            event =
                world.services.eventPoster->createMouseEvent(EventOrigin::hidSystemState, type, pointTopLeft, button);
        } else {
            event = world.services.eventPoster
                        ->createAppKitMouseEvent(type, bottomLeftFromTopLeft(pointTopLeft, kDisplayHeight), flags, 0,
                                                 world.window("editor-window").id, 1, 1.0)
                        .event;
        }
        ASSERT_TRUE(event);
        event->flags = flags;
        event->clickState = 1;
        if (GetParam().throughHid) {
            world.services.eventPoster->postToHIDEventTap(*event);
            return;
        }
        if (auto message = world.services.windowServer->makeAuthenticationMessage(*event, kEditorPid, 0))
            world.services.windowServer->eventSetAuthenticationMessage(*event, *message);
        world.services.windowServer->eventPostToPid(kEditorPid, *event);
        world.services.eventPoster->postToPid(kEditorPid, *event);
    }

    // Down at the start, dragged events along the way, up at the end.
    void drag(Point from, Point to, int steps = 6)
    {
        if (GetParam().throughHid)
            post(EventType::mouseMoved, from);
        post(EventType::leftMouseDown, from);
        for (int step = 1; step <= steps; ++step) {
            const double fraction = double(step) / steps;
            post(EventType::leftMouseDragged,
                 {from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction});
        }
        post(EventType::leftMouseUp, to);
    }

    void click(Point at, EventType down = EventType::leftMouseDown, EventType up = EventType::leftMouseUp,
               EventFlags flags = 0)
    {
        if (GetParam().throughHid)
            post(EventType::mouseMoved, at, flags);
        post(down, at, flags);
        post(up, at, flags);
    }

    double sliderValue()
    {
        return world.element("volume").attributes.at(QStringLiteral("AXValue")).number().value_or(-1);
    }

    Rect textBounds(const char* field, AXTextRange range)
    {
        auto bounds = world.services.accessibility->copyParameterizedAttributeValue(
            world.reference(field), QStringLiteral("AXBoundsForRange"), range);
        EXPECT_TRUE(bounds.ok());
        return bounds.value.rect().value_or(Rect());
    }

    // The open context menu of the editor, if any.
    std::optional<AXElement> openMenu()
    {
        auto children = world.services.accessibility->copyAttributeValue(
            world.services.accessibility->applicationElement(kEditorPid), QStringLiteral("AXChildren"));
        for (const AXElement& child : children.value.elements().value_or(std::vector<AXElement>())) {
            const auto element = world.control().element(child);
            if (element && roleOf(*element) == QLatin1String("AXMenu"))
                return child;
        }
        return std::nullopt;
    }

    std::int64_t windowsOfLayer(std::int64_t layer)
    {
        std::int64_t count = 0;
        const auto list = world.services.windowServer->copyWindowListInfo(0, 0);
        for (const auto& entry : *list) {
            if (entry.at(windowlist::kLayer).toInteger() == layer
                && entry.at(windowlist::kOwnerPID).toInteger() == kEditorPid)
                ++count;
        }
        return count;
    }

    void expectBackgroundUntouched()
    {
        if (GetParam().throughHid)
            return;
        EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
        EXPECT_EQ(world.services.displays->pointerLocationTopLeft(), (Point{1100, 700}));
    }
};

TEST_P(PointerGesture, DraggingTheSliderThumbSetsItsValueWithinItsBounds)
{
    struct Step {
        double toX;
        double expected;
    };
    // Each drag starts where the thumb is; past either end the value stops at the bound.
    for (const Step& step : {Step{228, 50}, Step{500, 100}, Step{20, 0}, Step{178, 25}}) {
        const double thumbX = kTrackStartX + sliderValue() * 2;
        drag({thumbX, kTrackY}, {step.toX, kTrackY + 7});
        EXPECT_DOUBLE_EQ(sliderValue(), step.expected) << "drag to x=" << step.toX;
    }
    // A click without movement leaves the value alone.
    click({kTrackStartX + 150, kTrackY});
    EXPECT_DOUBLE_EQ(sliderValue(), 25);
    expectBackgroundUntouched();
}

TEST_P(PointerGesture, DraggingAcrossTextSelectsThatRangeEitherWay)
{
    const Rect hello = textBounds("name-field", {0, 5});
    drag({hello.minX() + 1, hello.midY()}, {hello.maxX(), hello.midY()});
    EXPECT_EQ(world.element("name-field").selectedRange, (AXTextRange{0, 5}));
    EXPECT_EQ(world.text("name-field", "AXSelectedText"), QStringLiteral("hello"));

    const Rect world_ = textBounds("name-field", {6, 5});
    drag({world_.maxX() + 20, world_.midY()}, {world_.minX(), world_.midY()});
    EXPECT_EQ(world.element("name-field").selectedRange, (AXTextRange{6, 5}));
    EXPECT_EQ(world.text("name-field", "AXValue"), QStringLiteral("hello world"));
    expectBackgroundUntouched();
}

TEST_P(PointerGesture, DraggingTheTitleBarMovesTheWindowWithItsElements)
{
    const auto buttonBefore =
        world.services.accessibility->copyAttributeValue(world.reference("ok-button"), QStringLiteral("AXPosition"));
    drag({300, 110}, {350, 140});

    EXPECT_EQ(world.window("editor-window").boundsTopLeft, Rect(150, 130, 500, 400));
    const auto buttonAfter =
        world.services.accessibility->copyAttributeValue(world.reference("ok-button"), QStringLiteral("AXPosition"));
    EXPECT_EQ(*buttonAfter.value.point(),
              (Point{buttonBefore.value.point()->x + 50, buttonBefore.value.point()->y + 30}));
    bool listed = false;
    const auto list = world.services.windowServer->copyWindowListInfo(0, 0);
    for (const auto& entry : *list) {
        if (entry.at(windowlist::kNumber).toInteger() == world.window("editor-window").id) {
            listed = true;
            EXPECT_EQ(entry.at(windowlist::kBounds).member(windowlist::kBoundsX)->toDouble(), 150.0);
            EXPECT_EQ(entry.at(windowlist::kBounds).member(windowlist::kBoundsY)->toDouble(), 130.0);
        }
    }
    EXPECT_TRUE(listed);
    // The moved window's button answers at its new place, and was not pressed by the drag.
    EXPECT_EQ(world.text("status"), QString());
    click({kOkButtonPoint.x + 50, kOkButtonPoint.y + 30});
    EXPECT_EQ(world.text("status"), QStringLiteral("ok"));
    expectBackgroundUntouched();
}

TEST_P(PointerGesture, SecondaryClickOpensTheContextMenuWhoseItemsPress)
{
    struct Opening {
        const char* name;
        EventType down;
        EventType up;
        EventFlags flags;
    };
    for (const Opening& opening :
         {Opening{"right button", EventType::rightMouseDown, EventType::rightMouseUp, 0},
          Opening{"control-click", EventType::leftMouseDown, EventType::leftMouseUp, eventflags::control}}) {
        SCOPED_TRACE(opening.name);
        click(kNotesPoint, opening.down, opening.up, opening.flags);
        const auto menu = openMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(windowsOfLayer(101), 1);
        const auto items = world.services.accessibility->copyAttributeValue(*menu, QStringLiteral("AXChildren"));
        ASSERT_EQ(items.value.elements()->size(), 2u);
        EXPECT_EQ(world.text("paste-item", "AXTitle"), QStringLiteral("Paste"));
        const auto pastePosition = world.services.accessibility->copyAttributeValue(world.reference("paste-item"),
                                                                                    QStringLiteral("AXPosition"));
        click({pastePosition.value.point()->x + 20, pastePosition.value.point()->y + 5});
        EXPECT_EQ(world.text("status"), QStringLiteral("pasted"));
        EXPECT_FALSE(openMenu());
        EXPECT_EQ(windowsOfLayer(101), 0);
        world.control().setElementValue(world.element("status").key, QString());
    }
    expectBackgroundUntouched();
}

TEST_P(PointerGesture, ClickOutsideAnOpenMenuOnlyDismissesIt)
{
    click(kNotesPoint, EventType::rightMouseDown, EventType::rightMouseUp);
    ASSERT_TRUE(openMenu());
    click(kOkButtonPoint);
    EXPECT_FALSE(openMenu());
    EXPECT_EQ(world.text("status"), QString());
    click(kOkButtonPoint);
    EXPECT_EQ(world.text("status"), QStringLiteral("ok"));
    // An element without a menu (nor an ancestor with one) opens nothing.
    click(kOkButtonPoint, EventType::rightMouseDown, EventType::rightMouseUp);
    EXPECT_FALSE(openMenu());
}

INSTANTIATE_TEST_SUITE_P(Routes, PointerGesture, ::testing::Values(Route{"hidTap", true}, Route{"processPost", false}),
                         [](const ::testing::TestParamInfo<Route>& param) { return std::string(param.param.name); });

TEST(ContextMenu, OpensThroughShowMenuAndClosesWithEscape)
{
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/pointer-gestures.json")};
    auto& accessibility = *world.services.accessibility;
    ASSERT_EQ(accessibility.performAction(world.reference("notes"), QStringLiteral("AXShowMenu")), AXError::success);
    ASSERT_TRUE(world.control().elementById(QStringLiteral("copy-item")));
    // The menu item presses through accessibility as well.
    EXPECT_EQ(accessibility.performAction(world.reference("copy-item"), QStringLiteral("AXPress")), AXError::success);
    EXPECT_EQ(world.text("status"), QStringLiteral("copied"));
    EXPECT_FALSE(world.control().elementById(QStringLiteral("copy-item")));

    accessibility.performAction(world.reference("notes"), QStringLiteral("AXShowMenu"));
    ASSERT_TRUE(world.control().elementById(QStringLiteral("copy-item")));
    world.control().userPressesKey(53);
    EXPECT_FALSE(world.control().elementById(QStringLiteral("copy-item")));
    // The menu is no window of the app's.
    accessibility.performAction(world.reference("notes"), QStringLiteral("AXShowMenu"));
    const auto windows =
        accessibility.copyAttributeValue(accessibility.applicationElement(kEditorPid), QStringLiteral("AXWindows"));
    EXPECT_EQ(windows.value.elements()->size(), 1u);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
