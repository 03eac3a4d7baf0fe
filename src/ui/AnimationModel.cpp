#include "ui/AnimationModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace diruzu {

namespace {

double cubicAt(double p1, double p2, double t)
{
    // One coordinate of a cubic bezier from 0 to 1 with control values p1, p2.
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double cubicSlopeAt(double p1, double p2, double t)
{
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

}  // namespace

double TimingCurve::progress(double fractionOrSeconds) const
{
    return m_kind == Kind::spring ? springProgress(fractionOrSeconds) : bezierProgress(fractionOrSeconds);
}

double TimingCurve::bezierProgress(double fraction) const
{
    const double x = std::clamp(fraction, 0.0, 1.0);
    if (x <= 0 || x >= 1) {
        return x;
    }
    // Solve x(t) = x: Newton steps, with bisection when the slope is flat.
    double t = x;
    for (int step = 0; step < 8; ++step) {
        const double error = cubicAt(m_a, m_c, t) - x;
        if (std::abs(error) < 1e-9) {
            return cubicAt(m_b, m_d, t);
        }
        const double slope = cubicSlopeAt(m_a, m_c, t);
        if (std::abs(slope) < 1e-6) {
            break;
        }
        t -= error / slope;
    }
    double low = 0;
    double high = 1;
    t = x;
    for (int step = 0; step < 60; ++step) {
        const double value = cubicAt(m_a, m_c, t);
        if (std::abs(value - x) < 1e-9) {
            break;
        }
        (value < x ? low : high) = t;
        t = (low + high) / 2;
    }
    return cubicAt(m_b, m_d, t);
}

double TimingCurve::springProgress(double seconds) const
{
    if (seconds <= 0) {
        return 0;
    }
    const double response = std::max(m_a, 1e-6);
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::max(m_b, 0.0);
    double displacement = 0;
    if (zeta < 1) {
        const double dampedOmega = omega * std::sqrt(1 - zeta * zeta);
        displacement = std::exp(-zeta * omega * seconds)
            * (std::cos(dampedOmega * seconds) + zeta * omega / dampedOmega * std::sin(dampedOmega * seconds));
    } else if (zeta == 1) {
        displacement = std::exp(-omega * seconds) * (1 + omega * seconds);
    } else {
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = -omega * (zeta - root);
        const double r2 = -omega * (zeta + root);
        displacement = (r2 * std::exp(r1 * seconds) - r1 * std::exp(r2 * seconds)) / (r2 - r1);
    }
    return 1 - displacement;
}

double TimingCurve::springSettlingSeconds() const
{
    const double response = std::max(m_a, 1e-6);
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::max(m_b, 0.0);
    if (zeta <= 0) {
        // Undamped: it never settles; it is drawn as settled after a while.
        return 10 * response;
    }
    // The envelope e^(-ζωt) falls below a thousandth (the slower root for an
    // overdamped spring).
    const double decay = zeta < 1 ? zeta * omega : omega * (zeta - std::sqrt(zeta * zeta - 1));
    return std::log(1000.0) / decay;
}

double Animation::progress(double elapsedSeconds) const
{
    if (curve.isSpring()) {
        return elapsedSeconds >= durationSeconds ? 1.0 : curve.progress(elapsedSeconds);
    }
    if (durationSeconds <= 0) {
        return 1;
    }
    const double runs = std::max(elapsedSeconds, 0.0) / durationSeconds;
    if (repeatCount && runs >= *repeatCount) {
        const bool endsReversed = autoreverses && *repeatCount % 2 == 0;
        return endsReversed ? 0.0 : 1.0;
    }
    const double run = std::floor(runs);
    double fraction = runs - run;
    if (autoreverses && static_cast<long long>(run) % 2 == 1) {
        fraction = 1 - fraction;
    }
    return curve.progress(fraction);
}

bool Animation::isFinished(double elapsedSeconds) const
{
    if (!repeatCount) {
        return false;
    }
    return elapsedSeconds >= durationSeconds * std::max(*repeatCount, 1);
}

}  // namespace diruzu
