#pragma once

// The workflow runner's tests: a scripted stand-in for perception and
// grounding (queued answers, recorded calls, holds on the manual clock), an
// event list, and a fixture with a small virtual desktop, the real executor
// and a runner wired to them. Console lines are captured.

#include "actions/ActionExecutor.h"
#include "QtPrinters.h"
#include "RecordedEvents.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "workflow/RunnerWaits.h"
#include "workflow/WorkflowRunner.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;
using StepType = WorkflowStep::StepType;

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

// Scripted perception and grounding. Captures come from the queue (each
// answer may hold for a while on the clock, a hold no cancellation ends),
// else `defaultCaptures`. Every call is logged in `calls`.
class ScriptedWorkflowPerception final : public WorkflowPerception {
public:
    struct CaptureAnswer {
        std::vector<CompanionScreenCapture> captures;
        // When set, the capture throws this text instead.
        std::optional<QString> error;
        Nanoseconds hold{};
    };

    explicit ScriptedWorkflowPerception(Clock& clock) : m_clock(clock) {}

    Task<std::vector<CompanionScreenCapture>> captureAllScreens() override
    {
        calls.append(QStringLiteral("captureAllScreens"));
        CaptureAnswer answer{defaultCaptures, std::nullopt, {}};
        if (!captureAnswers.empty()) {
            answer = captureAnswers.front();
            captureAnswers.pop_front();
        }
        if (answer.hold > Nanoseconds::zero()) {
            co_await m_clock.pauseFor(answer.hold);
        }
        if (answer.error) {
            throw GenericError(QStringLiteral("CompanionScreenCapture"), *answer.error, -2);
        }
        co_return answer.captures;
    }
    void beginWatching(QString reason) override
    {
        calls.append(QStringLiteral("beginWatching ") + reason);
        watchReasons.insert(reason);
    }
    void endWatching(QString reason) override
    {
        calls.append(QStringLiteral("endWatching ") + reason);
        watchReasons.remove(reason);
    }
    Task<void> waitUntilStable(double timeoutSeconds) override
    {
        calls.append(QStringLiteral("waitUntilStable %1").arg(timeoutSeconds));
        co_return;
    }
    std::optional<AccessibilityTreeResolver::ElementMark> mark(int number) override
    {
        calls.append(QStringLiteral("mark %1").arg(number));
        const auto found = marks.find(number);
        return found == marks.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<RunningApplication> runningApplication(QString appHint) override
    {
        calls.append(QStringLiteral("runningApplication ") + appHint);
        return runningApplicationProvider ? runningApplicationProvider(appHint) : std::nullopt;
    }
    bool isFlaggedAsHavingNoAXTree(QString appName) override
    {
        calls.append(QStringLiteral("isFlaggedAsHavingNoAXTree ") + appName);
        return flaggedApps.contains(appName);
    }
    int onScreenWindows(ProcessId pid) override
    {
        calls.append(QStringLiteral("onScreenWindows %1").arg(pid));
        return onScreenWindowsProvider ? onScreenWindowsProvider(pid) : 0;
    }
    std::optional<QString> lastResolutionFailureExplanation() override { return failureExplanation; }
    std::optional<QString> lastJevNoneFitsExplanation() override { return jevNoneFitsExplanation; }
    void clearLastJevNoneFitsExplanation() override
    {
        calls.append(QStringLiteral("clearLastJevNoneFitsExplanation"));
        jevNoneFitsExplanation.reset();
    }
    std::optional<ScreenPointInspector::Inspection> inspect(Point globalScreenPoint) override
    {
        calls.append(QStringLiteral("inspect"));
        return inspectAnswer ? inspectAnswer(globalScreenPoint) : std::nullopt;
    }
    std::optional<ScreenPointInspector::Inspection> inspectLocalPerception(Point globalScreenPoint) override
    {
        calls.append(QStringLiteral("inspectLocalPerception"));
        return localInspectAnswer ? localInspectAnswer(globalScreenPoint) : std::nullopt;
    }
    std::optional<Rect> frame(AXElement element) override
    {
        calls.append(QStringLiteral("frame"));
        const auto found = frames.find(element.elementKey());
        return found == frames.end() ? std::nullopt : std::optional(found->second);
    }

    // Calls whose text begins with `prefix`.
    QStringList callsStartingWith(const QString& prefix) const
    {
        QStringList result;
        for (const QString& call : calls) {
            if (call.startsWith(prefix)) {
                result.append(call);
            }
        }
        return result;
    }

    std::deque<CaptureAnswer> captureAnswers;
    std::vector<CompanionScreenCapture> defaultCaptures;
    QStringList calls;
    QSet<QString> watchReasons;
    std::map<int, AccessibilityTreeResolver::ElementMark> marks;
    std::function<std::optional<RunningApplication>(const QString&)> runningApplicationProvider;
    std::function<int(ProcessId)> onScreenWindowsProvider;
    QSet<QString> flaggedApps;
    std::optional<QString> failureExplanation;
    std::optional<QString> jevNoneFitsExplanation;
    std::function<std::optional<ScreenPointInspector::Inspection>(Point)> inspectAnswer;
    std::function<std::optional<ScreenPointInspector::Inspection>(Point)> localInspectAnswer;
    // Frames by element key.
    std::map<std::uint64_t, Rect> frames;

private:
    Clock& m_clock;
};

// A capture of a display for the runner: `label` names it.
inline CompanionScreenCapture screenCapture(const QString& label, Rect displayFrame, bool isCursorScreen)
{
    CompanionScreenCapture capture;
    capture.label = label;
    capture.isCursorScreen = isCursorScreen;
    capture.displayFrame = displayFrame;
    capture.displayWidthInPoints = static_cast<std::int64_t>(displayFrame.width());
    capture.displayHeightInPoints = static_cast<std::int64_t>(displayFrame.height());
    capture.screenshotWidthInPixels = capture.displayWidthInPoints * 2;
    capture.screenshotHeightInPixels = capture.displayHeightInPoints * 2;
    return capture;
}

inline WorkflowStep makeStep(StepType type, std::optional<QString> label = std::nullopt, QString hint = {})
{
    WorkflowStep step;
    step.id = QStringLiteral("step_1");
    step.type = type;
    step.label = std::move(label);
    step.hint = std::move(hint);
    return step;
}

inline WorkflowPlan makePlan(std::vector<WorkflowStep> steps, std::optional<QString> app = std::nullopt,
                             QString goal = QStringLiteral("Do the thing"))
{
    WorkflowPlan plan;
    plan.goal = std::move(goal);
    plan.app = std::move(app);
    plan.steps = std::move(steps);
    return plan;
}

// A runner on a small desktop: one 1440 × 900 display, Diruzu itself, and
// Notes in front with a window. The executor is the real one over the
// desktop; perception is scripted and captures one display by default.
class RunnerTest : public ::testing::Test {
protected:
    static constexpr double kScreenHeight = 900;

    RunnerTest() : RunnerTest(QString()) {}

    // With a scenario (a file under tests/fixtures/desktops/) the desktop is
    // that one instead.
    explicit RunnerTest(const QString& scenario)
        : desktopOwner(makeDesktop(scenario, clock)), mac(*desktopOwner), desktop(mac.control())
    {
        if (scenario.isEmpty()) {
            buildDesktop();
        }
        perception.defaultCaptures = {screenCapture(QStringLiteral("Screen 1"), Rect(0, 0, 1440, kScreenHeight), true)};

        RazovaActionDriver::Environment driverEnvironment;
        driverEnvironment.driver = DriverEnvironment{mac.services(), &clock};
        driverEnvironment.settings = &settings;
        driverEnvironment.notificationCenter = &notificationCenter;
        executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driverEnvironment), events);
        makeRunner(executor.get());
    }

    static std::unique_ptr<vd::VirtualMac> makeDesktop(const QString& scenario, ManualClock& clock)
    {
        if (scenario.isEmpty()) {
            return std::make_unique<vd::VirtualMac>(clock);
        }
        auto loaded = vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/") + scenario, clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        return std::move(loaded.desktop);
    }

    void buildDesktop()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, kScreenHeight);
        display.name = QStringLiteral("Built-in Display");
        desktop.addDisplay(display);
        desktop.setMainScreen(1);

        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        self.activationPolicy = ActivationPolicy::accessory;
        self.isSelf = true;
        desktop.addApp(self);

        vd::VirtualApp notes;
        notes.name = QStringLiteral("Notes");
        notes.bundleIdentifier = QStringLiteral("com.apple.Notes");
        notes.bundlePath = QStringLiteral("/Applications/Notes.app");
        notesPid = desktop.addApp(notes);
        vd::VirtualWindow window;
        window.pid = notesPid;
        window.title = QStringLiteral("Notes");
        window.boundsTopLeft = Rect(200, 150, 600, 400);
        notesWindow = desktop.addWindow(window);
        desktop.setFrontmostApp(notesPid);
    }

    void makeRunner(ActionExecutor* actingExecutor)
    {
        runner.reset();
        WorkflowRunner::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac.services();
        environment.executor = actingExecutor;
        environment.recorder = &events;
        environment.perception = &perception;
        runner = std::make_unique<WorkflowRunner>(environment);
        runner->setRidiruzarEnabledProvider([this] { return ridiruzar; });
    }

    std::optional<WorkflowRunner::OperationToken> start(WorkflowPlan plan, bool withPointHandler = true)
    {
        WorkflowRunner::PointHandler handler;
        if (withPointHandler) {
            handler = [this](const ElementResolver::Resolution& resolution) { pointed.push_back(resolution); };
        }
        return runner->start(std::move(plan), std::move(handler), std::nullopt);
    }

    // An installed app that opens after `launchSeconds`.
    void install(const QString& name, const QString& bundleIdentifier, double launchSeconds = 0,
                 const QStringList& schemes = {})
    {
        vd::InstalledApp installed;
        installed.path = QStringLiteral("/Applications/%1.app").arg(name);
        installed.bundleIdentifier = bundleIdentifier;
        installed.infoDictionary[QStringLiteral("CFBundleName")] = name;
        installed.infoDictionary[QStringLiteral("CFBundleIdentifier")] = bundleIdentifier;
        installed.urlSchemes = schemes;
        installed.launch.launchSeconds = launchSeconds;
        desktop.addInstalledApp(installed);
    }

    // A running app with no window (not in front).
    ProcessId addWindowlessApp(const QString& name, const QString& bundleIdentifier,
                               ActivationPolicy policy = ActivationPolicy::regular)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        app.bundlePath = QStringLiteral("/Applications/%1.app").arg(name);
        app.activationPolicy = policy;
        return desktop.addApp(app);
    }

    // Running apps and on-screen windows answered from the desktop, as the
    // tree resolver and the window list would.
    void answerAppsFromDesktop()
    {
        AccessibilityTreeResolver::Environment environment;
        environment.driver = DriverEnvironment{mac.services(), &clock};
        environment.ownBundleIdentifier = desktop.selfApp()->bundleIdentifier;
        treeResolver = std::make_unique<AccessibilityTreeResolver>(environment);
        perception.runningApplicationProvider = [this](const QString& hint) {
            return treeResolver->runningApplication(hint);
        };
        perception.onScreenWindowsProvider = [this](ProcessId pid) {
            const auto list = mac.services().windowServer->copyWindowListInfo(
                windowlist::optionOnScreenOnly | windowlist::excludeDesktopElements, 0);
            int count = 0;
            for (const WindowListEntry& entry : list.value_or(std::vector<WindowListEntry>{})) {
                const auto number = [&entry](const QString& key) -> double {
                    const auto found = entry.find(key);
                    return found == entry.end() ? 0 : found->second.toNumber().value_or(0);
                };
                const auto bounds = entry.find(windowlist::kBounds);
                const PropertyValue* width =
                    bounds == entry.end() ? nullptr : bounds->second.member(windowlist::kBoundsWidth);
                const PropertyValue* height =
                    bounds == entry.end() ? nullptr : bounds->second.member(windowlist::kBoundsHeight);
                if (static_cast<ProcessId>(number(windowlist::kOwnerPID)) == pid && number(windowlist::kLayer) == 0
                    && width && height && width->toNumber().value_or(0) >= 100
                    && height->toNumber().value_or(0) >= 100) {
                    ++count;
                }
            }
            return count;
        };
    }

    // Lets time pass in steps of 10 ms, running what falls due.
    void runFor(Nanoseconds duration)
    {
        pumpEvents();
        for (Nanoseconds passed{}; passed < duration; passed += std::chrono::milliseconds(10)) {
            advanceClock(clock, std::chrono::milliseconds(10));
        }
        pumpEvents();
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktopOwner;
    vd::VirtualMac& mac;
    vd::VirtualDesktopControl& desktop;
    InMemorySettingsStore settings;
    NotificationCenter notificationCenter;
    console::Capture console;
    RecordedEvents events;
    ScriptedWorkflowPerception perception{clock};
    std::unique_ptr<ActionExecutor> executor;
    bool ridiruzar = false;
    std::vector<ElementResolver::Resolution> pointed;
    std::unique_ptr<AccessibilityTreeResolver> treeResolver;
    ProcessId notesPid = 0;
    WindowId notesWindow = 0;
    // Declared last: destroyed first, while what it uses still exists.
    std::unique_ptr<WorkflowRunner> runner;
};

}  // namespace diruzu::testing
