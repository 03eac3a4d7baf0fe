// The model's lock rule: readers on other threads see one moment of the
// desktop, callbacks run outside the lock (so they may call back in), and
// what a released callback holds may itself refer to the desktop.

#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/RenderInputBuilder.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kEditorPid = 200;
constexpr DisplayId kDisplay = 3;
const char* const kFixture = "tests/fixtures/desktops/pointer-gestures.json";

// Where each element sits in its window, by frame.
std::vector<QPointF> offsetsInWindow(const RenderWindow& window)
{
    std::vector<QPointF> offsets;
    for (const RenderElement& element : window.elements)
        offsets.push_back(element.frameInPoints.topLeft() - window.frameInPoints.topLeft());
    return offsets;
}

// A window moving on the main thread while another thread draws: a torn
// read would show the window at one place and its elements at another.
TEST(VirtualDesktopModel, ReadersOnAnotherThreadSeeOneMoment)
{
    LoadedDesktop world{QString::fromLatin1(kFixture)};
    const WindowId editor = world.window("editor-window").id;
    const auto windowIn = [editor](const DesktopRenderInput& input) -> const RenderWindow* {
        for (const RenderWindow& window : input.windows) {
            if (window.windowNumber == editor)
                return &window;
        }
        return nullptr;
    };
    const std::optional<DesktopRenderInput> first = RenderInputBuilder::build(world.desktop->model(), kDisplay);
    ASSERT_TRUE(first);
    ASSERT_NE(windowIn(*first), nullptr);
    const std::vector<QPointF> expected = offsetsInWindow(*windowIn(*first));
    ASSERT_FALSE(expected.empty());

    std::atomic<bool> moving{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (moving.load()) {
            const auto input = RenderInputBuilder::build(world.desktop->model(), kDisplay);
            const RenderWindow* window = input ? windowIn(*input) : nullptr;
            if (!window || offsetsInWindow(*window) != expected)
                ++torn;
            ++reads;
        }
    });
    for (int step = 0; reads.load() < 300; ++step)
        world.control().moveWindow(editor, Rect(100 + step % 7 * 13, 100 + step % 5 * 11, 500, 400));
    moving = false;
    reader.join();
    diruzu::testing::pumpEvents();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

// Callbacks run after the lock is released: one that asks the desktop
// something answers instead of waiting for ever on the lock.
TEST(VirtualDesktopModel, CallbacksMayCallBackIntoTheDesktop)
{
    LoadedDesktop world{QString::fromLatin1(kFixture)};
    AccessibilityService& ax = *world.services.accessibility;
    QStringList heard;
    const auto valueChanged = [&](const AXElement& element, const QString&) {
        heard << ax.copyAttributeValue(element, QStringLiteral("AXValue")).value.text().value_or(QString());
    };
    auto observer = ax.createObserver(kEditorPid, valueChanged).value;
    ASSERT_TRUE(observer);
    ASSERT_EQ(observer->addNotification(world.reference("status"), QStringLiteral("AXValueChanged")), AXError::success);
    int taps = 0;
    const auto pointerAtClick = [&](EventType, const SynthesizedEvent&) {
        taps += world.services.displays->pointerLocationTopLeft() == Point{300, 300} ? 1 : 0;
    };
    const std::uint64_t mask = eventMaskBit(EventType::leftMouseDown);
    auto tap = world.services.eventTaps->createListenOnlyTap(EventTapLocation::session, mask, pointerAtClick);
    ASSERT_TRUE(tap);

    world.control().setElementValue(world.element("status").key, QStringLiteral("changed"));
    world.control().userClicks({300, 300});
    diruzu::testing::pumpEvents();

    EXPECT_EQ(heard, QStringList{QStringLiteral("changed")});
    EXPECT_EQ(taps, 1);
}

// A callback can hold the last reference to an observer: letting the
// callback go (its tap or monitor removed, or the desktop destroyed) then
// destroys that observer, which itself takes the desktop's lock.
enum class Holder { tap, monitor };
struct Release {
    const char* name;
    Holder holder;
    bool destroyDesktop;
};
void PrintTo(const Release& release, std::ostream* out)
{
    *out << release.name;
}

class CallbackHoldingAnObserver : public ::testing::TestWithParam<Release> {};

TEST_P(CallbackHoldingAnObserver, IsLetGoWithoutWaitingOnTheDesktop)
{
    auto world = std::make_unique<LoadedDesktop>(QString::fromLatin1(kFixture));
    EventTaps& taps = *world->services.eventTaps;
    AccessibilityService& ax = *world->services.accessibility;
    auto observer = ax.createObserver(kEditorPid, [](const AXElement&, const QString&) {}).value;
    ASSERT_TRUE(observer);
    const std::weak_ptr<AXObserver> watched = observer;
    std::unique_ptr<EventTap> tap;
    EventTaps::MonitorId monitor = 0;
    const std::uint64_t mask = eventMaskBit(EventType::leftMouseDown);
    if (GetParam().holder == Holder::tap)
        tap = taps.createListenOnlyTap(EventTapLocation::session, mask,
                                       [kept = std::move(observer)](EventType, const SynthesizedEvent&) {});
    else
        monitor = taps.addGlobalMonitor(mask, [kept = std::move(observer)](const SynthesizedEvent&) {});
    ASSERT_TRUE(tap || monitor);
    ASSERT_FALSE(watched.expired());

    if (GetParam().destroyDesktop)
        world.reset();
    else if (tap)
        tap->invalidate();
    else
        taps.removeMonitor(monitor);
    EXPECT_TRUE(watched.expired());
}

INSTANTIATE_TEST_SUITE_P(Ways, CallbackHoldingAnObserver,
                         ::testing::Values(Release{"tapInvalidated", Holder::tap, false},
                                           Release{"monitorRemoved", Holder::monitor, false},
                                           Release{"desktopDestroyedWithTap", Holder::tap, true},
                                           Release{"desktopDestroyedWithMonitor", Holder::monitor, true}),
                         [](const ::testing::TestParamInfo<Release>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
