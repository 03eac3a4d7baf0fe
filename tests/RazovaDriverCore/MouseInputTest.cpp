#include "RazovaDriverCore/MouseInput.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

#include <cmath>

namespace diruzu {
namespace {

using std::chrono::milliseconds;
using testing::vd::EventChannel;
using testing::vd::EventCreationKind;
using testing::vd::PostedEvent;
using Button = MouseInput::Button;

// One posted event as the route tables describe it.
struct Step {
    EventChannel channel;
    EventType type;
    std::int64_t clickState;
    bool authenticated;
    friend bool operator==(const Step&, const Step&) = default;
};

void PrintTo(const Step& step, std::ostream* out)
{
    *out << "{channel " << static_cast<int>(step.channel) << ", type " << static_cast<int>(step.type) << ", state "
         << step.clickState << ", auth " << step.authenticated << "}";
}

std::vector<Step> stepsOf(const std::vector<PostedEvent>& events)
{
    std::vector<Step> steps;
    for (const auto& posted : events) {
        steps.push_back({posted.channel, posted.event.type, posted.event.clickState, posted.hasAuthenticationMessage});
    }
    return steps;
}

enum class Route { hid, bridge, process, refused };

struct DownUp {
    EventType down;
    EventType up;
};

DownUp typesOf(Button button)
{
    switch (button) {
    case Button::left: return {EventType::leftMouseDown, EventType::leftMouseUp};
    case Button::right: return {EventType::rightMouseDown, EventType::rightMouseUp};
    case Button::middle: break;
    }
    return {EventType::otherMouseDown, EventType::otherMouseUp};
}

// What each route posts, by the route's own rules.
std::vector<Step> expectedSteps(Route route, Button button, int clicks, bool postGroup)
{
    std::vector<Step> steps;
    const DownUp types = typesOf(button);
    switch (route) {
    case Route::refused: break;
    case Route::hid:
        steps.push_back({EventChannel::hidEventTap, EventType::mouseMoved, 0, false});
        for (int i = 1; i <= clicks; ++i) {
            steps.push_back({EventChannel::hidEventTap, types.down, i, false});
            steps.push_back({EventChannel::hidEventTap, types.up, i, false});
        }
        break;
    case Route::bridge:
        steps.push_back({EventChannel::privateProcessPost, EventType::mouseMoved, 1, false});
        steps.push_back({EventChannel::privateProcessPost, EventType::leftMouseDown, 1, false});
        steps.push_back({EventChannel::privateProcessPost, EventType::leftMouseUp, 1, false});
        for (int i = 1; i <= clicks; ++i) {
            steps.push_back({EventChannel::privateProcessPost, EventType::leftMouseDown, i, false});
            steps.push_back({EventChannel::privateProcessPost, EventType::leftMouseUp, i, false});
        }
        break;
    case Route::process:
        for (int i = 1; i <= clicks; ++i) {
            for (const EventType type : {types.down, types.up}) {
                // The same event goes out privately (with the message) and
                // publicly; without the private post only publicly.
                if (postGroup) {
                    steps.push_back({EventChannel::privateProcessPost, type, i, true});
                }
                steps.push_back({EventChannel::publicProcessPost, type, i, postGroup});
            }
        }
        break;
    }
    return steps;
}

class MouseDesktop : public testing::DriverDesktop {
protected:
    MouseDesktop() { addFrontAndTargetApps(); }

    template <typename Fn>
    static QString errorOf(Fn&& action)
    {
        return errorText<MouseInputError>(std::forward<Fn>(action));
    }

    std::vector<Nanoseconds> gaps() const
    {
        std::vector<Nanoseconds> result;
        for (std::size_t i = 1; i < posted().size(); ++i) {
            result.push_back(posted()[i].postedAt - posted()[i - 1].postedAt);
        }
        return result;
    }

    const Point point{350, 260};
    MouseInput mouse{environment};
};

struct RouteCase {
    const char* name;
    bool targetActive;
    bool allowHid;
    Button button;
    int clickCount;
    QStringList modifiers;
    bool postGroup;
    Route route;
    int clicks;
    EventFlags flags;
};

void PrintTo(const RouteCase& value, std::ostream* out)
{
    *out << value.name;
}

class MouseRoutes : public MouseDesktop, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(MouseRoutes, postTheEventsOfTheirRoute)
{
    const RouteCase& c = GetParam();
    if (c.targetActive) {
        control.setFrontmostApp(target);
    }
    control.setWindowServerFunctionAvailable(WindowServerFunction::eventPostGroup, c.postGroup);
    control.clearPostedEvents();

    const QString error = errorOf([&] { mouse.click(target, c.button, c.clickCount, c.modifiers, c.allowHid, point); });
    EXPECT_EQ(error == QStringLiteral("no error"), c.route != Route::refused) << error.toStdString();
    EXPECT_EQ(stepsOf(posted()), expectedSteps(c.route, c.button, c.clicks, c.postGroup));
    for (const auto& event : posted()) {
        EXPECT_EQ(event.event.flags, c.flags);
        if (event.channel != EventChannel::hidEventTap) {
            EXPECT_EQ(event.targetPid, target);
        }
    }
}

const QStringList none;
const RouteCase kRouteCases[] = {
    {"activeHid", true, true, Button::left, 1, none, true, Route::hid, 1, 0},
    {"activeHidZeroClicks", true, true, Button::left, 0, none, true, Route::hid, 1, 0},
    {"activeHidSevenClicksOpt",
     true,
     true,
     Button::right,
     7,
     {QStringLiteral("opt")},
     true,
     Route::hid,
     3,
     eventflags::option},
    {"activeHidWithoutPostGroup",
     true,
     true,
     Button::middle,
     2,
     {QStringLiteral("function")},
     false,
     Route::hid,
     2,
     eventflags::secondaryFn},
    {"activeHidNotAllowedLeft", true, false, Button::left, 1, none, true, Route::bridge, 1, 0},
    {"activeHidNotAllowedRight", true, false, Button::right, 1, none, true, Route::process, 1, 0},
    {"backgroundLeft", false, true, Button::left, 1, none, true, Route::bridge, 1, 0},
    {"backgroundDouble", false, true, Button::left, 2, none, true, Route::bridge, 2, 0},
    {"backgroundTriple", false, true, Button::left, 3, none, true, Route::process, 3, 0},
    {"backgroundShift",
     false,
     true,
     Button::left,
     1,
     {QStringLiteral("shift")},
     true,
     Route::process,
     1,
     eventflags::shift},
    {"backgroundRight", false, true, Button::right, 1, none, true, Route::process, 1, 0},
    {"backgroundMiddleDouble", false, true, Button::middle, 2, none, true, Route::process, 2, 0},
    {"backgroundZeroClicks", false, true, Button::left, 0, none, true, Route::process, 1, 0},
    // The process route reads its flags as the keyboard does.
    {"backgroundSevenOptFunction",
     false,
     true,
     Button::left,
     7,
     {QStringLiteral("opt"), QStringLiteral("function"), QStringLiteral("cmd")},
     true,
     Route::process,
     3,
     eventflags::command},
    {"backgroundRightWithoutPostGroup", false, true, Button::right, 1, none, false, Route::process, 1, 0},
    {"backgroundBridgeWithoutPostGroup", false, true, Button::left, 1, none, false, Route::refused, 0, 0},
    {"backgroundDoubleWithoutPostGroup", false, true, Button::left, 2, none, false, Route::refused, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Routes, MouseRoutes, ::testing::ValuesIn(kRouteCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(MouseDesktop, hidClicksMoveFirstAndPauseBetweenEvents)
{
    control.setFrontmostApp(target);
    control.clearPostedEvents();
    mouse.click(target, Button::left, 3, {QStringLiteral("Cmd")}, true, point);
    EXPECT_EQ(gaps(),
              (std::vector<Nanoseconds>{milliseconds(30), milliseconds(20), milliseconds(80), milliseconds(20),
                                        milliseconds(80), milliseconds(20)}));
    EXPECT_EQ(clock.blockingSleepTotal(), milliseconds(250));
    for (const auto& event : posted()) {
        EXPECT_EQ(event.event.origin, EventOrigin::hidSystemState);
        EXPECT_EQ(event.event.locationTopLeft, point);
        EXPECT_EQ(event.event.buttonNumber, 0);
    }
    EXPECT_EQ(services.displays->pointerLocationTopLeft(), point);
}

TEST_F(MouseDesktop, bridgeEventsCarryTheWindowAndItsLocalPosition)
{
    mouse.click(target, Button::left, 2, {}, true, point);
    const Point local{150, 160};
    const Point offScreen{-1, -1};
    const std::vector<Point> locations = {point, offScreen, offScreen, point, point, point, point};
    const std::vector<Point> windowLocations = {local, offScreen, offScreen, local, local, local, local};
    ASSERT_EQ(posted().size(), locations.size());
    for (std::size_t i = 0; i < posted().size(); ++i) {
        const SynthesizedEvent event = posted()[i].event;
        EXPECT_EQ(event.origin, EventOrigin::appKit);
        EXPECT_EQ(event.locationTopLeft, locations[i]) << i;
        EXPECT_EQ(event.windowLocation, windowLocations[i]) << i;
        EXPECT_EQ(event.appKitWindowNumber, targetWindow);
        EXPECT_EQ(event.integerField(eventfield::mouseEventButtonNumber), 0);
        EXPECT_EQ(event.integerField(eventfield::mouseEventSubtype), 3);
        EXPECT_EQ(event.integerField(eventfield::mouseEventWindowUnderMousePointer), targetWindow);
        EXPECT_EQ(event.integerField(eventfield::mouseEventWindowUnderMousePointerThatCanHandleThisEvent),
                  targetWindow);
        EXPECT_EQ(event.integerField(eventfield::eventTargetUnixProcessID), target);
        // Stamped just before its post.
        EXPECT_EQ(event.timestampNanoseconds, static_cast<std::uint64_t>(posted()[i].postedAt.count()));
    }
    EXPECT_EQ(gaps(),
              (std::vector<Nanoseconds>{milliseconds(15), milliseconds(1), milliseconds(100), milliseconds(1),
                                        milliseconds(80), milliseconds(1)}));
    // The window was made key without raising it, 50 ms before the events.
    EXPECT_EQ(control.windowServerCalls().size(), 2u);
    EXPECT_EQ(clock.blockingSleepTotal(), milliseconds(50 + 15 + 1 + 100 + 1 + 80 + 1));
    EXPECT_EQ(services.workspace->frontmostApplication()->pid, front);
}

TEST_F(MouseDesktop, bridgeLeavesOutWhatItsMissingFunctionsWouldSet)
{
    removeFunctions({WindowServerFunction::eventSetWindowLocation, WindowServerFunction::eventSetIntegerValueField,
                     WindowServerFunction::getFrontProcess});
    mouse.click(target, Button::left, 1, {}, false, point);
    ASSERT_EQ(posted().size(), 5u);
    for (const auto& event : posted()) {
        EXPECT_EQ(event.event.windowLocation, std::nullopt);
        EXPECT_FALSE(event.event.otherIntegerFields.contains(eventfield::eventTargetUnixProcessID));
        EXPECT_EQ(event.event.integerField(eventfield::mouseEventWindowUnderMousePointer), targetWindow);
    }
    // Focus without raise failed; the click went ahead.
    EXPECT_TRUE(control.windowServerCalls().empty());
}

TEST_F(MouseDesktop, bridgeWithoutAWindowUsesTheScreenPoint)
{
    control.closeWindow(targetWindow);
    mouse.click(target, Button::left, 1, {}, true, point);
    ASSERT_EQ(posted().size(), 5u);
    EXPECT_EQ(posted()[0].event.windowLocation, point);
    for (const auto& event : posted()) {
        EXPECT_EQ(event.event.appKitWindowNumber, 0);
        EXPECT_FALSE(event.event.otherIntegerFields.contains(eventfield::mouseEventWindowUnderMousePointer));
    }
    EXPECT_TRUE(control.windowServerCalls().empty());
    EXPECT_EQ(gaps().front(), milliseconds(15));
}

TEST_F(MouseDesktop, processRouteEventsAreMadeByAppKitForTheTargetWindow)
{
    mouse.click(target, Button::right, 2, {QStringLiteral("ctrl")}, true, point);
    ASSERT_EQ(posted().size(), 8u);
    for (const auto& event : posted()) {
        EXPECT_EQ(event.event.origin, EventOrigin::appKit);
        EXPECT_EQ(event.event.locationTopLeft, point);
        EXPECT_EQ(event.event.appKitWindowNumber, targetWindow);
        EXPECT_EQ(event.event.flags, eventflags::control);
        EXPECT_EQ(event.event.authenticationMessage, (EventAuthenticationMessage{target, 0}));
    }
    // Each event's two posts go out together; 30 ms down to up, 80 ms between clicks.
    EXPECT_EQ(gaps(),
              (std::vector<Nanoseconds>{Nanoseconds::zero(), milliseconds(30), Nanoseconds::zero(), milliseconds(80),
                                        Nanoseconds::zero(), milliseconds(30), Nanoseconds::zero()}));
    // Both events of a click are made before its down is posted, each with
    // the uptime of that moment.
    EXPECT_EQ(posted()[2].event.timestampNanoseconds, posted()[0].event.timestampNanoseconds);
    EXPECT_EQ(posted()[4].event.timestampNanoseconds - posted()[0].event.timestampNanoseconds,
              static_cast<std::uint64_t>(std::chrono::nanoseconds(milliseconds(110)).count()));
}

TEST_F(MouseDesktop, inputForAProcessThatIsNotRunningIsReportedNotDelivered)
{
    const QString expected = QStringLiteral(
        "Mouse input was not delivered: no running app has pid=4242 (it may have quit or relaunched), so %1 reached "
        "nobody. Look the app up again and retry with its current pid.");
    EXPECT_EQ(errorOf([&] { mouse.click(4242, Button::left, 1, {}, true, point); }),
              expected.arg(QStringLiteral("the click")));
    EXPECT_EQ(errorOf([&] { mouse.rightClick(4242, {}, point); }), expected.arg(QStringLiteral("the click")));
    EXPECT_EQ(errorOf([&] {
                  mouse.drag(4242, Button::left, point, Point{10, 10}, 100, 4, {});
              }),
              expected.arg(QStringLiteral("the drag")));
    EXPECT_TRUE(posted().empty());

    removeFunctions({WindowServerFunction::eventPostGroup});
    EXPECT_EQ(errorOf([&] { mouse.click(target, Button::left, 1, {}, true, point); }),
              QStringLiteral("Mouse input was not delivered: a background click needs the window server's private "
                             "per-process post, which is not available, so nothing was clicked. Bring the app to the "
                             "front and click again, or press the element through accessibility instead."));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(control.windowServerCalls().empty());
}

TEST_F(MouseDesktop, eventsThatCannotBeMadeNameTheirRouteAndEvent)
{
    struct Case {
        const char* name;
        EventCreationKind kind;
        bool activeTarget;
        std::function<void(MouseInput&, ProcessId, Point)> action;
        const char* payload;
    };
    const Case cases[] = {
        {"hidClick", EventCreationKind::mouse, true,
         [](MouseInput& m, ProcessId pid, Point p) { m.click(pid, Button::left, 1, {}, true, p); },
         "frontmost hid-tap"},
        {"bridgeAppKit", EventCreationKind::appKitMouse, false,
         [](MouseInput& m, ProcessId pid, Point p) { m.click(pid, Button::left, 1, {}, true, p); }, "5"},
        {"bridgeConversion", EventCreationKind::appKitConversion, false,
         [](MouseInput& m, ProcessId pid, Point p) { m.click(pid, Button::left, 1, {}, true, p); }, "5 cgEvent bridge"},
        {"processAppKit", EventCreationKind::appKitMouse, false,
         [](MouseInput& m, ProcessId pid, Point p) { m.click(pid, Button::right, 1, {}, true, p); }, "right 3"},
        {"processConversion", EventCreationKind::appKitConversion, false,
         [](MouseInput& m, ProcessId pid, Point p) { m.click(pid, Button::middle, 1, {}, true, p); },
         "middle 25 cgEvent bridge"},
        {"hidDrag", EventCreationKind::mouse, true,
         [](MouseInput& m, ProcessId pid, Point p) { m.drag(pid, Button::left, p, p, 0, 1, {}); }, "drag hid-tap move"},
        {"processDrag", EventCreationKind::appKitMouse, false,
         [](MouseInput& m, ProcessId pid, Point p) { m.drag(pid, Button::left, p, p, 0, 1, {}); }, "left 1"},
    };
    for (const Case& c : cases) {
        control.setFrontmostApp(c.activeTarget ? target : front);
        control.clearPostedEvents();
        control.failEventCreation(c.kind, 1);
        EXPECT_EQ(errorOf([&] { c.action(mouse, target, point); }),
                  QStringLiteral("Failed to create CGEvent for %1.").arg(QString::fromLatin1(c.payload)))
            << c.name;
        EXPECT_TRUE(posted().empty()) << c.name;
    }
}

// MARK: - Drags

struct DragCase {
    const char* name;
    bool active;
    int durationMilliseconds;
    int steps;
    int expectedSteps;
    Nanoseconds expectedPause;
};

void PrintTo(const DragCase& value, std::ostream* out)
{
    *out << value.name;
}

class MouseDrags : public MouseDesktop, public ::testing::WithParamInterface<DragCase> {};

TEST_P(MouseDrags, interpolateOverClampedStepsWithEvenPauses)
{
    const DragCase& c = GetParam();
    if (c.active) {
        control.setFrontmostApp(target);
        control.clearPostedEvents();
    }
    // From the left edge, so that a step's x is the interpolated offset alone.
    const Point start{0, 200};
    const Point end{400, 600};
    mouse.drag(target, Button::right, start, end, c.durationMilliseconds, c.steps,
               {QStringLiteral("opt"), QStringLiteral("shift")});

    std::vector<PostedEvent> events;
    for (const auto& event : posted()) {
        // The process route posts each event twice; look at one of each.
        if (event.channel != EventChannel::publicProcessPost) {
            events.push_back(event);
        }
    }
    const std::size_t moves = c.active ? 1 : 0;
    ASSERT_EQ(events.size(), moves + 1 + static_cast<std::size_t>(c.expectedSteps) + 1);
    if (c.active) {
        EXPECT_EQ(events.front().event.type, EventType::mouseMoved);
        EXPECT_EQ(events[1].postedAt - events[0].postedAt, milliseconds(30));
    }
    EXPECT_EQ(events[moves].event.type, EventType::rightMouseDown);
    EXPECT_EQ(events[moves].event.locationTopLeft, start);
    for (int k = 1; k <= c.expectedSteps; ++k) {
        const auto& step = events[moves + static_cast<std::size_t>(k)];
        EXPECT_EQ(step.event.type, EventType::rightMouseDragged);
        EXPECT_EQ(step.event.clickState, 1);
        const double offset = 400.0 * k / c.expectedSteps;
        EXPECT_NEAR(step.event.locationTopLeft.x, offset, 1e-9);
        EXPECT_NEAR(step.event.locationTopLeft.y, 200 + offset, 1e-9);
        // A step that lands on a whole point lands on it exactly.
        if (offset == std::trunc(offset)) {
            EXPECT_EQ(step.event.locationTopLeft, (Point{offset, 200 + offset})) << "step " << k;
        }
        EXPECT_EQ(step.postedAt - events[moves + static_cast<std::size_t>(k) - 1].postedAt, c.expectedPause);
    }
    EXPECT_EQ(events.back().event.type, EventType::rightMouseUp);
    EXPECT_EQ(events.back().event.locationTopLeft, end);
    EXPECT_EQ(events.back().postedAt - events[events.size() - 2].postedAt, c.expectedPause);
    // "opt" is a mouse word only on the HID route.
    const EventFlags flags = c.active ? (eventflags::option | eventflags::shift) : eventflags::shift;
    for (const auto& event : events) {
        EXPECT_EQ(event.event.flags, flags);
        EXPECT_EQ(event.channel, c.active ? EventChannel::hidEventTap : EventChannel::privateProcessPost);
    }
}

const DragCase kDragCases[] = {
    {"hidTwentyFourSteps", true, 600, 24, 24, milliseconds(25)},
    {"processTwentyFourSteps", false, 600, 24, 24, milliseconds(25)},
    {"zeroStepsIsOne", false, 100, 0, 1, milliseconds(100)},
    {"thousandStepsIsTwoHundred", true, 1000, 1000, 200, milliseconds(5)},
    {"longDurationIsTenSeconds", false, 20'000, 4, 4, milliseconds(2500)},
    {"negativeDurationNoPause", true, -50, 3, 3, Nanoseconds::zero()},
    {"wholeMicroseconds", true, 10, 3, 3, std::chrono::microseconds(3333)},
};

INSTANTIATE_TEST_SUITE_P(Drags, MouseDrags, ::testing::ValuesIn(kDragCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// MARK: - Points

TEST_F(MouseDesktop, appKitPointMeasuresFromTheMainScreensBottom)
{
    EXPECT_EQ(mouse.appKitPoint(Point{10, 100}), (Point{10, 800}));
    control.removeAllDisplays();
    EXPECT_EQ(mouse.appKitPoint(Point{10, 100}), (Point{10, -100}));
}

TEST(CursorPointJson, writesBothKeysAndRequiresBoth)
{
    const CursorPoint point{3, -4};
    EXPECT_EQ(json::encodeCompact(point.toJson()), R"({"x":3,"y":-4})");
    EXPECT_EQ(CursorPoint::fromJson(json::parseStrict(R"({"y":-4,"x":3})")), point);
    EXPECT_THROW(CursorPoint::fromJson(json::parseStrict(R"({"x":3})")), json::JsonDecodeError);
    EXPECT_THROW(CursorPoint::fromJson(json::parseStrict(R"({"y":3})")), json::JsonDecodeError);
    EXPECT_EQ(CursorPointHash()(point), CursorPointHash()(CursorPoint{3, -4}));
}

TEST_F(MouseDesktop, cursorControlReadsAndWarpsThePointer)
{
    const CursorControl cursor(environment);
    cursor.warp(Point{40, 50});
    EXPECT_EQ(cursor.currentPosition(), (Point{40, 50}));
    EXPECT_TRUE(posted().empty());
    control.failEventCreation(EventCreationKind::current, 1);
    EXPECT_EQ(cursor.currentPosition(), (Point{0, 0}));
}

}  // namespace
}  // namespace diruzu
