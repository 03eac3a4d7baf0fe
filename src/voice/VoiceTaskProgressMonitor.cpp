#include "voice/VoiceTaskProgressMonitor.h"

#include "core/Text.h"

#include <algorithm>
#include <bit>

namespace diruzu {

namespace {

using text::quoted;

// The first index of the last `window` entries of a list of `size`.
std::size_t tailStart(std::size_t size, std::int64_t window)
{
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(window, 0));
    return size > length ? size - length : 0;
}

}  // namespace

bool VoiceTaskProgressMonitor::isSameScreen(std::uint64_t a, std::uint64_t b) const
{
    return std::popcount(a ^ b) <= sameScreenHammingDistance;
}

VoiceTaskProgressMonitor::Verdict VoiceTaskProgressMonitor::blockedMessage(const QString& signature)
{
    if (!blockedSignatures.contains(signature)) {
        consecutiveBlockedSubmissionCount = 0;
        return Verdict::proceed();
    }
    ++consecutiveBlockedSubmissionCount;
    if (consecutiveBlockedSubmissionCount >= blockedSubmissionStopLimit) {
        return Verdict::stop(QStringLiteral("it kept choosing an action that does not change the screen"));
    }
    return Verdict::redirect(quoted(signature)
                             + QStringLiteral(" is blocked: it already ran without changing the screen. Choose a "
                                              "different element, a keyboard route, or ask the user."));
}

std::optional<std::int64_t> VoiceTaskProgressMonitor::distinctScreenCount(std::int64_t window) const
{
    if (window < 0 || recentScreenHashes.size() < static_cast<std::size_t>(window)) {
        return std::nullopt;
    }
    const std::size_t start = tailStart(recentScreenHashes.size(), window);
    const auto productive = std::count(recentScreenProductivity.begin() + static_cast<std::ptrdiff_t>(start),
                                       recentScreenProductivity.end(), true);
    if (productive > lowDiversityProductiveActionLimit) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> kept;
    for (std::size_t i = start; i < recentScreenHashes.size(); ++i) {
        const std::uint64_t hash = recentScreenHashes[i];
        const bool isKnown =
            std::any_of(kept.begin(), kept.end(), [&](std::uint64_t other) { return isSameScreen(hash, other); });
        if (!isKnown) {
            kept.push_back(hash);
        }
    }
    return static_cast<std::int64_t>(kept.size());
}

VoiceTaskProgressMonitor::Verdict VoiceTaskProgressMonitor::record(const ActionReport& report)
{
    ++actionCount;
    consecutiveBlockedSubmissionCount = 0;
    consecutiveFailedActionCount = report.didComplete ? 0 : consecutiveFailedActionCount + 1;
    consecutiveScrollCount = report.isScroll ? consecutiveScrollCount + 1 : 0;

    if (report.isObserve) {
        if (consecutiveFailedActionCount >= failedActionStopLimit) {
            return Verdict::stop(QString::number(failedActionStopLimit) + QStringLiteral(" actions in a row failed"));
        }
        return Verdict::proceed();
    }

    if (report.isScroll) {
        consecutiveIdenticalActionsWithoutAppChange = 0;
    } else if (report.didAccessibilityStateChange == false) {
        consecutiveIdenticalActionsWithoutAppChange =
            signatureOfLastRecordedAction == report.signature ? consecutiveIdenticalActionsWithoutAppChange + 1 : 1;
    } else {
        consecutiveIdenticalActionsWithoutAppChange = 0;
    }
    const std::int64_t identicalCount = consecutiveIdenticalActionsWithoutAppChange;

    const std::size_t signatureStart = tailStart(recentSignatures.size(), screenRecurrenceWindow);
    const bool wasSeenRecently = std::find(recentSignatures.begin() + static_cast<std::ptrdiff_t>(signatureStart),
                                           recentSignatures.end(), report.signature)
        != recentSignatures.end();
    signatureOfLastRecordedAction = report.signature;
    recentSignatures.push_back(report.signature);

    std::int64_t recurrenceCount = 0;
    if (report.screenHash) {
        const bool isProductive =
            report.didScreenChange == true && (!wasSeenRecently || report.didAccessibilityStateChange == true);
        if (!isProductive) {
            const std::size_t hashStart = tailStart(recentScreenHashes.size(), screenRecurrenceWindow);
            recurrenceCount = std::count_if(recentScreenHashes.begin() + static_cast<std::ptrdiff_t>(hashStart),
                                            recentScreenHashes.end(),
                                            [&](std::uint64_t hash) { return isSameScreen(hash, *report.screenHash); });
        }
        recentScreenHashes.push_back(*report.screenHash);
        recentScreenProductivity.push_back(isProductive);
    }

    const std::optional<std::int64_t> stopDiversity = distinctScreenCount(screenDiversityStopWindow);
    const std::optional<std::int64_t> hintDiversity = distinctScreenCount(screenDiversityRedirectWindow);

    if (report.didScreenChange == true) {
        consecutiveNoVisibleChangeCount = 0;
    } else if (report.didComplete && report.didScreenChange == false) {
        ++consecutiveNoVisibleChangeCount;
        ++noChangeCountBySignature[report.signature];
    }

    if (consecutiveFailedActionCount >= failedActionStopLimit) {
        return Verdict::stop(QString::number(failedActionStopLimit) + QStringLiteral(" actions in a row failed"));
    }
    if (consecutiveNoVisibleChangeCount >= noChangeStopLimit) {
        return Verdict::stop(QString::number(noChangeStopLimit)
                             + QStringLiteral(" actions in a row changed nothing on screen"));
    }
    if (consecutiveScrollCount >= scrollStopLimit) {
        return Verdict::stop(QStringLiteral("it scrolled ") + QString::number(scrollStopLimit)
                             + QStringLiteral(" times without finding the target"));
    }
    if (identicalCount >= identicalActionWithoutAppChangeStopLimit) {
        return Verdict::stop(QStringLiteral("the same action ran ") + QString::number(identicalCount)
                             + QStringLiteral(" times in a row and the app never reacted"));
    }
    if (recurrenceCount >= screenRecurrenceStopLimit && hasRedirectedForScreenRecurrence) {
        return Verdict::stop(QStringLiteral("it kept returning to the same screen"));
    }
    if (stopDiversity && *stopDiversity <= lowDiversityScreenCount) {
        return Verdict::stop(QStringLiteral("it kept switching between the same ") + QString::number(*stopDiversity)
                             + QStringLiteral(" screens"));
    }

    if (noChangeCountBySignature.value(report.signature, 0) >= noChangeBlacklistLimit) {
        blockedSignatures.insert(report.signature);
        return Verdict::redirect(
            quoted(report.signature) + QStringLiteral(" ran ") + QString::number(noChangeBlacklistLimit)
            + QStringLiteral(" times without changing the screen and is now blocked. Use a different element or a "
                             "keyboard shortcut. If the page may still be loading, submit an observe step to wait "
                             "and look again."));
    }
    if (identicalCount == identicalActionWithoutAppChangeRedirectLimit) {
        return Verdict::redirect(quoted(report.signature) + QStringLiteral(" has now run ")
                                 + QString::number(identicalCount)
                                 + QStringLiteral(" times in a row and nothing in the app changed; only the picture "
                                                  "moved (a video or an animation may be playing). Choose a "
                                                  "different element or route, or ask the user."));
    }
    if (consecutiveScrollCount >= scrollRedirectLimit && !hasRedirectedForScrolling) {
        hasRedirectedForScrolling = true;
        return Verdict::redirect(QStringLiteral("You have scrolled ") + QString::number(consecutiveScrollCount)
                                 + QStringLiteral(" times. If the target is still not visible, use the app's search "
                                                  "or Command+F, or ask the user where it is."));
    }
    if (recurrenceCount >= screenRecurrenceRedirectLimit && !hasRedirectedForScreenRecurrence) {
        hasRedirectedForScreenRecurrence = true;
        return Verdict::redirect(QStringLiteral("The screen has come back to the same state ")
                                 + QString::number(recurrenceCount)
                                 + QStringLiteral(" times. Change strategy: a different menu or route, a keyboard "
                                                  "shortcut, or ask the user."));
    }
    if (hintDiversity && *hintDiversity <= lowDiversityScreenCount && !hasRedirectedForLowScreenDiversity) {
        hasRedirectedForLowScreenDiversity = true;
        return Verdict::redirect(QStringLiteral("The last ") + QString::number(screenDiversityRedirectWindow)
                                 + QStringLiteral(" actions only moved between ") + QString::number(*hintDiversity)
                                 + QStringLiteral(" screens. You are going in circles: take a different route "
                                                  "toward the goal or ask the user."));
    }
    return Verdict::proceed();
}

}  // namespace diruzu
