// Scrolling on a virtual scroll area: wheel steps checked through the
// scroll bar, the process-wide reversal and the key fallback.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"

namespace diruzu::testing {
namespace {

class ScrollScenarioTest : public ActionDesktop {
protected:
    ScrollScenarioTest()
    {
        readerPid = addApp("Reader", "com.example.reader");
        readerWindow = addWindow(readerPid, Rect(300, 100, 600, 500));
        area = addElement(readerWindow, "AXScrollArea", "area", Rect(300, 130, 600, 470));
        control.updateElement(area, [](vd::VirtualElement& list) {
            list.contentSize = Size(600, 4000);
            list.scrollOffset = Point(0, 1000);
        });
        vd::VirtualElement bar;
        bar.attributes["AXRole"] = QString("AXScrollBar");
        bar.attributes["AXOrientation"] = QString("AXVerticalOrientation");
        bar.frameTopLeft = Rect(885, 130, 15, 470);
        control.addElement(area, bar);
        control.setFrontmostApp(readerPid);
        control.raiseWindow(readerWindow);
    }

    void scroll(const QString& direction, std::int64_t amount, const QString& unit, std::optional<Point> topLeft)
    {
        std::optional<Point> point;
        if (topLeft) {
            point = appKit(*topLeft);
        }
        finish(executor->scroll(direction, amount, unit, point, app(readerPid)));
    }

    std::vector<std::int32_t> verticalWheelValues() const
    {
        std::vector<std::int32_t> values;
        for (const auto& posted : control.postedEvents()) {
            if (posted.event.type == EventType::scrollWheel) {
                values.push_back(posted.event.scrollWheel1);
            }
        }
        return values;
    }

    double offset() { return control.element(area)->scrollOffset.y; }

    ProcessId readerPid = 0;
    WindowId readerWindow = 0;
    vd::ElementKey area = 0;
};

TEST_F(ScrollScenarioTest, WheelStepsMoveTheAreaAndAreVerified)
{
    scroll("down", 3, "lines", Point{500, 300});
    EXPECT_EQ(verticalWheelValues(), std::vector<std::int32_t>{-120});
    EXPECT_DOUBLE_EQ(offset(), 1120);
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] scrolled down with 1 wheel event(s) at (500.0, 300.0) on pid=%1")
            .arg(readerPid)));
    EXPECT_FALSE(RazovaActionDriver::isWheelDirectionReversed);
    EXPECT_EQ(notifications, 1);
}

// The pointer move before the wheel only helps: when it cannot be made the
// wheel events, which carry their own location, still scroll the content.
TEST_F(ScrollScenarioTest, APointerMoveThatCannotBeMadeIsLeftOut)
{
    control.failEventCreation(vd::EventCreationKind::mouse, -1);
    scroll("down", 3, "lines", Point{500, 300});
    EXPECT_TRUE(postedOfType({EventType::mouseMoved}).empty());
    EXPECT_EQ(verticalWheelValues(), std::vector<std::int32_t>{-120});
    EXPECT_DOUBLE_EQ(offset(), 1120);
    EXPECT_EQ(events.statuses().last(), "scroll/ok");
}

TEST_F(ScrollScenarioTest, WithoutAPointTheAreaAtTheWindowCentreIsUsed)
{
    scroll("up", 1, "page", std::nullopt);
    // One page of a 470-point area: 400 pixels, in steps of at most 120.
    EXPECT_EQ(verticalWheelValues(), (std::vector<std::int32_t>{120, 120, 120, 40}));
    EXPECT_DOUBLE_EQ(offset(), 600);
}

TEST_F(ScrollScenarioTest, AWrongWayScrollReversesTheWheelForTheRestOfTheProcess)
{
    control.setScrollBehaviour(area, vd::ScrollBehaviour::reversed);
    scroll("down", 3, "lines", Point{500, 300});
    EXPECT_TRUE(RazovaActionDriver::isWheelDirectionReversed);
    EXPECT_EQ(verticalWheelValues(), (std::vector<std::int32_t>{-120, 120, 120}));
    // Net: up 120 by the wrong-way step, then down 240.
    EXPECT_DOUBLE_EQ(offset(), 1120);
    EXPECT_TRUE(console.contains("[ActionExecutor] scroll went the wrong way — reversing wheel direction from now on"));

    control.clearPostedEvents();
    scroll("down", 3, "lines", Point{500, 300});
    EXPECT_EQ(verticalWheelValues(), std::vector<std::int32_t>{120});
    EXPECT_DOUBLE_EQ(offset(), 1240);
    EXPECT_TRUE(RazovaActionDriver::isWheelDirectionReversed);
}

TEST_F(ScrollScenarioTest, AStuckAreaFallsBackToKeys)
{
    control.setScrollBehaviour(area, vd::ScrollBehaviour::stuck);
    scroll("down", 3, "line", Point{500, 300});
    EXPECT_TRUE(console.contains(
        "[ActionExecutor] wheel events did not move the scroll bar — falling back to keys on the focused scroll area"));
    EXPECT_TRUE(
        console.contains(QStringLiteral("[ActionExecutor] RAZOVA scrolled down via 3x down on pid=%1").arg(readerPid)));
    EXPECT_EQ(postedOfType({EventType::keyDown}).size(), 3u);
    EXPECT_EQ(postedOfType({EventType::keyDown})[0].event.keyCode, 125);
}

TEST_F(ScrollScenarioTest, AStuckAreaInPixelsHasNoKeyToFallBackTo)
{
    control.setScrollBehaviour(area, vd::ScrollBehaviour::stuck);
    try {
        scroll("down", 300, "pixels", Point{500, 300});
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.message(), "Invalid scroll direction \"down/pixels\".");
    }
    EXPECT_FALSE(verticalWheelValues().empty());
}

TEST_F(ScrollScenarioTest, AnAreaAlreadyAtItsEndCountsAsScrolled)
{
    control.updateElement(area, [&](vd::VirtualElement& element) { element.scrollOffset = Point(0, 3530); });
    scroll("down", 3, "lines", Point{500, 300});
    EXPECT_TRUE(console.lines().filter("falling back to keys").isEmpty());
    EXPECT_EQ(notifications, 1);
}

TEST_F(ScrollScenarioTest, AnUnknownDirectionFailsBeforeAnyEvent)
{
    control.clearPostedEvents();
    try {
        scroll("diagonal", 3, "line", Point{500, 300});
        ADD_FAILURE() << "expected a failure";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.payload(), "diagonal/line");
    }
    EXPECT_TRUE(verticalWheelValues().empty());
}

TEST_F(ScrollScenarioTest, AnAppWithoutWindowsScrollsWithKeys)
{
    const ProcessId windowless = addApp("Daemon", "com.example.daemon");
    finish(executor->scroll("down", 80, "page", std::nullopt, app(windowless)));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[ActionExecutor] RAZOVA scrolled down via 50x pagedown on pid=%1").arg(windowless)));
    EXPECT_TRUE(verticalWheelValues().empty());
}

// How one of Diruzu's panels in a case behaves.
enum class OwnPanelMotion {
    still,
    // A window of Diruzu's at the normal level, behind the reader's window.
    behindTheReader,
    // As the Control+K panel: at rest right of and below the pointer, clear
    // of it, and gliding there a quarter of the way every 1/60 s; it shows
    // at rest, for a pointer put where that makes it rest.
    followsThePointer,
    // Gliding the same way from where it shows to `restsAt`.
    glidesToRest,
};

struct OwnPanel {
    OwnPanel(Rect frame_, OwnPanelMotion motion_ = OwnPanelMotion::still, Rect restsAt_ = {})
        : frame(frame_), motion(motion_), restsAt(restsAt_)
    {
    }
    Rect frame;
    OwnPanelMotion motion;
    Rect restsAt;
};

// The following panel's place beside the pointer.
constexpr Point kFollowerOffset{56, 32};

// Diruzu's own panels over the reader's scroll area, (300, 130) to
// (900, 600) with its centre at (600, 365) unless the reader's window is
// moved: a scroll without a point goes to a part no panel takes at rest;
// one panel may come up only after some of the wheel events.
struct OwnPanelScrollCase {
    const char* name;
    std::vector<OwnPanel> panels;
    // Wheel events posted before the panels come up; 0: up from the start.
    std::size_t panelsAfterWheelEvents;
    // Where the wheel went; none: it was refused.
    std::optional<Point> location;
    // Wheel events posted in all, and the area's offset afterwards.
    std::size_t wheelEvents;
    double offset;
    // Where the reader's window is moved first (top-left corner).
    Point readerAt{300, 100};
};

void PrintTo(const OwnPanelScrollCase& c, std::ostream* out)
{
    *out << c.name;
}

class OwnPanelsOverTheScrollArea : public ScrollScenarioTest, public ::testing::WithParamInterface<OwnPanelScrollCase> {
protected:
    void showPanels()
    {
        OwnWindows& own = *services.ownWindows;
        for (const OwnPanel& described : GetParam().panels) {
            const bool behind = described.motion == OwnPanelMotion::behindTheReader;
            const OwnWindowId panel = own.addWindow({QStringLiteral("Diruzu"), described.frame, behind ? 0 : 3});
            ASSERT_NE(panel, 0u);
            own.orderFront(panel);
            own.setInputHandler(panel, [this](const SynthesizedEvent& event) { reachedDiruzu.push_back(event); });
            if (behind) {
                control.raiseWindow(readerWindow);
            }
            if (described.motion == OwnPanelMotion::followsThePointer) {
                control.userMovesPointer(
                    {described.frame.minX() - kFollowerOffset.x, described.frame.minY() - kFollowerOffset.y});
            }
            if (described.motion == OwnPanelMotion::followsThePointer
                || described.motion == OwnPanelMotion::glidesToRest) {
                glide(panel, described);
            }
        }
    }

    // Every 1/60 s the panel covers a quarter of the way to where it comes
    // to rest, landing there within half a point, and the desktop is told
    // where that is while it is on its way.
    void glide(OwnWindowId panel, const OwnPanel& described)
    {
        auto& timer = glides.emplace_back(std::make_unique<ClockTimer>(clock));
        timer->start(std::chrono::nanoseconds(16'666'667), true, [this, panel, described] {
            OwnWindows& own = *services.ownWindows;
            const Rect frame = *own.frame(panel);
            Point rest = described.restsAt.origin;
            if (described.motion == OwnPanelMotion::followsThePointer) {
                const Point pointer = services.displays->pointerLocationTopLeft();
                rest = {pointer.x + kFollowerOffset.x, pointer.y + kFollowerOffset.y};
            }
            Point next{frame.minX() + (rest.x - frame.minX()) * 0.24, frame.minY() + (rest.y - frame.minY()) * 0.24};
            if (std::abs(rest.x - frame.minX()) < 0.5 && std::abs(rest.y - frame.minY()) < 0.5) {
                next = rest;
            }
            own.setRestingFrame(panel, next == rest ? std::nullopt : std::optional<Rect>(Rect(rest, frame.size)));
            own.setFrame(panel, Rect(next, frame.size));
        });
    }

    std::vector<SynthesizedEvent> reachedDiruzu;
    std::vector<std::unique_ptr<ClockTimer>> glides;
};

TEST_P(OwnPanelsOverTheScrollArea, TakeNoWheelEvent)
{
    const OwnPanelScrollCase& c = GetParam();
    control.moveWindow(readerWindow, Rect(c.readerAt, Size(600, 500)));
    const Point centre = control.element(area)->frameTopLeft.center();
    if (c.panelsAfterWheelEvents == 0) {
        showPanels();
    }
    // One page of the 470-point area: four wheel events, 12 ms apart.
    Task<void> scrolling = executor->scroll("up", 1, "page", std::nullopt, app(readerPid));
    pumpEvents();
    if (c.panelsAfterWheelEvents > 0) {
        while (!scrolling.isDone() && verticalWheelValues().size() < c.panelsAfterWheelEvents) {
            advanceClock(clock, std::chrono::milliseconds(1));
        }
        showPanels();
    }
    std::optional<ActionExecutorError> refusal;
    try {
        finish(std::move(scrolling));
    } catch (const ActionExecutorError& error) {
        refusal = error;
    }
    pumpEvents();

    EXPECT_TRUE(reachedDiruzu.empty());
    EXPECT_EQ(verticalWheelValues().size(), c.wheelEvents);
    EXPECT_DOUBLE_EQ(offset(), c.offset);
    const auto wheels = postedOfType({EventType::scrollWheel});
    if (!c.location) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind(), ActionExecutorError::Kind::ownPanelCoversPoint);
        EXPECT_EQ(events.statuses().last(), "scroll/failed");
        for (const auto& wheel : wheels) {
            EXPECT_EQ(wheel.event.locationTopLeft, centre) << "the centre, free while it was sent";
        }
        return;
    }
    EXPECT_FALSE(refusal) << refusal->message().toStdString();
    for (const auto& wheel : wheels) {
        EXPECT_EQ(wheel.event.locationTopLeft, *c.location);
    }
    EXPECT_EQ(console.contains("scrolling at"), *c.location != centre);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPanelsOverTheScrollArea,
    ::testing::Values(
        OwnPanelScrollCase{"BesideTheCentre", {Rect(800, 100, 200, 600)}, 0, Point(600, 365), 4, 600},
        OwnPanelScrollCase{"OverTheCentreWithTheLeftPartFree", {Rect(500, 100, 500, 600)}, 0, Point(400, 365), 4, 600},
        // The top and the bottom left taken: the bottom right is the largest
        // part left, (450, 380) to (900, 600).
        OwnPanelScrollCase{"OverAllButTheBottomRight",
                           {Rect(250, 80, 700, 300), Rect(250, 380, 200, 300)},
                           0,
                           Point(675, 490),
                           4,
                           600},
        OwnPanelScrollCase{"OverTheWholeArea", {Rect(250, 80, 700, 600)}, 0, std::nullopt, 0, 1000},
        OwnPanelScrollCase{"ComingUpAfterTwoWheelEvents", {Rect(500, 100, 200, 400)}, 2, std::nullopt, 2, 760},
        // At rest over the centre for a pointer at (400, 280): the part below
        // it, (300, 376) to (900, 600), is the largest. The wheel's pointer
        // move sends the panel gliding down across the wheel's location,
        // which it covers a few frames later: the wheel waits for it to pass.
        OwnPanelScrollCase{"FollowingThePointerAcrossTheWheel",
                           {OwnPanel(Rect(456, 312, 340, 64), OwnPanelMotion::followsThePointer)},
                           0,
                           Point(600, 488),
                           4,
                           600},
        // Below the area now, on its way to rest over all of it: refused
        // before any wheel event, none posted into the panel on its way.
        OwnPanelScrollCase{"GlidingToRestOverTheWholeArea",
                           {OwnPanel(Rect(250, 620, 700, 600), OwnPanelMotion::glidesToRest, Rect(250, 80, 700, 600))},
                           0,
                           std::nullopt,
                           0,
                           1000},
        // The reader's area runs from (1000, 130) to (1600, 600), past the
        // 1440-point display: of the parts beside the panel, the larger one
        // right of it is mostly off the display, so the left one is taken.
        OwnPanelScrollCase{
            "PartlyOffTheDisplay", {Rect(1150, 100, 200, 600)}, 0, Point(1075, 365), 4, 600, Point(1000, 100)},
        // A window of Diruzu's behind the reader's window over its right
        // part: hidden there, it leaves that part free.
        OwnPanelScrollCase{
            "BesideAWindowBehindTheReader",
            {Rect(250, 80, 400, 600), OwnPanel(Rect(700, 80, 250, 600), OwnPanelMotion::behindTheReader)},
            0,
            Point(775, 365),
            4,
            600}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ScrollFallbackKeyTest, NamesTheKeyPerDirectionAndUnit)
{
    EXPECT_EQ(RazovaActionDriver::scrollFallbackKeyName("Up", "LINE"), QString("up"));
    EXPECT_EQ(RazovaActionDriver::scrollFallbackKeyName("down", "page"), QString("pagedown"));
    EXPECT_EQ(RazovaActionDriver::scrollFallbackKeyName("left", "page"), QString("left"));
    EXPECT_EQ(RazovaActionDriver::scrollFallbackKeyName("down", "lines"), std::nullopt);
    EXPECT_EQ(RazovaActionDriver::scrollFallbackKeyName(" down", "line"), std::nullopt);
}

}  // namespace
}  // namespace diruzu::testing
