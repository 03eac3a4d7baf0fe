#pragma once

// A textual fingerprint of what one application shows to accessibility: its
// window count, the focused element with its value, selection and frame, the
// focused window, and a bounded sample of that window's tree. Comparing one
// taken before an action with one taken after tells whether the action
// changed the application's accessible state.
//
// Capture is synchronous on the caller's thread and shares no state.

#include "core/Clock.h"
#include "platform/AccessibilityService.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu {

struct AccessibilityStateSnapshot {
    ProcessId processIdentifier = 0;
    // "windows=", "focus=", "selection=", "at=" and "window=" lines.
    QString focusSignature;
    // One "role|title|value" line per sampled element, depth first from the
    // focused window; empty without one.
    QString contentSignature;
    // False when the sample stopped at its time, line or depth limit.
    bool wasAllContentSampled = true;

    static constexpr int maximumTreeLines = 600;
    static constexpr int maximumTreeDepth = 14;
    static constexpr Nanoseconds sampleDuration = std::chrono::milliseconds(300);
    static constexpr double messagingTimeoutSeconds = 0.15;

    // None without accessibility trust, for a process identifier below 1, or
    // when the application does not answer for its windows.
    static std::optional<AccessibilityStateSnapshot> capture(AccessibilityService& accessibility, const Clock& clock,
                                                             ProcessId processIdentifier);
    // True when something changed, false when nothing did and both samples
    // were whole, none when it cannot be told (a snapshot missing, two
    // processes, or equal signatures with a sample cut short).
    static std::optional<bool> didChange(const std::optional<AccessibilityStateSnapshot>& before,
                                         const std::optional<AccessibilityStateSnapshot>& after);

    // The tree sampler: appends the element's line and samples its children
    // until 600 lines, depth 14 or the deadline; clears `isComplete` when it
    // stops early.
    static void sampleContent(AccessibilityService& accessibility, const Clock& clock, const AXElement& element,
                              int depth, QStringList& treeLines, MonotonicTime deadline, bool& isComplete);
    // One request; every value none when it fails or answers the wrong
    // count, and an error value (a missing attribute) none.
    static std::vector<std::optional<AXValue>> multipleAttributeValues(AccessibilityService& accessibility,
                                                                       const AXElement& element,
                                                                       const QStringList& attributes);
    // A text cut to `limit` characters as "<first limit>#<length>"; a number
    // as its decimal text (a Boolean 1 or 0); anything else empty.
    static QString valueText(const std::optional<AXValue>& value, int limit);
    // "role|subrole|title|description|value".
    static QString elementSummary(AccessibilityService& accessibility, const AXElement& element, int valueLimit);
    // "location+length", or empty.
    static QString rangeText(AccessibilityService& accessibility, const QString& attribute, const AXElement& element);
    // "x,y,widthxheight" truncated to integers; empty when the position or
    // size is missing, non-finite or beyond the integer range.
    static QString frameText(AccessibilityService& accessibility, const AXElement& element);
};

}  // namespace diruzu
