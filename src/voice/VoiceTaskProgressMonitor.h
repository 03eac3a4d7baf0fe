#pragma once

// Keeps a spoken task from going in circles. Before a step runs the loop asks
// whether its signature is blocked; after it ran the loop reports what it
// did. The monitor counts failures, steps that changed nothing, scrolling,
// screens that keep coming back or do not vary, and identical actions the app
// never reacts to, and answers proceed, redirect (a sentence for the model)
// or stop (a clause completing "Diruzu stopped this task because …").
//
// A plain value without dependencies. The history only grows during a task,
// but every rule reads only its last few entries, so a step costs the same at
// step 10 as at step 100,000.

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

struct VoiceTaskProgressMonitor {
    struct ActionReport {
        QString signature;
        bool isScroll = false;
        // Observe and wait-for-state steps.
        bool isObserve = false;
        // The workflow outcome was "completed".
        bool didComplete = false;
        std::optional<bool> didScreenChange;
        // The hash of the screenshot sent after the step.
        std::optional<std::uint64_t> screenHash;
        std::optional<bool> didAccessibilityStateChange;
    };

    struct Verdict {
        enum class Kind { proceed, redirect, stop };
        Kind kind = Kind::proceed;
        // The redirect's message or the stop's reason.
        QString text;

        static Verdict proceed() { return {}; }
        static Verdict redirect(QString message) { return {Kind::redirect, std::move(message)}; }
        static Verdict stop(QString reason) { return {Kind::stop, std::move(reason)}; }
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // Limits.
    std::int64_t failedActionStopLimit = 3;
    std::int64_t noChangeBlacklistLimit = 2;
    std::int64_t noChangeStopLimit = 4;
    std::int64_t scrollRedirectLimit = 6;
    std::int64_t scrollStopLimit = 10;
    std::int64_t screenRecurrenceWindow = 8;
    std::int64_t screenRecurrenceRedirectLimit = 3;
    std::int64_t screenRecurrenceStopLimit = 5;
    std::int64_t screenDiversityRedirectWindow = 6;
    std::int64_t screenDiversityStopWindow = 10;
    std::int64_t lowDiversityScreenCount = 2;
    std::int64_t lowDiversityProductiveActionLimit = 2;
    std::int64_t identicalActionWithoutAppChangeRedirectLimit = 4;
    std::int64_t identicalActionWithoutAppChangeStopLimit = 10;
    std::int64_t blockedSubmissionStopLimit = 3;
    std::int64_t sameScreenHammingDistance = 5;

    // Counters and history.
    std::int64_t actionCount = 0;
    std::int64_t consecutiveFailedActionCount = 0;
    std::int64_t consecutiveNoVisibleChangeCount = 0;
    std::int64_t consecutiveScrollCount = 0;
    std::int64_t consecutiveBlockedSubmissionCount = 0;
    QHash<QString, std::int64_t> noChangeCountBySignature;
    QSet<QString> blockedSignatures;
    std::vector<std::uint64_t> recentScreenHashes;
    std::vector<bool> recentScreenProductivity;
    std::vector<QString> recentSignatures;
    std::int64_t consecutiveIdenticalActionsWithoutAppChange = 0;
    std::optional<QString> signatureOfLastRecordedAction;
    bool hasRedirectedForScrolling = false;
    bool hasRedirectedForScreenRecurrence = false;
    bool hasRedirectedForLowScreenDiversity = false;

    static VoiceTaskProgressMonitor defaults() { return {}; }

    // Asked before a step runs.
    Verdict blockedMessage(const QString& signature);
    // Called once for every step that ran.
    Verdict record(const ActionReport& report);
    // The number of distinct screens among the last `window` hashes; none
    // with fewer hashes, or when more than the productive limit of those
    // steps were productive.
    std::optional<std::int64_t> distinctScreenCount(std::int64_t window) const;

    bool isSameScreen(std::uint64_t a, std::uint64_t b) const;
};

}  // namespace diruzu
