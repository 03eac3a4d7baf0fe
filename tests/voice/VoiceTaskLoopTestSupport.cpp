#include "VoiceTaskLoopTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace diruzu::testing {

namespace {

// The closures' coroutines take the world by pointer: no capturing lambda
// is a coroutine.
Task<std::optional<CompanionScreenCapture>> scriptedScreenshot(ScriptedWorld* world)
{
    world->screenshotRequests.push_back(world->clock.now());
    if (world->screenshotDelay > Nanoseconds::zero()) {
        co_await world->clock.sleepFor(world->screenshotDelay);
    }
    co_return world->screenshot;
}

Task<std::optional<QString>> scriptedMarks(ScriptedWorld* world)
{
    world->marksRequests.push_back(world->clock.now());
    if (world->marksDelay > Nanoseconds::zero()) {
        co_await world->clock.sleepFor(world->marksDelay);
    }
    co_return world->marksText;
}

Task<std::optional<QString>> scriptedAdvice(ScriptedWorld* world)
{
    world->adviceRequests.push_back(world->clock.now());
    if (world->adviceDelay > Nanoseconds::zero()) {
        co_await world->clock.sleepFor(world->adviceDelay);
    }
    co_return world->advice;
}

Task<std::optional<CompanionScreenCapture>> scriptedFreshCapture(ScriptedWorld* world)
{
    co_await world->clock.sleepFor(10ms);
    if (world->freshCaptures.empty()) {
        co_return std::nullopt;
    }
    std::optional<CompanionScreenCapture> fresh = world->freshCaptures.front();
    if (world->freshCaptures.size() > 1) {
        world->freshCaptures.erase(world->freshCaptures.begin());
    }
    co_return fresh;
}

template <typename T>
T nextInTurn(std::vector<T>& list)
{
    if (list.empty()) {
        return T();
    }
    T value(list.front());
    if (list.size() > 1) {
        list.erase(list.begin());
    }
    return value;
}

Task<std::optional<CompanionScreenCapture>> scriptedComparisonCapture(ScriptedWorld* world)
{
    world->comparisonRequests.push_back(world->clock.now());
    co_await world->clock.sleepFor(world->comparisonDelay);
    if (world->switchIdentityAtCapture != 0 && world->comparisonRequests.size() == world->switchIdentityAtCapture) {
        world->pageIdentities = {world->identityAfterSwitch};
    }
    co_return nextInTurn(world->comparisonCaptures);
}

Task<std::optional<QString>> scriptedPageIdentity(ScriptedWorld* world)
{
    world->pageIdentityRequests.push_back(world->clock.now());
    co_await world->clock.sleepFor(5ms);
    if (world->pageIdentities.empty()) {
        co_return std::nullopt;
    }
    QString identity = world->pageIdentities.front().value_or(QString());
    const bool isNone = !world->pageIdentities.front();
    if (world->pageIdentities.size() > 1) {
        world->pageIdentities.erase(world->pageIdentities.begin());
    }
    if (isNone) {
        co_return std::nullopt;
    }
    co_return identity;
}

// GCC 12 at -O1 takes the optional moved into the coroutine's promise for
// possibly uninitialised (a false alarm on the coroutine frame's copy).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Task<std::optional<AccessibilityStateSnapshot>> scriptedSnapshot(ScriptedWorld* world)
{
    co_return nextInTurn(world->snapshots);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Task<ForegroundContentLoadWaiter::Result> scriptedLoadWait(ScriptedWorld* world, LoadWait wait)
{
    wait.at = world->clock.now();
    world->loadWaits.push_back(std::move(wait));
    if (world->loadDelay > Nanoseconds::zero()) {
        co_await world->clock.sleepFor(world->loadDelay);
    }
    if (world->loadResults.empty()) {
        co_return ForegroundContentLoadWaiter::Result{true, QString()};
    }
    co_return nextInTurn(world->loadResults);
}

Task<QString> scriptedScreenText(ScriptedWorld* world)
{
    ++world->screenTextReads;
    if (world->screenTextDelay > Nanoseconds::zero()) {
        co_await world->clock.sleepFor(world->screenTextDelay);
    }
    co_return world->screenText;
}

Task<void> scriptedReconnect(ScriptedWorld* world)
{
    co_await world->clock.sleepFor(world->reconnectDuration);
    ++world->reconnectsCompleted;
}

}  // namespace

QByteArray picture(QSize size, const std::vector<QRect>& changed)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(60, 60, 60));
    QPainter painter(&image);
    for (const QRect& rect : changed) {
        painter.fillRect(rect, QColor(220, 220, 220));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

WorkflowStep stepOf(WorkflowStep::StepType type, std::optional<QString> label, std::optional<QString> value)
{
    WorkflowStep step;
    step.type = type;
    step.label = std::move(label);
    step.value = std::move(value);
    return step;
}

CompanionScreenCapture capture(QByteArray bytes, QSize size, const char* label)
{
    CompanionScreenCapture made;
    made.imageData = std::move(bytes);
    made.label = QString::fromUtf8(label);
    made.screenshotWidthInPixels = size.width();
    made.screenshotHeightInPixels = size.height();
    return made;
}

VoiceTaskLoop::Dependencies ScriptedWorld::dependencies()
{
    VoiceTaskLoop::Dependencies d;
    d.sendClientTurn = [this](QString text) {
        turns.push_back(SentTurn{std::move(text), std::nullopt, false, clock.now()});
    };
    d.sendClientTurnWithFrame = [this](QString text, std::optional<CompanionScreenCapture> frame) {
        turns.push_back(SentTurn{std::move(text), std::move(frame), true, clock.now()});
    };
    d.sendScreenshot = [this] { return scriptedScreenshot(this); };
    d.setOfMarksTextIfChanged = [this] { return scriptedMarks(this); };
    d.nextStepAdvice = [this] { return scriptedAdvice(this); };
    d.captureScreenWithoutSending = [this] { return scriptedFreshCapture(this); };
    d.sendCapturedScreenshot = [this](std::optional<CompanionScreenCapture> capture) {
        capturedScreenshotsSent.push_back(capture);
        return capturedScreenshotAnswer;
    };
    d.lastFrameSentToGemini = [this] { return lastFrameSent; };
    d.latestCapture = [this] { return latest; };
    d.screenHash = [this](const CompanionScreenCapture& capture) -> std::optional<std::uint64_t> {
        const auto found = hashes.find(capture.imageData);
        if (found == hashes.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    d.reconnectAfterModelStall = [this] {
        ++reconnectsStarted;
        sessionTasks.spawn(scriptedReconnect, this);
    };
    d.captureScreenForComparison = [this] { return scriptedComparisonCapture(this); };
    d.webPageIdentity = [this](std::optional<QString>) { return scriptedPageIdentity(this); };
    d.accessibilityStateSnapshot = [this](std::optional<QString>) { return scriptedSnapshot(this); };
    d.waitForContentToLoad = [this](std::optional<QString> application, bool quiet, double timeout,
                                    std::optional<QString> host) {
        return scriptedLoadWait(this, LoadWait{std::move(application), quiet, timeout, std::move(host), {}});
    };
    d.currentApplicationName = [this] { return currentApplication; };
    d.lastClickedElementDescription = [this] { return clickedElement; };
    d.didLastClickTargetChange = [this] { return clickTargetChanged; };
    d.typedTextIsInFocusedField = [this](std::optional<QString>, QString) { return typedTextInField; };
    d.focusPointAfterAction = [this](const WorkflowStep&, const std::optional<CompanionScreenCapture>&) {
        return focusPoint;
    };
    d.stepNotes = [this] { return notes; };
    d.deliversStepResultsAsOrderedTurns = [this] { return orderedResults; };
    d.sendResultTurnAfterToolResponse = [this](QString text, std::optional<CompanionScreenCapture> frame) {
        resultTurns.push_back(SentTurn{std::move(text), std::move(frame), true, clock.now()});
    };
    d.readScreenTextForVerification = [this] { return scriptedScreenText(this); };
    d.userRequestText = [this] { return userRequest; };
    d.modelSilenceAllowanceSeconds = [this] { return allowanceSeconds; };
    d.taskStarted = [this] { ++taskStartedCount; };
    d.statusChanged = [this](std::optional<QString> status) { statuses.push_back(std::move(status)); };
    d.finished = [this](VoiceTaskLoop::Outcome outcome) { outcomes.push_back(std::move(outcome)); };
    return d;
}

}  // namespace diruzu::testing
