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

// Diruzu's own panels over the reader's scroll area, (300, 130) to
// (900, 600) with its centre at (600, 365): a scroll without a point goes to
// a part no panel takes; one panel may come up only after some of the wheel
// events.
struct OwnPanelScrollCase {
    const char* name;
    std::vector<Rect> panels;
    // Wheel events posted before the panels come up; 0: up from the start.
    std::size_t panelsAfterWheelEvents;
    // Where the wheel went; none: it was refused.
    std::optional<Point> location;
    // Wheel events posted in all, and the area's offset afterwards.
    std::size_t wheelEvents;
    double offset;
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
        for (const Rect& frame : GetParam().panels) {
            const OwnWindowId panel = own.addWindow({QStringLiteral("Diruzu"), frame, 3, false, false});
            ASSERT_NE(panel, 0u);
            own.orderFront(panel);
            own.setInputHandler(panel, [this](const SynthesizedEvent& event) { reachedDiruzu.push_back(event); });
        }
    }

    std::vector<SynthesizedEvent> reachedDiruzu;
};

TEST_P(OwnPanelsOverTheScrollArea, TakeNoWheelEvent)
{
    const OwnPanelScrollCase& c = GetParam();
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
            EXPECT_EQ(wheel.event.locationTopLeft, Point(600, 365)) << "the centre, free while it was sent";
        }
        return;
    }
    EXPECT_FALSE(refusal) << refusal->message().toStdString();
    for (const auto& wheel : wheels) {
        EXPECT_EQ(wheel.event.locationTopLeft, *c.location);
    }
    EXPECT_EQ(console.contains("scrolling at"), *c.location != Point(600, 365));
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
        OwnPanelScrollCase{"ComingUpAfterTwoWheelEvents", {Rect(500, 100, 200, 400)}, 2, std::nullopt, 2, 760}),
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
