#pragma once

// A virtual desktop with TextEdit in front and one window, the real executor
// and the real workflow runner over perception whose answers are ready at
// once: what the runner and engine benchmarks measure on.

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/Clock.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "workflow/WorkflowRunner.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace diruzu::benchsupport {

namespace vd = diruzu::platform::virtualdesktop;

class CountingRecorder final : public EventRecorder {
public:
    void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                const EventMetadata&) override
    {
        ++count;
    }
    std::int64_t count = 0;
};

// Perception with answers ready at once: one capture, apps by name.
class ReadyPerception final : public WorkflowPerception {
public:
    explicit ReadyPerception(Workspace& workspace) : m_workspace(workspace)
    {
        CompanionScreenCapture capture;
        capture.label = QStringLiteral("Screen 1");
        capture.isCursorScreen = true;
        capture.displayFrame = Rect(0, 0, 1440, 900);
        m_captures.push_back(capture);
    }
    Task<std::vector<CompanionScreenCapture>> captureAllScreens() override { co_return m_captures; }
    void beginWatching(QString) override {}
    void endWatching(QString) override {}
    Task<void> waitUntilStable(double) override { co_return; }
    std::optional<AccessibilityTreeResolver::ElementMark> mark(int) override { return std::nullopt; }
    std::optional<RunningApplication> runningApplication(QString appHint) override
    {
        for (auto& application : m_workspace.runningApplications()) {
            if (application.localizedName == appHint) {
                return application;
            }
        }
        return std::nullopt;
    }
    bool isFlaggedAsHavingNoAXTree(QString) override { return false; }
    int onScreenWindows(ProcessId) override { return 1; }
    std::optional<QString> lastResolutionFailureExplanation() override { return std::nullopt; }
    std::optional<QString> lastJevNoneFitsExplanation() override { return std::nullopt; }
    void clearLastJevNoneFitsExplanation() override {}
    std::optional<ScreenPointInspector::Inspection> inspect(Point) override { return std::nullopt; }
    std::optional<ScreenPointInspector::Inspection> inspectLocalPerception(Point) override { return std::nullopt; }
    std::optional<Rect> frame(AXElement) override { return std::nullopt; }
    Task<std::optional<ElementResolver::Resolution>> resolve(QString label, std::optional<Point>,
                                                             std::optional<CompanionScreenCapture>,
                                                             std::optional<QString>, std::optional<Point>, bool, bool,
                                                             bool) override
    {
        co_return fieldResolver ? fieldResolver(label) : std::nullopt;
    }
    Task<std::optional<ElementResolver::Resolution>> resolveWithArbitration(QString, JevTargetArbitration::StepContext,
                                                                            std::optional<Point>,
                                                                            std::optional<CompanionScreenCapture>,
                                                                            std::optional<QString>, bool) override
    {
        co_return std::nullopt;
    }
    std::optional<JevTargetArbitration::StepContext> stepContext(std::optional<WorkflowStep>,
                                                                 std::optional<WorkflowPlan>, QString) override
    {
        return std::nullopt;
    }
    std::optional<ElementResolver::Resolution> resolveExactLocalTarget(std::optional<QString>,
                                                                       std::optional<std::int64_t>, QString) override
    {
        return std::nullopt;
    }
    Task<std::optional<ElementResolver::Resolution>> pollAccessibilityTree(QString, std::optional<QString>, double,
                                                                           double) override
    {
        co_return std::nullopt;
    }
    ElementResolver::Resolution rawLLMResolution(Point, QString label, CompanionScreenCapture capture) override
    {
        ElementResolver::Resolution resolution;
        resolution.displayFrame = capture.displayFrame;
        resolution.label = label;
        resolution.source = ElementResolver::ResolutionSource::llmRawCoordinates;
        return resolution;
    }

    // The type step's field, when a benchmark has one.
    std::function<std::optional<ElementResolver::Resolution>(const QString&)> fieldResolver;

private:
    Workspace& m_workspace;
    std::vector<CompanionScreenCapture> m_captures;
};

struct KeyWorld {
    KeyWorld() : mac(clock), desktop(mac.control()), perception(*mac.services().workspace)
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        desktop.addDisplay(display);
        desktop.setMainScreen(1);
        vd::VirtualApp self;
        self.name = QStringLiteral("Diruzu");
        self.bundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        self.isSelf = true;
        desktop.addApp(self);
        vd::VirtualApp editor;
        editor.name = QStringLiteral("TextEdit");
        editor.bundleIdentifier = QStringLiteral("com.apple.TextEdit");
        pid = desktop.addApp(editor);
        vd::VirtualWindow window;
        window.pid = pid;
        window.boundsTopLeft = Rect(100, 100, 800, 600);
        desktop.addWindow(window);
        desktop.setFrontmostApp(pid);

        RazovaActionDriver::Environment environment;
        environment.driver = DriverEnvironment{mac.services(), &clock};
        executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(environment), recorder);
        WorkflowRunner::Environment runnerEnvironment;
        runnerEnvironment.clock = &clock;
        runnerEnvironment.desktop = mac.services();
        runnerEnvironment.executor = executor.get();
        runnerEnvironment.recorder = &recorder;
        runnerEnvironment.perception = &perception;
        runner = std::make_unique<WorkflowRunner>(runnerEnvironment);
        runner->setRidiruzarEnabledProvider([] { return true; });
    }

    // Runs the event loop and the clock until `done` holds.
    template <typename Done>
    void drive(const Done& done)
    {
        while (!done()) {
            QCoreApplication::processEvents();
            if (!done()) {
                clock.advance(std::chrono::milliseconds(1));
            }
        }
    }

    // Runs the event loop, then jumps straight to the next timer, so waits
    // on the clock cost no CPU.
    template <typename Done>
    void driveToDeadlines(const Done& done)
    {
        while (!done()) {
            QCoreApplication::processEvents();
            if (!done()) {
                const auto next = clock.nextDeadline();
                clock.advance(next && *next > clock.now() ? *next - clock.now() : std::chrono::milliseconds(1));
            }
        }
    }

    ManualClock clock;
    vd::VirtualMac mac;
    vd::VirtualDesktopControl& desktop;
    ReadyPerception perception;
    CountingRecorder recorder;
    ProcessId pid = 0;
    std::unique_ptr<ActionExecutor> executor;
    std::unique_ptr<WorkflowRunner> runner;
};

}  // namespace diruzu::benchsupport
