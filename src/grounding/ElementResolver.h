#pragma once

// The element resolver turns a step's label, mark or point into the point on
// screen where the step acts. Its answer is a `Resolution`: where to act, on
// which display, what was matched and by which source. Every point and
// rectangle of a resolution is in global AppKit points (origin at the
// primary display's bottom-left corner, y up).

#include "core/Geometry.h"
#include "platform/AccessibilityService.h"

#include <QString>

#include <optional>

namespace diruzu {

class ElementResolver {
public:
    enum class ResolutionSource {
        accessibilityTree,
        browserDOMCoordinates,
        nativeDetectorCache,
        localPerceptionCache,
        llmRawCoordinates,
    };
    // The case name ("accessibilityTree"), as console lines write a source.
    static QString caseName(ResolutionSource source);

    struct Resolution {
        Point globalScreenPoint;
        // The display the point belongs to.
        Rect displayFrame;
        QString label;
        ResolutionSource source = ResolutionSource::accessibilityTree;
        std::optional<Rect> globalScreenRect;
        std::optional<QString> matchedTitle;
        std::optional<QString> matchedRole;
        std::optional<AXElement> accessibilityElement;
        std::optional<QString> jevVerdictSummary;
        std::optional<QString> labelMatchText;

        friend bool operator==(const Resolution&, const Resolution&) = default;
    };
};

}  // namespace diruzu
