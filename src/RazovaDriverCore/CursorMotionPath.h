#pragma once

// A second way to move the agent cursor: one cubic Bézier curve from start
// to end, bent sideways into an arc, with descriptors of its playback (a
// paced position animation along the curve and a spring for the cursor's
// rotation) that a drawing layer can play. Nothing in the driver flies the
// cursor along it; the per-frame planner has its own paths.

#include "RazovaDriverCore/RazovaDriverConfig.h"

#include "core/Geometry.h"

#include <QPainterPath>
#include <QString>

namespace diruzu {

struct CubicBezier {
    Point start;
    Point control1;
    Point control2;
    Point end;
    friend bool operator==(const CubicBezier&, const CubicBezier&) = default;

    Point point(double t) const;
    // The direction of the curve's derivative at t, radians.
    double tangentAngle(double t) const;
    // Moves to `start`, one cubic to `end`.
    QPainterPath path() const;
};

// A keyframe animation of "position" along a curve.
struct CursorPositionAnimation {
    QString keyPath;
    QPainterPath path;
    double durationSeconds = 0;
    // "paced": constant speed along the curve.
    QString calculationMode;
    // No automatic rotation along the path.
    bool rotatesAlongPath = false;
    QString timingFunction;
};

// A damped spring of "transform.rotation.z".
struct CursorRotationAnimation {
    QString keyPath;
    double fromValue = 0;
    double toValue = 0;
    double mass = 0;
    double stiffness = 0;
    double damping = 0;
    double initialVelocity = 0;
    // The spring's settling duration: the time until its envelope (the
    // slower of its decaying modes) falls below 0.1 % of where it started.
    double durationSeconds = 0;
};

class CursorMotionPath {
public:
    // The configuration's five motion numbers. `startHandle`, `endHandle`:
    // the control points' distances from their ends along the chord, as
    // fractions of it; `arcSize`: the sideways bulge as a fraction of the
    // chord's length; `arcFlow`: shifts the bulge along the chord (+1 toward
    // the end, −1 the start); `spring`: the rotation spring's damping is
    // max(spring, 0.3) × 20.
    using Options = AgentCursorConfig::Motion;

    CursorMotionPath(Point start, Point end, Options options);

    const CubicBezier& bezier() const { return m_bezier; }
    const Options& options() const { return m_options; }

    CursorPositionAnimation positionAnimation(double durationSeconds) const;
    CursorRotationAnimation rotationAnimation(double startAngle, double endAngle) const;

    // The time until a damped spring's envelope falls below 0.1 %.
    static double settlingDuration(double mass, double stiffness, double damping);

private:
    CubicBezier m_bezier;
    Options m_options;
};

}  // namespace diruzu
