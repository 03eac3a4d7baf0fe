#include "VoiceTaskLoopTestSupport.h"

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

Task<void> scriptedReconnect(ScriptedWorld* world)
{
    co_await world->clock.sleepFor(world->reconnectDuration);
    ++world->reconnectsCompleted;
}

}  // namespace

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
    d.userRequestText = [this] { return userRequest; };
    d.modelSilenceAllowanceSeconds = [this] { return allowanceSeconds; };
    d.taskStarted = [this] { ++taskStartedCount; };
    d.statusChanged = [this](std::optional<QString> status) { statuses.push_back(std::move(status)); };
    d.finished = [this](VoiceTaskLoop::Outcome outcome) { outcomes.push_back(std::move(outcome)); };
    return d;
}

}  // namespace diruzu::testing
