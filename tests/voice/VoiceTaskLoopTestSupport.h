#pragma once

// A scripted world for the voice task loop: every closure records what the
// loop did with it, and the asynchronous ones answer after a scripted delay
// on the manual clock.

#include "voice/VoiceTaskLoop.h"

#include "RecordedEvents.h"
#include "TaskTestSupport.h"

#include "core/Console.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace diruzu::testing {

struct SentTurn {
    QString text;
    std::optional<CompanionScreenCapture> frame;
    bool hasFrameArgument = false;
    MonotonicTime at{};
};

class ScriptedWorld {
public:
    ManualClock clock;
    RecordedEvents recorder;
    console::Capture console;

    // What the loop did.
    std::vector<SentTurn> turns;
    std::vector<std::optional<QString>> statuses;
    std::vector<VoiceTaskLoop::Outcome> outcomes;
    int taskStartedCount = 0;
    int reconnectsStarted = 0;
    int reconnectsCompleted = 0;
    std::vector<MonotonicTime> screenshotRequests;
    std::vector<MonotonicTime> marksRequests;
    std::vector<MonotonicTime> adviceRequests;
    std::vector<std::optional<CompanionScreenCapture>> capturedScreenshotsSent;

    // The script.
    double allowanceSeconds = 15.0;
    Nanoseconds screenshotDelay{};
    Nanoseconds marksDelay{};
    Nanoseconds adviceDelay{};
    Nanoseconds reconnectDuration = 5s;
    std::optional<CompanionScreenCapture> screenshot;
    std::optional<QString> marksText;
    std::optional<QString> advice;
    std::optional<QString> userRequest;
    // The stale-frame inputs.
    std::vector<std::optional<CompanionScreenCapture>> freshCaptures;  // answered in turn
    std::optional<CompanionScreenCapture> lastFrameSent;
    std::optional<CompanionScreenCapture> latest;
    std::map<QByteArray, std::uint64_t> hashes;  // by picture bytes
    std::optional<CompanionScreenCapture> capturedScreenshotAnswer;

    // The session's own tasks (the stall reconnection lives there).
    TaskScope sessionTasks;

    VoiceTaskLoop::Dependencies dependencies();
    std::unique_ptr<VoiceTaskLoop> makeLoop(VoiceTaskContinuation continuation = VoiceTaskContinuation::empty())
    {
        return std::make_unique<VoiceTaskLoop>(std::move(continuation), dependencies(),
                                               VoiceTaskLoop::Environment{&clock, &recorder});
    }

    void advance(Nanoseconds duration) { advanceClock(clock, duration); }
    QStringList turnTexts() const
    {
        QStringList texts;
        for (const SentTurn& turn : turns) {
            texts.append(turn.text);
        }
        return texts;
    }
};

}  // namespace diruzu::testing
