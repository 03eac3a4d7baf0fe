#include "RazovaDriverCore/CursorMotionPath.h"

#include <algorithm>
#include <cmath>

namespace diruzu {

Point CubicBezier::point(double t) const
{
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    return {a * start.x + b * control1.x + c * control2.x + d * end.x,
            a * start.y + b * control1.y + c * control2.y + d * end.y};
}

double CubicBezier::tangentAngle(double t) const
{
    const double u = 1 - t;
    const double dx =
        3 * u * u * (control1.x - start.x) + 6 * u * t * (control2.x - control1.x) + 3 * t * t * (end.x - control2.x);
    const double dy =
        3 * u * u * (control1.y - start.y) + 6 * u * t * (control2.y - control1.y) + 3 * t * t * (end.y - control2.y);
    return std::atan2(dy, dx);
}

QPainterPath CubicBezier::path() const
{
    QPainterPath curve(QPointF(start.x, start.y));
    curve.cubicTo(QPointF(control1.x, control1.y), QPointF(control2.x, control2.y), QPointF(end.x, end.y));
    return curve;
}

CursorMotionPath::CursorMotionPath(Point start, Point end, Options options) : m_options(options)
{
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double chord = std::hypot(dx, dy);
    const double length = chord <= 1 ? 1 : chord;
    const double normalX = -dy / length;
    const double normalY = dx / length;
    const double flow = (options.arcFlow + 1) * 0.5;
    const double arc = length * options.arcSize;
    const double push1 = arc * (1 - flow * 0.5);
    const double push2 = arc * (1 - (1 - flow) * 0.5);
    m_bezier.start = start;
    m_bezier.control1 = {start.x + dx * options.startHandle + normalX * push1,
                         start.y + dy * options.startHandle + normalY * push1};
    m_bezier.control2 = {end.x - dx * options.endHandle + normalX * push2,
                         end.y - dy * options.endHandle + normalY * push2};
    m_bezier.end = end;
}

CursorPositionAnimation CursorMotionPath::positionAnimation(double durationSeconds) const
{
    return {QStringLiteral("position"), m_bezier.path(), durationSeconds,
            QStringLiteral("paced"),    false,           QStringLiteral("easeInEaseOut")};
}

CursorRotationAnimation CursorMotionPath::rotationAnimation(double startAngle, double endAngle) const
{
    CursorRotationAnimation spring;
    spring.keyPath = QStringLiteral("transform.rotation.z");
    spring.fromValue = startAngle;
    spring.toValue = endAngle;
    spring.mass = 0.5;
    spring.stiffness = 120;
    spring.damping = std::max(m_options.spring, 0.3) * 20;
    spring.initialVelocity = 0;
    spring.durationSeconds = settlingDuration(spring.mass, spring.stiffness, spring.damping);
    return spring;
}

double CursorMotionPath::settlingDuration(double mass, double stiffness, double damping)
{
    if (!(mass > 0) || !(stiffness > 0) || !(damping > 0)) {
        return 0;
    }
    // x'' + 2ζω x' + ω² x = 0 decays as e^(−rate·t), the rate of the slower
    // mode: ζω below critical damping, ω(ζ − √(ζ² − 1)) above it.
    const double omega = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    const double rate = zeta < 1 ? zeta * omega : omega * (zeta - std::sqrt(zeta * zeta - 1));
    return std::log(1000.0) / rate;
}

}  // namespace diruzu
