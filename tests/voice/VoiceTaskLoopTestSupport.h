#pragma once

// A scripted world for the voice task loop: every closure records what the
// loop did with it, and the asynchronous ones answer after a scripted delay
// on the manual clock.

#include "voice/VoiceTaskLoop.h"

#include "RecordedEvents.h"
#include "TaskTestSupport.h"

#include "core/Console.h"

#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

namespace diruzu::testing {

// A picture of `size` with the given rectangles painted over a plain
// background, as PNG bytes (lossless, so only the painted parts differ).
QByteArray picture(QSize size, const std::vector<QRect>& changed = {});
CompanionScreenCapture capture(QByteArray bytes, QSize size, const char* label = "Display 1");

WorkflowStep stepOf(WorkflowStep::StepType type, std::optional<QString> label = std::nullopt,
                    std::optional<QString> value = std::nullopt);

struct LoadWait {
    std::optional<QString> application;
    bool settlesOnFirstQuiet = false;
    double timeoutSeconds = 0;
    std::optional<QString> expectedHost;
    MonotonicTime at{};
};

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

    // The step path's inputs. Lists are answered in turn, the last one again
    // once the list is used up; an empty list answers nothing.
    std::vector<std::optional<CompanionScreenCapture>> comparisonCaptures;
    Nanoseconds comparisonDelay = 10ms;
    std::vector<MonotonicTime> comparisonRequests;
    std::vector<std::optional<QString>> pageIdentities;
    // When the capture of that number is answered, the page identity
    // becomes `identityAfterSwitch` (0: never).
    std::size_t switchIdentityAtCapture = 0;
    std::optional<QString> identityAfterSwitch;
    std::vector<MonotonicTime> pageIdentityRequests;
    std::vector<std::optional<AccessibilityStateSnapshot>> snapshots;
    std::vector<LoadWait> loadWaits;
    std::vector<ForegroundContentLoadWaiter::Result> loadResults;  // in turn
    Nanoseconds loadDelay{};
    std::optional<QString> currentApplication;
    std::optional<QString> clickedElement;
    std::optional<bool> clickTargetChanged;
    std::optional<bool> typedTextInField;
    std::optional<Point> focusPoint;
    QStringList notes;
    bool orderedResults = false;
    std::vector<SentTurn> resultTurns;
    QString screenText;
    Nanoseconds screenTextDelay{};
    int screenTextReads = 0;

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
