#pragma once

// The agent cursor's drawing, in overlay points (origin at the overlay's
// top-left, y down): an optional highlighted rectangle, a soft glow, and an
// arrow filled with the style's gradient and outlined in white, or the
// style's image in its place.

#include "RazovaDriverCore/AgentCursorRenderer.h"

class QPainter;

namespace diruzu {

class AgentCursorView {
public:
    AgentCursorView() = delete;

    // One frame: the focus rectangle, then the cursor.
    static void draw(QPainter& painter, const AgentCursorRenderer& renderer);
    // A rounded rectangle (radius 4) in the glow colour: filled at 0.08,
    // stroked at 0.9 (width 2) and at 0.3 (width 8). Nothing without one.
    static void drawFocusRect(QPainter& painter, const AgentCursorRenderer& renderer);
    // Nothing while the cursor is parked off screen (x ≤ −100).
    static void drawCursor(QPainter& painter, const AgentCursorRenderer& renderer);
};

}  // namespace diruzu
