#pragma once

// The point inspector tells what lies under a global point: the labelled
// accessibility element there, or what the local perception cache saw.
//
// Coordinates: points and frames given and returned are global AppKit points
// (origin at the primary display's bottom-left corner, y up). The
// accessibility API works top-left (origin at the primary display's top-left
// corner, y down); the two differ by one flip about the primary display's
// height, whatever display the point lies on.
//
// Synchronous, on the main thread. Setting the system-wide messaging timeout
// (0.2 s) sets the default of every element of the process.

#include "core/Geometry.h"
#include "platform/AccessibilityService.h"
#include "platform/Displays.h"

#include <QSet>
#include <QString>

#include <optional>

namespace diruzu {

class LocalPerceptionTargetCache;

// The point in the other vertical space (bottom-left ⇄ top-left): y flipped
// about the primary display's height (the display at the origin, else the
// main screen). Without any screen the point comes back unchanged.
Point flipScreenPointY(Point point, Displays& displays);

class ScreenPointInspector {
public:
    struct Inspection {
        QString label;
        // Global AppKit points.
        std::optional<Rect> frame;
        // "accessibility" or "local perception".
        QString source;
        std::optional<QString> role;
        std::optional<AXElement> element;
        int levelsClimbedToLabel = 0;

        friend bool operator==(const Inspection&, const Inspection&) = default;
    };

    struct Environment {
        AccessibilityService* accessibility = nullptr;
        Displays* displays = nullptr;
        // The fallback's targets; null gives no fallback.
        const LocalPerceptionTargetCache* localPerceptionCache = nullptr;
    };

    static constexpr double messagingTimeoutSeconds = 0.2;
    // Parents climbed at most, looking for a label.
    static constexpr int maximumLevelsClimbed = 3;
    // A label longer than this (in characters) is skipped.
    static constexpr int maximumLabelLength = 200;
    static constexpr int localPerceptionTargetLimit = 160;
    static inline const QString accessibilitySource = QStringLiteral("accessibility");
    static inline const QString localPerceptionSource = QStringLiteral("local perception");

    // Roles at which the climb gives up: a point on the background of a
    // window, list or scroll area names no control.
    static const QSet<QString>& containerRoles();

    explicit ScreenPointInspector(Environment environment);

    // The nearest labelled element at the point, climbing at most three
    // parents (which lend their label only when interactive).
    std::optional<Inspection> inspect(Point pointBottomLeft) const;
    // The smallest fresh cached target holding the point.
    std::optional<Inspection> inspectLocalPerception(Point pointBottomLeft) const;
    // The element's frame in global AppKit points; nothing when its position
    // or size cannot be read or there is no screen.
    std::optional<Rect> frame(const AXElement& element) const;
    // Title, description, value and placeholder (trimmed, non-empty, at most
    // 200 characters, repeats dropped) joined by " · ".
    std::optional<QString> label(const AXElement& element) const;

private:
    AccessibilityService& accessibility() const { return *m_environment.accessibility; }

    Environment m_environment;
};

}  // namespace diruzu
