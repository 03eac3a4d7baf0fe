#pragma once

// The point inspector tells what lies under a global point: the labelled
// accessibility element there, or what the local perception cache saw.

#include "core/Geometry.h"
#include "platform/AccessibilityService.h"

#include <QString>

#include <optional>

namespace diruzu {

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
};

}  // namespace diruzu
