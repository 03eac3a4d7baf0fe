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
#include "core/Text.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "workflow/ClickDetector.h"
#include "workflow/RunnerWaits.h"
#include "workflow/WorkflowRunner.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        Nanoseconds hold = stabilityHold;
        if (!stabilityHolds.empty()) {
            hold = stabilityHolds.front();
            stabilityHolds.pop_front();
        }
        if (hold > Nanoseconds::zero()) {
            co_await m_clock.pauseFor(hold);
        }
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
        if (frameProvider) {
            return frameProvider(element);
        }
        const auto found = frames.find(element.elementKey());
        return found == frames.end() ? std::nullopt : std::optional(found->second);
    }

    // ---- grounding: each call logged with its label; answers from the
    // queues below when they hold one (given after a hold no cancellation
    // ends), else from the functions (none when unset).
    struct ResolutionAnswer {
        std::optional<ElementResolver::Resolution> resolution;
        Nanoseconds hold{};
    };
    struct ResolveCall {
        QString label;
        std::optional<Point> hintPointInPixels;
        bool hasCapture = false;
        std::optional<QString> appName;
        bool hasOwnPoint = false;
        bool requiresTextField = false;
        bool hasJevNoneFitsExplanation = false;
    };
    Task<std::optional<ElementResolver::Resolution>> resolve(QString label, std::optional<Point> hintPointInPixels,
                                                             std::optional<CompanionScreenCapture> capture,
                                                             std::optional<QString> appName, std::optional<Point>,
                                                             bool hasOwnPoint, bool requiresTextField,
                                                             bool hasJevNoneFitsExplanation) override
    {
        calls.append(QStringLiteral("resolve ") + label + QStringLiteral(" on ")
                     + (capture ? capture->label : QStringLiteral("none")) + (hintPointInPixels ? " with point" : ""));
        resolveCalls.push_back({label, hintPointInPixels, capture.has_value(), appName, hasOwnPoint, requiresTextField,
                                hasJevNoneFitsExplanation});
        if (!resolveAnswers.empty()) {
            const ResolutionAnswer answer = next(resolveAnswers, {});
            co_await hold(answer.hold);
            co_return answer.resolution;
        }
        co_await hold(resolveHold);
        co_return resolver ? resolver(label) : std::nullopt;
    }
    Task<std::optional<ElementResolver::Resolution>>
    resolveWithArbitration(QString label, JevTargetArbitration::StepContext, std::optional<Point>,
                           std::optional<CompanionScreenCapture>, std::optional<QString>,
                           bool limitsToTextInputRoles) override
    {
        calls.append(QStringLiteral("resolveWithArbitration %1 %2").arg(label).arg(limitsToTextInputRoles));
        std::optional<ElementResolver::Resolution> answer;
        if (!arbitrationAnswers.empty()) {
            const ResolutionAnswer queued = next(arbitrationAnswers, {});
            co_await hold(queued.hold);
            answer = queued.resolution;
        } else if (arbiter) {
            answer = arbiter(label);
        }
        if (!answer && arbitrationNoneFits) {
            jevNoneFitsExplanation = arbitrationNoneFits;
        }
        co_return answer;
    }
    std::optional<JevTargetArbitration::StepContext> stepContext(std::optional<WorkflowStep>,
                                                                 std::optional<WorkflowPlan>, QString label) override
    {
        calls.append(QStringLiteral("stepContext ") + label);
        return stepContextAnswer;
    }
    std::optional<ElementResolver::Resolution>
    resolveExactLocalTarget(std::optional<QString>, std::optional<std::int64_t>, QString label) override
    {
        calls.append(QStringLiteral("resolveExactLocalTarget ") + label);
        return exactLocalTarget;
    }
    // Without a queued answer or a poller, a poll finds nothing after its
    // whole timeout when `pollsRunToTimeout`, else at once.
    Task<std::optional<ElementResolver::Resolution>> pollAccessibilityTree(QString label,
                                                                           std::optional<QString> appName,
                                                                           double timeoutSeconds,
                                                                           double pollIntervalSeconds) override
    {
        calls.append(QStringLiteral("pollAccessibilityTree %1 %2 %3 %4")
                         .arg(label, appName.value_or(QStringLiteral("?")))
                         .arg(timeoutSeconds)
                         .arg(pollIntervalSeconds));
        if (!pollAnswers.empty() || !treePoller) {
            const Nanoseconds wholeTimeout =
                pollsRunToTimeout ? secondsToNanoseconds(timeoutSeconds) : Nanoseconds::zero();
            const ResolutionAnswer answer = next(pollAnswers, {std::nullopt, wholeTimeout});
            co_await hold(answer.hold);
            co_return answer.resolution;
        }
        co_return treePoller(label);
    }
    // The conversion the resolver makes (clamped pixels to global points).
    ElementResolver::Resolution rawLLMResolution(Point pointInPixels, QString label,
                                                 CompanionScreenCapture capture) override
    {
        calls.append(QStringLiteral("rawLLMResolution ") + label);
        const auto width = static_cast<double>(std::max<std::int64_t>(capture.screenshotWidthInPixels, 1));
        const auto height = static_cast<double>(std::max<std::int64_t>(capture.screenshotHeightInPixels, 1));
        const double x = std::clamp(pointInPixels.x, 0.0, width);
        const double y = std::clamp(pointInPixels.y, 0.0, height);
        ElementResolver::Resolution resolution;
        resolution.globalScreenPoint = {capture.displayFrame.minX()
                                            + x * static_cast<double>(capture.displayWidthInPoints) / width,
                                        capture.displayFrame.minY() + static_cast<double>(capture.displayHeightInPoints)
                                            - y * static_cast<double>(capture.displayHeightInPoints) / height};
        resolution.displayFrame = capture.displayFrame;
        resolution.label = label;
        resolution.source = ElementResolver::ResolutionSource::llmRawCoordinates;
        return resolution;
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
    // Frames by element key, unless `frameProvider` answers.
    std::map<std::uint64_t, Rect> frames;
    std::function<std::optional<Rect>(const AXElement&)> frameProvider;
    Nanoseconds stabilityHold{};
    std::deque<Nanoseconds> stabilityHolds;
    std::vector<ResolveCall> resolveCalls;
    Nanoseconds resolveHold{};
    std::deque<ResolutionAnswer> resolveAnswers;
    std::function<std::optional<ElementResolver::Resolution>(const QString&)> resolver;
    std::optional<JevTargetArbitration::StepContext> stepContextAnswer;
    std::deque<ResolutionAnswer> arbitrationAnswers;
    std::function<std::optional<ElementResolver::Resolution>(const QString&)> arbiter;
    // Left by an arbitration that finds nothing.
    std::optional<QString> arbitrationNoneFits;
    std::optional<ElementResolver::Resolution> exactLocalTarget;
    std::deque<ResolutionAnswer> pollAnswers;
    std::function<std::optional<ElementResolver::Resolution>(const QString&)> treePoller;
    bool pollsRunToTimeout = true;

private:
    static ResolutionAnswer next(std::deque<ResolutionAnswer>& answers, ResolutionAnswer fallback)
    {
        if (answers.empty()) {
            return fallback;
        }
        ResolutionAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    Task<void> hold(Nanoseconds duration)
    {
        if (duration > Nanoseconds::zero()) {
            co_await m_clock.pauseFor(duration);
        }
    }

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
        // What setting the desktop up announced (the front app's
        // activation) is heard before any plan starts.
        pumpEvents();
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

    // The runner's events go to `recorder`, or to `events` when none is given.
    void makeRunner(ActionExecutor* actingExecutor, EventRecorder* recorder = nullptr)
    {
        runner.reset();
        WorkflowRunner::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac.services();
        environment.executor = actingExecutor;
        environment.recorder = recorder ? recorder : &events;
        environment.perception = &perception;
        environment.clickDetector = &clickDetector;
        environment.notificationCenter = &notificationCenter;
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
    ClickDetector clickDetector{*mac.services().eventTaps, *mac.services().displays, clock};
    // Declared last: destroyed first, while what it uses still exists.
    std::unique_ptr<WorkflowRunner> runner;
};

}  // namespace diruzu::testing
