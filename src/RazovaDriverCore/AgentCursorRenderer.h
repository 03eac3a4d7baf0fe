#pragma once

// The agent cursor's state and motion engine: its pose (a reference point
// and a heading), a planned path to a target pose (a curvature-bounded
// Dubins path of three segments, or a straight line when the distance is
// tiny or no Dubins word fits), a speed profile along it, and a damped
// landing spring that overshoots and settles. The drawing calls `step` once
// per frame; the controller plans flights and waits for arrivals.
//
// Coordinates are overlay points (origin at the overlay's top-left, y
// down); angles are radians from +x toward +y. The arrow's tip lies 14
// points from `position` in direction `heading` + π, the direction of
// travel. Times given to `step` are seconds since 1 January 2001.
//
// Main thread only.

#include "RazovaDriverCore/AgentCursorStyle.h"

#include "core/Geometry.h"
#include "core/Task.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace diruzu {

struct DubinsPlannedPath {
    enum class Kind { dubins, linear };
    Kind kind = Kind::linear;
    // Arc length, points.
    double length = 0;
    // The heading the cursor takes on arrival.
    double endVisualHeading = 0;
    // The requested point plus the click offset.
    Point targetPoint;
    double x0 = 0;
    double y0 = 0;
    // Start travel direction.
    double th0 = 0;
    double R = 0;
    // Segment lengths divided by `R`; 0 for a linear path.
    double seg1 = 0;
    double seg2 = 0;
    double seg3 = 0;
    // "L", "S", "R"; empty for a linear path.
    std::vector<QString> types;
    double x1 = 0;
    double y1 = 0;
    double th1 = 0;

    struct Sample {
        double x = 0;
        double y = 0;
        // Travel direction.
        double heading = 0;
    };
    Sample sample(double arcLength) const;
    Sample sampleLinear(double arcLength) const;
    Sample sampleDubins(double arcLength) const;
};

// One Dubins word's segments (arc angles in radians for turns, the straight
// part's length over R), in the renderer's word order.
struct DubinsWord {
    std::vector<QString> letters;
    double t = 0;
    double p = 0;
    double q = 0;
};

// The six words LSL, RSR, LSR, RSL, RLR, LRL for a chord of `d` turn radii
// and start and end directions `alpha`, `beta` relative to the chord; an
// infeasible word is absent.
std::vector<std::optional<DubinsWord>> dubinsWords(double d, double alpha, double beta);

class AgentCursorRenderer : public QObject {
    Q_OBJECT

public:
    enum class Easing { linear, smoothstep, smootherstep, cubic, quint };
    // "linear", … ; nothing for any other text.
    static std::optional<Easing> easingFromName(const QString& name);
    // The fraction of the way from the minimum speed to the peak at u.
    static double speedProfile(Easing easing, double u);

    struct Trip {
        double peak = 0;
        double minStart = 0;
        double minEnd = 0;
        Easing easing = Easing::smootherstep;
    };
    struct Spring {
        double ox = 0;
        double oy = 0;
        double vx = 0;
        double vy = 0;
    };
    struct SpringTarget {
        Point point;
        double heading = 0;
    };

    explicit AgentCursorRenderer(QObject* parent = nullptr);
    ~AgentCursorRenderer() override;

    double turnRadius = 80;
    double peakSpeed = 900;
    double minStartSpeed = 300;
    double minEndSpeed = 200;
    double clickOffset = 16;
    Easing easing = Easing::smootherstep;
    double springStiffness = 400;
    double springDamping = 17;
    double springOvershoot = 0.8;

    Point position() const { return m_position; }
    double heading() const { return m_heading; }
    const std::optional<Rect>& focusRect() const { return m_focusRect; }
    const AgentCursorStyle& style() const { return m_style; }
    const std::optional<DubinsPlannedPath>& path() const { return m_path; }
    const std::optional<Trip>& trip() const { return m_trip; }
    const std::optional<Spring>& spring() const { return m_spring; }
    const std::optional<SpringTarget>& springTarget() const { return m_springTarget; }
    double distanceSoFar() const { return m_distanceSoFar; }
    std::optional<double> lastFrameTime() const { return m_lastFrameTime; }
    bool hasWaiter() const { return m_waiter != nullptr; }

    // Observers hear of a focus rectangle only when it changes, of a style
    // always.
    void setFocusRect(std::optional<Rect> rect);
    void setStyle(AgentCursorStyle style);

    // A flight to a rest pose with visual heading `heading` whose reference
    // point lies `clickOffset` from (x, y) toward the arrow's tail, so the
    // tip rests next to (x, y). Resumes a waiting caller first.
    void plan(double x, double y, double heading);
    void planDegrees(double x, double y, double headingDegrees);
    // Jumps without animation, ending any flight or spring. A caller waiting
    // for the flight's arrival is resumed, so it never waits for a flight
    // that no longer exists.
    void snap(double x, double y, std::optional<double> heading = std::nullopt);
    // One frame at `now` (seconds since 1 January 2001). The interval is
    // capped at 0.05 s; a clock that stepped backward gives 0.
    void step(double now);

    // Returns at once when nothing flies; else when the flight arrives, a
    // new plan or snap comes, or another caller starts waiting (one slot).
    Task<void> waitForArrival();
    // 0 when nothing flies; the rest of the path over the mean speed.
    double estimatedRemainingSeconds() const;

signals:
    // Something the drawing shows changed.
    void changed();

private:
    class ArrivalWait;
    friend class ArrivalWait;
    void resumeWaiter();

    Point m_position{-200, -200};
    double m_heading = 0.7853981633974483;
    std::optional<Rect> m_focusRect;
    AgentCursorStyle m_style = AgentCursorStyle::defaultStyle();
    std::optional<DubinsPlannedPath> m_path;
    std::optional<Trip> m_trip;
    std::optional<Spring> m_spring;
    std::optional<SpringTarget> m_springTarget;
    double m_distanceSoFar = 0;
    std::optional<double> m_lastFrameTime;
    ArrivalWait* m_waiter = nullptr;
};

}  // namespace diruzu
