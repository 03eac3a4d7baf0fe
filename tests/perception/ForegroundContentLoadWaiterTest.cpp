// The foreground content load waiter on a fixture desktop: a browser whose
// pages load over time on the ManualClock, an app listed to no accessibility,
// and a notes app whose window is filled per test.

#include "perception/ForegroundContentLoadWaiter.h"

#include "core/Console.h"
#include "core/TaskScope.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace diruzu {
namespace {

using namespace diruzu::testing;
namespace vd = diruzu::platform::virtualdesktop;
using Result = ForegroundContentLoadWaiter::Result;

constexpr ProcessId kBrowser = 300;
constexpr ProcessId kCanvas = 400;
constexpr ProcessId kNotes = 500;

class LoadDesktop : public ::testing::Test {
public:
    LoadDesktop()
    {
        auto load = vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/loading-pages.json"), clock);
        if (!load.desktop) {
            ADD_FAILURE() << load.error.toStdString();
            std::abort();
        }
        mac = std::move(load.desktop);
        desktop = &mac->control();
        ForegroundContentLoadWaiter::Environment environment;
        environment.driver = DriverEnvironment{mac->services(), &clock};
        environment.webAreaCache = &webAreaCache;
        waiter = std::make_unique<ForegroundContentLoadWaiter>(environment);
    }

    RunningApplication app(ProcessId pid) { return *mac->services().workspace->runningApplication(pid); }
    WindowId notesWindowId()
    {
        for (const WindowId id : desktop->windowOrder()) {
            if (desktop->window(id)->scenarioId == QLatin1String("notes-window")) {
                return id;
            }
        }
        ADD_FAILURE() << "no notes window";
        return 0;
    }
    vd::ElementKey notesWindow() { return desktop->window(notesWindowId())->element; }

    vd::ElementKey addElement(vd::ElementKey parent, const QString& role, Rect frame = Rect(210, 200, 100, 20))
    {
        vd::VirtualElement element;
        element.attributes[QStringLiteral("AXRole")] = role;
        element.frameTopLeft = frame;
        return desktop->addElement(parent, element);
    }
    // `count` static texts directly in the notes window.
    void fillNotes(int count)
    {
        for (int i = 0; i < count; ++i) {
            addElement(notesWindow(), QStringLiteral("AXStaticText"));
        }
    }
    // A chain of groups under `parent`; the innermost.
    vd::ElementKey chain(vd::ElementKey parent, int levels)
    {
        for (int level = 0; level < levels; ++level) {
            parent = addElement(parent, QStringLiteral("AXGroup"));
        }
        return parent;
    }

    Result wait(ProcessId pid, bool webPageOnly, std::optional<QString> expectedHost, double timeoutSeconds,
                Nanoseconds step = 250ms)
    {
        auto task = waiter->waitForForegroundContent(app(pid), webPageOnly, std::move(expectedHost), timeoutSeconds);
        EXPECT_TRUE(advanceUntilDone(clock, task, step, 60s));
        return task.result();
    }

    Nanoseconds sinceStart() const { return clock.now() - start; }

    ManualClock clock;
    const MonotonicTime start = clock.now();
    std::unique_ptr<vd::VirtualMac> mac;
    vd::VirtualDesktopControl* desktop = nullptr;
    ForegroundContentLoadWaiter::WebAreaCache webAreaCache{clock};
    std::unique_ptr<ForegroundContentLoadWaiter> waiter;
    console::Capture console;
};

// ---------------------------------------------------------------- no app

TEST_F(LoadDesktop, NoAppOrAQuitAppIsFinishedAtOnceWithoutALogLine)
{
    auto none = waiter->waitForForegroundContent(std::nullopt, false, std::nullopt, 4.0);
    ASSERT_TRUE(none.isDone());
    EXPECT_EQ(none.result(), (Result{true, QStringLiteral("no target app to wait for")}));
    const RunningApplication notes = app(kNotes);
    mac->services().workspace->terminate(kNotes);
    auto quit = waiter->waitForForegroundContent(notes, false, std::nullopt, 4.0);
    ASSERT_TRUE(quit.isDone());
    EXPECT_EQ(quit.result(), (Result{true, QStringLiteral("no target app to wait for")}));
    EXPECT_TRUE(console.lines().isEmpty());
}

// ---------------------------------------------------------------- web pages

TEST_F(LoadDesktop, LoadingPageReportsItsProgressAsAWholePercentage)
{
    desktop->navigate(kBrowser, QStringLiteral("https://news.example.com/"));
    advanceClock(clock, 912ms);  // 0.456 of 2 s
    const auto observation = waiter->observe(app(kBrowser), std::nullopt);
    EXPECT_TRUE(observation.hasWebArea);
    EXPECT_EQ(observation.blockingReason, QStringLiteral("web page still loading (46%)"));
}

TEST_F(LoadDesktop, WebPageWaitFinishesOnThePollThatSeesThePageLoaded)
{
    desktop->navigate(kBrowser, QStringLiteral("https://news.example.com/"));
    const Result result = wait(kBrowser, true, QStringLiteral("news.example.com"), 8.0);
    EXPECT_EQ(result, (Result{true, QStringLiteral("web page loaded")}));
    EXPECT_EQ(sinceStart(), 2s);
    EXPECT_TRUE(console.contains(QStringLiteral("[LoadWait] Chromium loaded after 2.0s: web page loaded")));
}

TEST_F(LoadDesktop, DeadlinePassesWithThePendingReasonLogged)
{
    desktop->navigate(kBrowser, QStringLiteral("https://news.example.com/"));
    const Result result = wait(kBrowser, false, std::nullopt, 1.0);
    EXPECT_EQ(result, (Result{false, QStringLiteral("web page still loading (50%)")}));
    EXPECT_EQ(sinceStart(), 1s);
    EXPECT_TRUE(
        console.contains(QStringLiteral("[LoadWait] Chromium still loading after 1.0s: web page still loading (50%)")));
}

struct HostCase {
    std::string name;
    QString url;
    QString expectedHost;
    std::optional<QString> blockingReason;
};

void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

class PageHost : public LoadDesktop, public ::testing::WithParamInterface<HostCase> {};

TEST_P(PageHost, ExpectedHostMustMatchThePageShown)
{
    desktop->navigate(kBrowser, GetParam().url);
    const auto observation = waiter->observe(app(kBrowser), GetParam().expectedHost);
    EXPECT_EQ(observation.blockingReason, GetParam().blockingReason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageHost,
    ::testing::Values(HostCase{"LeadingWwwIgnored", QStringLiteral("https://www.example.org/"),
                               QStringLiteral("example.org"), std::nullopt},
                      HostCase{"ExpectedWwwIgnored", QStringLiteral("https://www.example.org/"),
                               QStringLiteral("WWW.Example.org"), std::nullopt},
                      HostCase{"Subdomain", QStringLiteral("https://www.example.org/"), QStringLiteral("org"),
                               std::nullopt},
                      HostCase{"OtherHost", QStringLiteral("https://www.example.org/"), QStringLiteral("example.com"),
                               QStringLiteral("browser is still showing www.example.org, not example.com")},
                      HostCase{"NoAddress", QStringLiteral("https://nourl.example.net/"), QStringLiteral("Example.net"),
                               QStringLiteral("browser is still showing the previous page, not Example.net")}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

struct HostMatchCase {
    std::string name;
    std::optional<QString> host;
    QString expectedHost;
    bool matches = false;
};

void PrintTo(const HostMatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostMatch : public ::testing::TestWithParam<HostMatchCase> {};

TEST_P(HostMatch, EqualOrSubdomainEitherWayWithoutWww)
{
    EXPECT_EQ(ForegroundContentLoadWaiter::hostMatches(GetParam().host, GetParam().expectedHost), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostMatch,
    ::testing::Values(
        HostMatchCase{"Equal", QStringLiteral("example.com"), QStringLiteral("example.com"), true},
        HostMatchCase{"Www", QStringLiteral("www.example.com"), QStringLiteral("example.com"), true},
        HostMatchCase{"PageIsSubdomain", QStringLiteral("news.example.com"), QStringLiteral("example.com"), true},
        HostMatchCase{"ExpectedIsSubdomain", QStringLiteral("example.com"), QStringLiteral("mail.example.com"), true},
        HostMatchCase{"SuffixWithoutDot", QStringLiteral("notexample.com"), QStringLiteral("example.com"), false},
        HostMatchCase{"ExpectedInsideHost", QStringLiteral("example.com.evil.net"), QStringLiteral("example.com"),
                      false},
        HostMatchCase{"NoHost", std::nullopt, QStringLiteral("example.com"), false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

struct KeywordCase {
    std::string name;
    QString expectedHost;
    QString keyword;
};

void PrintTo(const KeywordCase& c, std::ostream* out)
{
    *out << c.name;
}

class SiteKeyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(SiteKeyword, NamesTheSiteLabel)
{
    EXPECT_EQ(ForegroundContentLoadWaiter::siteKeyword(GetParam().expectedHost), GetParam().keyword);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteKeyword,
    ::testing::Values(KeywordCase{"TwoLabels", QStringLiteral("GitHub.com"), QStringLiteral("github")},
                      KeywordCase{"Subdomain", QStringLiteral("docs.github.com"), QStringLiteral("github")},
                      KeywordCase{"ShortMiddleLabel", QStringLiteral("bbc.co.uk"), QStringLiteral("bbc")},
                      KeywordCase{"ShortSecondOfTwo", QStringLiteral("x.io"), QStringLiteral("x")},
                      KeywordCase{"OneLabel", QStringLiteral("LocalHost"), QStringLiteral("localhost")},
                      KeywordCase{"EmptyPiecesDropped", QStringLiteral(".example..com."), QStringLiteral("example")}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(LoadDesktop, WindowWithoutWebAreaMustNameTheExpectedSite)
{
    fillNotes(6);
    const auto missing = waiter->observe(app(kNotes), QStringLiteral("news.bbc.co.uk"));
    EXPECT_EQ(missing.blockingReason,
              QStringLiteral("web content for news.bbc.co.uk is not shown yet (window: \"Notes\")"));
    desktop->setWindowTitle(notesWindowId(), QStringLiteral("BBC Home"));
    const auto shown = waiter->observe(app(kNotes), QStringLiteral("news.bbc.co.uk"));
    EXPECT_EQ(shown.blockingReason, std::nullopt);
}

TEST_F(LoadDesktop, WebPageOnlyWithANativeAppFinishesOnTheFirstPoll)
{
    fillNotes(6);
    auto task = waiter->waitForForegroundContent(app(kNotes), true, std::nullopt, 4.0);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), (Result{true, QStringLiteral("no web page to wait for")}));
}

// ---------------------------------------------------------------- native windows

struct SparseWindowCase {
    std::string name;
    Size windowSize;
    int elements = 0;
    std::optional<QString> blockingReason;
    bool exposesNoAccessibleContent = false;
};

void PrintTo(const SparseWindowCase& c, std::ostream* out)
{
    *out << c.name;
}

class SparseWindow : public LoadDesktop, public ::testing::WithParamInterface<SparseWindowCase> {};

TEST_P(SparseWindow, AlmostEmptyWindowBlocksUnlessItIsLarge)
{
    const WindowId window = notesWindowId();
    desktop->moveWindow(window, Rect(0, 0, GetParam().windowSize.width, GetParam().windowSize.height));
    fillNotes(GetParam().elements);
    const auto observation = waiter->observe(app(kNotes), std::nullopt);
    EXPECT_EQ(observation.blockingReason, GetParam().blockingReason);
    EXPECT_EQ(observation.exposesNoAccessibleContent, GetParam().exposesNoAccessibleContent);
    EXPECT_EQ(observation.nodeCount, GetParam().elements + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseWindow,
    ::testing::Values(
        // The window and two texts: 3 nodes.
        SparseWindowCase{"ScreenSized", {1440, 900}, 2, std::nullopt, true},
        SparseWindowCase{"AtThreeTenths", {720, 540}, 2, std::nullopt, true},
        SparseWindowCase{"AFifth",
                         {720, 360},
                         2,
                         QStringLiteral("window shows almost no content yet (3 accessible nodes, splash screen?)"),
                         false},
        SparseWindowCase{"FiveNodes", {720, 360}, 4, std::nullopt, false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(LoadDesktop, LargeWindowWithoutAccessibleContentFinishesOnTheFirstPoll)
{
    const WindowId window = notesWindowId();
    desktop->moveWindow(window, Rect(0, 0, 1440, 900));
    fillNotes(2);
    auto task = waiter->waitForForegroundContent(app(kNotes), false, std::nullopt, 4.0);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(),
              (Result{true,
                      QStringLiteral("main window is up but the app exposes no accessibility "
                                     "content; the screenshot is the only view of it")}));
}

TEST_F(LoadDesktop, ContentSettlesOnTheSecondPollWithTheSameCountAndTitle)
{
    fillNotes(1000);
    auto task = waiter->waitForForegroundContent(app(kNotes), false, std::nullopt, 4.0);
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(waiter->observe(app(kNotes), std::nullopt).nodeCount, 400);
    ASSERT_TRUE(advanceUntilDone(clock, task, 250ms, 4s));
    EXPECT_EQ(task.result(), (Result{true, QStringLiteral("content settled at 400+ accessible nodes")}));
    EXPECT_EQ(sinceStart(), 250ms);
}

TEST_F(LoadDesktop, GrowingContentIsStillArrivingAtTheDeadline)
{
    fillNotes(10);
    auto task = waiter->waitForForegroundContent(app(kNotes), false, std::nullopt, 0.5);
    for (int i = 0; i < 2; ++i) {
        fillNotes(1);
        advanceClock(clock, 250ms);
    }
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), (Result{false, QStringLiteral("content still arriving (13 accessible nodes)")}));
}

TEST_F(LoadDesktop, ZeroTimeoutPollsOnce)
{
    fillNotes(10);
    auto task = waiter->waitForForegroundContent(app(kNotes), false, std::nullopt, 0);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), (Result{false, QStringLiteral("content still arriving (11 accessible nodes)")}));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[LoadWait] Notes still loading after 0.0s: content still arriving (11 accessible nodes)")));
}

TEST_F(LoadDesktop, SilentAppAndAppWithoutWindows)
{
    const Result silent = wait(kCanvas, false, std::nullopt, 4.0);
    EXPECT_EQ(silent,
              (Result{true,
                      QStringLiteral("its window is on screen but the app is not answering "
                                     "accessibility requests; the screenshot is the only view of it")}));
    EXPECT_EQ(sinceStart(), 0s);

    desktop->closeWindow(notesWindowId());
    const auto windowless = waiter->observe(app(kNotes), std::nullopt);
    EXPECT_EQ(windowless.blockingReason, QStringLiteral("no window yet"));
    EXPECT_FALSE(windowless.isWindowSilentToAccessibility);

    desktop->updateApp(kNotes, [](vd::VirtualApp& notes) { notes.isFinishedLaunching = false; });
    EXPECT_EQ(waiter->observe(app(kNotes), std::nullopt).blockingReason, QStringLiteral("app is still launching"));
}

struct WindowCountCase {
    std::string name;
    Rect bounds;
    std::int64_t layer = 0;
    int counted = 0;
};

void PrintTo(const WindowCountCase& c, std::ostream* out)
{
    *out << c.name;
}

class RealWindows : public LoadDesktop, public ::testing::WithParamInterface<WindowCountCase> {};

TEST_P(RealWindows, CountOnlyLayerZeroAtLeast100By100)
{
    desktop->closeWindow(notesWindowId());
    vd::VirtualWindow window;
    window.pid = kNotes;
    window.boundsTopLeft = GetParam().bounds;
    window.layer = GetParam().layer;
    desktop->addWindow(window);
    EXPECT_EQ(waiter->onScreenWindows(kNotes), GetParam().counted);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealWindows,
                         ::testing::Values(WindowCountCase{"HundredSquare", Rect(10, 40, 100, 100), 0, 1},
                                           WindowCountCase{"NarrowerBy1", Rect(10, 40, 99, 100), 0, 0},
                                           WindowCountCase{"LowerBy1", Rect(10, 40, 100, 99.5), 0, 0},
                                           WindowCountCase{"Floating", Rect(10, 40, 400, 300), 3, 0}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(LoadDesktop, UnavailableWindowListCountsNone)
{
    desktop->setWindowListUnavailable(true);
    EXPECT_EQ(waiter->onScreenWindows(kCanvas), 0);
}

// ---------------------------------------------------------------- limits of the walks

struct DepthCase {
    std::string name;
    int depth = 0;
    bool found = false;
};

void PrintTo(const DepthCase& c, std::ostream* out)
{
    *out << c.name;
}

class WebAreaDepth : public LoadDesktop, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(WebAreaDepth, FoundOnlyUpToDepth12)
{
    // The window is depth 0; a chain of groups puts the web area at `depth`.
    const vd::ElementKey parent = chain(notesWindow(), GetParam().depth - 1);
    addElement(parent, QStringLiteral("AXWebArea"));
    EXPECT_EQ(waiter->findWebArea(desktop->reference(notesWindow())).has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebAreaDepth,
                         ::testing::Values(DepthCase{"Depth12", 12, true}, DepthCase{"Depth13", 13, false}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(LoadDesktop, WebAreaSearchGivesUpAfter400Elements)
{
    // Breadth first: 399 texts before the web area, the window first of all.
    fillNotes(398);
    const vd::ElementKey webArea = addElement(notesWindow(), QStringLiteral("AXWebArea"));
    EXPECT_TRUE(waiter->findWebArea(desktop->reference(notesWindow())).has_value());
    desktop->removeElement(webArea);
    fillNotes(1);
    addElement(notesWindow(), QStringLiteral("AXWebArea"));
    EXPECT_FALSE(waiter->findWebArea(desktop->reference(notesWindow())).has_value());
}

TEST_F(LoadDesktop, ElementCountStopsBelowDepth10AndAtItsBudget)
{
    chain(notesWindow(), 15);
    // Depths 0 to 10: children are read only up to depth 9.
    EXPECT_EQ(waiter->countAccessibleNodes(desktop->reference(notesWindow())), 11);

    // Each read takes 50 ms: the budget has run out once more than 150 ms passed.
    desktop->setResponseDelay(kNotes, 0.05);
    const MonotonicTime before = clock.now();
    EXPECT_EQ(waiter->countAccessibleNodes(desktop->reference(notesWindow())), 5);
    EXPECT_EQ(clock.now() - before, 200ms);
}

// ---------------------------------------------------------------- cancellation

Task<void> waitAndRecord(ForegroundContentLoadWaiter* waiter, RunningApplication app, std::optional<Result>* result)
{
    *result = co_await waiter->waitForForegroundContent(std::move(app), false, std::nullopt, 8.0);
}

TEST_F(LoadDesktop, CancelledWaitReturnsCancelledWithoutALogLine)
{
    desktop->navigate(kBrowser, QStringLiteral("https://news.example.com/"));
    TaskScope scope;
    std::optional<Result> result;
    const TaskRef waiting = scope.spawn(&waitAndRecord, waiter.get(), app(kBrowser), &result);
    advanceClock(clock, 300ms);
    const std::size_t linesBefore = console.lines().size();
    waiting.cancel();
    pumpEvents();
    ASSERT_TRUE(result.has_value()) << "the pause ends at once";
    EXPECT_EQ(*result, (Result{false, QStringLiteral("cancelled")}));
    EXPECT_EQ(console.lines().size(), linesBefore);
    EXPECT_EQ(sinceStart(), 300ms);
}

// ---------------------------------------------------------------- page signature

TEST_F(LoadDesktop, PageSignatureIsAddressAndTitle)
{
    EXPECT_EQ(waiter->currentPageSignature(kBrowser), QStringLiteral("https://www.example.org/\nExample"));
    desktop->navigate(kBrowser, QStringLiteral("https://nourl.example.net/"));
    EXPECT_EQ(waiter->currentPageSignature(kBrowser), QStringLiteral("\nUnaddressed"));
    EXPECT_EQ(waiter->currentPageSignature(kCanvas), std::nullopt) << "no focused or main window";
}

TEST_F(LoadDesktop, MissingWebAreaIsRememberedFor20Seconds)
{
    EXPECT_EQ(waiter->currentPageSignature(kNotes), std::nullopt);
    addElement(notesWindow(), QStringLiteral("AXWebArea"));
    advanceClock(clock, 19'999ms);
    EXPECT_EQ(waiter->currentPageSignature(kNotes), std::nullopt);
    advanceClock(clock, 1ms);
    EXPECT_EQ(waiter->currentPageSignature(kNotes), QStringLiteral("\nNotes"));
}

TEST_F(LoadDesktop, CachedWebAreaIsSearchedAgainOnceItIsNoLongerOne)
{
    const vd::ElementKey first = addElement(notesWindow(), QStringLiteral("AXWebArea"));
    ASSERT_EQ(waiter->cachedWebArea(kNotes, desktop->reference(notesWindow()))->elementKey(), first);
    desktop->removeElement(first);
    const vd::ElementKey second = addElement(notesWindow(), QStringLiteral("AXWebArea"));
    const auto found = waiter->cachedWebArea(kNotes, desktop->reference(notesWindow()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->elementKey(), second);
}

}  // namespace
}  // namespace diruzu
