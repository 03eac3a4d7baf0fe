// One spoken task carried by the voice task loop from its first step to its
// end on a virtual desktop: the shared workflow runner over the
// application's own perception performs each step, the loop waits, judges
// and reports, and a real day file of the event log receives what the loop,
// the runner and the executor record. The closures the coordinator hands
// the loop are built here over the same services: captures, the content
// load waiter, page identities, accessibility snapshots and the screen text
// as the marks of the app in use.
//
// The task: bring the browser forward, follow a link to the messages page,
// type "hello" into the message field and send it with Return, then finish
// quoting the sent text.

#include "app/ApplicationPerception.h"

#include "DayFileSupport.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "actions/TypedTextMask.h"
#include "companion/ModelContextTexts.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "engine/WorkflowSettlement.h"
#include "perception/AccessibilityStateSnapshot.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/ForegroundContentLoadWaiter.h"
#include "perception/ScreenChangeMetrics.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "voice/VoiceStepSignature.h"
#include "voice/VoiceTaskLoop.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using namespace std::chrono_literals;
namespace vd = platform::virtualdesktop;
using Capture = VoiceTaskLoop::Capture;

const QString kGoal = QStringLiteral("Send a greeting");

class VoiceTaskEndToEndTest : public ::testing::Test {
protected:
    explicit VoiceTaskEndToEndTest(
        const QString& scenario = QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/message-page.json"))
    {
        auto loaded = vd::loadDesktopScenario(scenario, clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        mac = std::move(loaded.desktop);

        PipelineLogStore* log = dayFile.store.get();

        RazovaActionDriver::Environment driving;
        driving.driver = DriverEnvironment{mac->services(), &clock};
        driving.settings = &settings;
        driving.notificationCenter = &notificationCenter;
        executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driving), *log);

        ApplicationPerception::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac->services();
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        environment.executor = executor.get();
        environment.recorder = log;
        environment.notificationCenter = &notificationCenter;
        perception = std::make_unique<ApplicationPerception>(std::move(environment));
        perception->workflowRunner().setRidiruzarEnabledProvider([] { return true; });

        loadWaiter = std::make_unique<ForegroundContentLoadWaiter>(
            ForegroundContentLoadWaiter::Environment{DriverEnvironment{mac->services(), &clock}, &webAreas});
        AccessibilityTreeResolver::Environment resolving;
        resolving.driver = DriverEnvironment{mac->services(), &clock};
        resolving.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        treeResolver = std::make_unique<AccessibilityTreeResolver>(std::move(resolving));

        loop = std::make_unique<VoiceTaskLoop>(VoiceTaskContinuation::empty(), dependencies(),
                                               VoiceTaskLoop::Environment{&clock, log});
        pumpEvents();
    }

    // ---- the application's side of the loop's closures

    std::optional<RunningApplication> application(const std::optional<QString>& name) const
    {
        Workspace& workspace = *mac->services().workspace;
        if (name) {
            for (const RunningApplication& running : workspace.runningApplications()) {
                if (running.localizedName == name && !running.isTerminated) {
                    return running;
                }
            }
        }
        std::optional<RunningApplication> frontmost = workspace.frontmostApplication();
        if (frontmost && frontmost->bundleIdentifier == QStringLiteral("ai.corvane.diruzu")) {
            return std::nullopt;
        }
        return frontmost;
    }

    std::optional<QString> frontmostName() const
    {
        const std::optional<RunningApplication> frontmost = application(std::nullopt);
        return frontmost ? frontmost->localizedName : std::nullopt;
    }

    static Task<Capture> cursorScreen(VoiceTaskEndToEndTest* test)
    {
        std::vector<CompanionScreenCapture> screens;
        try {
            screens = co_await test->perception->capturer().captureAllScreens();
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
        for (const CompanionScreenCapture& screen : screens) {
            if (screen.isCursorScreen) {
                co_return screen;
            }
        }
        co_return std::nullopt;
    }

    static Task<Capture> sendScreenshot(VoiceTaskEndToEndTest* test)
    {
        Capture sent = co_await cursorScreen(test);
        if (sent) {
            test->lastSent = sent;
        }
        co_return sent;
    }

    static Task<Capture> comparisonCapture(VoiceTaskEndToEndTest* test)
    {
        try {
            co_return co_await test->perception->capturer().captureCursorScreenForComparison();
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    }

    static Task<ForegroundContentLoadWaiter::Result> waitForLoad(VoiceTaskEndToEndTest* test,
                                                                 std::optional<QString> name, bool settlesOnFirstQuiet,
                                                                 double timeoutSeconds,
                                                                 std::optional<QString> expectedHost)
    {
        co_return co_await test->loadWaiter->waitForForegroundContent(test->application(name), settlesOnFirstQuiet,
                                                                      expectedHost, timeoutSeconds);
    }

    static Task<std::optional<QString>> pageIdentity(VoiceTaskEndToEndTest* test, std::optional<QString> name)
    {
        const std::optional<RunningApplication> running = test->application(name);
        if (!running || running->pid < 1) {
            co_return std::nullopt;
        }
        co_return test->loadWaiter->currentPageSignature(running->pid);
    }

    static Task<std::optional<AccessibilityStateSnapshot>> snapshot(VoiceTaskEndToEndTest* test,
                                                                    std::optional<QString> name)
    {
        const std::optional<RunningApplication> running = test->application(name);
        if (!running) {
            co_return std::nullopt;
        }
        co_return AccessibilityStateSnapshot::capture(*test->mac->services().accessibility, test->clock, running->pid);
    }

    static Task<QString> screenText(VoiceTaskEndToEndTest* test)
    {
        const auto marks = test->treeResolver->collectMarks(test->frontmostName(), 200);
        co_return marks ? AccessibilityTreeResolver::marksSummary(*marks) : QString();
    }

    static Task<DiruzuEngineWorkflowOutcome> execute(VoiceTaskEndToEndTest* test, WorkflowPlan plan)
    {
        WorkflowRunner& runner = test->perception->workflowRunner();
        runner.start(
            plan, [](const ElementResolver::Resolution&) {}, std::nullopt);
        co_return co_await waitForWorkflowSettlement(&runner, &test->clock);
    }

    VoiceTaskLoop::Dependencies dependencies()
    {
        VoiceTaskLoop::Dependencies made;
        made.sendClientTurn = [this](QString text) { turns.append(text); };
        made.sendClientTurnWithFrame = [this](QString text, Capture) { turns.append(text); };
        made.sendScreenshot = [this] { return sendScreenshot(this); };
        made.sendCapturedScreenshot = [this](Capture capture) {
            if (capture) {
                lastSent = capture;
            }
            return capture;
        };
        made.latestCapture = [this] { return lastSent; };
        made.lastFrameSentToGemini = [this] { return lastSent; };
        made.captureScreenWithoutSending = [this] { return cursorScreen(this); };
        made.captureScreenForComparison = [this] { return comparisonCapture(this); };
        made.lastClickedElementDescription = [this] {
            return perception->workflowRunner().lastClickedElementDescription();
        };
        // Where the runner last acted, in the capture's pixels.
        made.focusPointAfterAction = [this](const WorkflowStep&, const Capture& capture) -> std::optional<Point> {
            const std::optional<Point>& acted = perception->workflowRunner().lastResolvedGlobalScreenPoint();
            if (!capture || !acted) {
                return std::nullopt;
            }
            return screenshotPixelPoint(*capture, *acted);
        };
        made.screenHash = [](const CompanionScreenCapture& capture) {
            return screenshotDifferenceHash(QImage::fromData(capture.imageData));
        };
        made.waitForContentToLoad = [this](std::optional<QString> name, bool quiet, double timeout,
                                           std::optional<QString> host) {
            return waitForLoad(this, std::move(name), quiet, timeout, std::move(host));
        };
        made.webPageIdentity = [this](std::optional<QString> name) { return pageIdentity(this, std::move(name)); };
        made.readScreenTextForVerification = [this] { return screenText(this); };
        made.accessibilityStateSnapshot = [this](std::optional<QString> name) {
            return snapshot(this, std::move(name));
        };
        made.currentApplicationName = [this] { return frontmostName(); };
        made.finished = [this](VoiceTaskLoop::Outcome outcome) { outcomes.push_back(std::move(outcome)); };
        return made;
    }

    // ---- driving the loop as the session's tool calls would

    // Screenshots are encoded on a worker thread: each step of the clock
    // first gives the work already due a moment of real time to come back.
    template <typename T>
    T runToEnd(Task<T>& task)
    {
        for (Nanoseconds passed{}; !pumpUntil([&task] { return task.isDone(); }, 5ms) && passed < 120s;
             passed += 10ms) {
            advanceClock(clock, 10ms);
        }
        EXPECT_TRUE(task.isDone());
        return task.isDone() ? task.result() : T{};
    }

    json::Json submit(WorkflowStep step, const QString& app)
    {
        step.id = WorkflowStep::makeID(WorkflowStep::rawValue(step.type));
        const WorkflowPlan plan{kGoal, app, {step}, std::nullopt};
        auto task = loop->handleSubmittedStep(kGoal, app, step, voiceStepSignature(step), voiceStepDescription(step),
                                              false, false, [this, plan] { return execute(this, plan); });
        return runToEnd(task);
    }

    static WorkflowStep step(WorkflowStep::StepType type, QString label, std::optional<QString> value = std::nullopt)
    {
        WorkflowStep made;
        made.type = type;
        made.label = std::move(label);
        made.value = std::move(value);
        return made;
    }

    std::vector<json::Json> dayFileEvents(const QString& category)
    {
        std::vector<json::Json> events;
        for (const QByteArray& line : dayFile.text().split('\n')) {
            if (line.trimmed().isEmpty()) {
                continue;
            }
            json::Json event = json::Json::parse(line.toStdString());
            if (event.value("category", std::string()) == category.toStdString()) {
                events.push_back(std::move(event));
            }
        }
        return events;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    NotificationCenter notificationCenter;
    DayFile dayFile{clock, settings};
    console::Capture console;
    std::unique_ptr<ActionExecutor> executor;
    std::unique_ptr<ApplicationPerception> perception;
    ForegroundContentLoadWaiter::WebAreaCache webAreas{clock};
    std::unique_ptr<ForegroundContentLoadWaiter> loadWaiter;
    std::unique_ptr<AccessibilityTreeResolver> treeResolver;
    Capture lastSent;
    QStringList turns;
    std::vector<VoiceTaskLoop::Outcome> outcomes;
    // Last: it holds closures over everything above.
    std::unique_ptr<VoiceTaskLoop> loop;
};

TEST_F(VoiceTaskEndToEndTest, FollowsALinkSendsAMessageAndFinishesOnTheSentText)
{
    const json::Json opened = submit(step(WorkflowStep::StepType::openApp, QStringLiteral("Chromium")), "Chromium");
    EXPECT_EQ(opened.value("ok", false), true) << opened.dump();
    EXPECT_EQ(frontmostName(), QStringLiteral("Chromium"));

    const json::Json followed = submit(step(WorkflowStep::StepType::click, QStringLiteral("Messages")), "Chromium");
    EXPECT_EQ(followed.value("ok", false), true) << followed.dump();
    EXPECT_EQ(mac->control().app(300)->currentUrl, QStringLiteral("https://chat.example.com/messages"));
    EXPECT_TRUE(console.contains(QStringLiteral("[VoiceTaskLoop] the page moved to a new address")));

    const json::Json typed =
        submit(step(WorkflowStep::StepType::type, QStringLiteral("Message"), QStringLiteral("hello")), "Chromium");
    EXPECT_EQ(typed.value("ok", false), true) << typed.dump();
    EXPECT_EQ(
        mac->control().elementById(QStringLiteral("message-field"))->attributes.at(QStringLiteral("AXValue")).text(),
        QStringLiteral("hello"));

    const json::Json sent = submit(step(WorkflowStep::StepType::pressKey, QStringLiteral("Return")), "Chromium");
    EXPECT_EQ(sent.value("ok", false), true) << sent.dump();
    EXPECT_EQ(
        mac->control().elementById(QStringLiteral("sent-message"))->attributes.at(QStringLiteral("AXValue")).text(),
        QStringLiteral("hello"))
        << "the page shows the message sent";
    EXPECT_EQ(
        mac->control().elementById(QStringLiteral("message-field"))->attributes.at(QStringLiteral("AXValue")).text(),
        QString());

    const QString evidence = QStringLiteral("The conversation now shows the message \"hello\".");
    auto finishing = loop->handleFinishTask(QStringLiteral("Sent the greeting."), evidence);
    const json::Json finished = runToEnd(finishing);
    EXPECT_EQ(finished.value("ok", false), true) << finished.dump();
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes.front(), VoiceTaskLoop::Outcome::completed(QStringLiteral("Sent the greeting.")));

    // The day file: the task's start, four results and its end.
    const std::vector<json::Json> events = dayFileEvents(QStringLiteral("voice_task"));
    std::vector<std::string> names;
    for (const json::Json& event : events) {
        names.push_back(event.value("name", std::string()));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"request_started", "action_result", "action_result", "action_result",
                                        "action_result", "finished"}));
    ASSERT_EQ(events.size(), 6U);
    for (std::size_t step = 2; step <= 4; ++step) {
        EXPECT_EQ(events[step]["metadata"].value("screen_changed", std::string()), "true") << events[step].dump();
    }
    EXPECT_EQ(events.back()["metadata"].value("steps", std::string()), "4");
    EXPECT_EQ(events.back()["metadata"].value("evidence", std::string()), evidence.toStdString());

    // The typed text: masked in the type step's result and on the console;
    // in the whole day file only the model's own evidence quotes it.
    const json::Json& typeResult = events[3];
    EXPECT_EQ(typeResult.value("status", std::string()), "ok");
    const QString typeMessage = QString::fromStdString(typeResult.value("message", std::string()));
    EXPECT_TRUE(typeMessage.contains(maskedTypedText(QStringLiteral("hello")))) << typeMessage.toStdString();
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("hello"))) << line.toStdString();
    }
    for (const QByteArray& line : dayFile.text().split('\n')) {
        if (line.contains("hello")) {
            const json::Json event = json::Json::parse(line.toStdString());
            EXPECT_EQ(event.value("name", std::string()), "finished") << line.toStdString();
            EXPECT_EQ(QByteArray::fromStdString(event["metadata"].value("evidence", std::string())).count("hello"),
                      line.count("hello"))
                << "only in the evidence: " << line.toStdString();
        }
    }
}

// The everyday desktop as the application starts on it.
class DefaultDesktopVoiceTaskTest : public VoiceTaskEndToEndTest {
protected:
    DefaultDesktopVoiceTaskTest()
        : VoiceTaskEndToEndTest(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json"))
    {
    }
};

// TextEdit's document window used to show three accessible nodes, so the
// load waiter took it for a splash screen: every type step there waited the
// whole 4 s and its answer told the model the app was still loading.
TEST_F(DefaultDesktopVoiceTaskTest, ATypeStepIntoTextEditAnswersWithoutTheLoadWait)
{
    const MonotonicTime before = clock.now();
    const json::Json typed =
        submit(step(WorkflowStep::StepType::type, QStringLiteral("Document"), QStringLiteral(" Best, Alex")),
               QStringLiteral("TextEdit"));
    const Nanoseconds took = clock.now() - before;
    EXPECT_EQ(typed.value("ok", false), true) << typed.dump();
    // The whole step, waits and captures included, ends well inside the
    // 4 s the load waiter would have spent on a splash screen.
    EXPECT_LT(took, 4s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(typed.dump().find("still looked like it was loading"), std::string::npos) << typed.dump();
    EXPECT_TRUE(console.contains(QStringLiteral("[LoadWait] TextEdit loaded after")));
    EXPECT_FALSE(console.contains(QStringLiteral("[LoadWait] TextEdit still loading")));
    EXPECT_TRUE(mac->control()
                    .elementById(QStringLiteral("textedit-text"))
                    ->attributes.at(QStringLiteral("AXValue"))
                    .text()
                    .value_or(QString())
                    .contains(QStringLiteral(" Best, Alex")));
}

}  // namespace
}  // namespace diruzu::testing
