#pragma once

// How the overlay's animated values move, on the injected clock: a value is
// set at once (the state that logic reads) and drawn moving towards it from
// where it was shown, along a timing curve. Curves: the platform's cubic
// easings (ease-in (0.42, 0, 1, 1), ease-out (0, 0, 0.58, 1), ease-in-out
// (0.42, 0, 0.58, 1)), linear, and damped springs (ω = 2π / response, with a
// damping fraction). An animation may repeat (a count, or for ever) and
// reverse on every other run.

#include "core/Clock.h"
#include "core/Geometry.h"

#include <optional>

namespace diruzu {

class TimingCurve {
public:
    static TimingCurve linear() { return TimingCurve(Kind::bezier, 0, 0, 1, 1); }
    static TimingCurve easeIn() { return TimingCurve(Kind::bezier, 0.42, 0, 1, 1); }
    static TimingCurve easeOut() { return TimingCurve(Kind::bezier, 0, 0, 0.58, 1); }
    static TimingCurve easeInOut() { return TimingCurve(Kind::bezier, 0.42, 0, 0.58, 1); }
    static TimingCurve cubicBezier(double x1, double y1, double x2, double y2)
    {
        return TimingCurve(Kind::bezier, x1, y1, x2, y2);
    }
    // A spring released from rest at the start value; `response` in seconds.
    static TimingCurve spring(double responseSeconds, double dampingFraction)
    {
        return TimingCurve(Kind::spring, responseSeconds, dampingFraction, 0, 0);
    }

    bool isSpring() const { return m_kind == Kind::spring; }
    // Progress (0 at the start, 1 at the end) after `fraction` of a bezier
    // curve's duration; a spring ignores the duration and takes seconds.
    double progress(double fractionOrSeconds) const;
    // How long a spring takes to settle within a thousandth of its travel.
    double springSettlingSeconds() const;

private:
    enum class Kind { bezier, spring };
    TimingCurve(Kind kind, double a, double b, double c, double d) : m_kind(kind), m_a(a), m_b(b), m_c(c), m_d(d) {}
    double bezierProgress(double fraction) const;
    double springProgress(double seconds) const;

    Kind m_kind;
    double m_a, m_b, m_c, m_d;
};

struct Animation {
    TimingCurve curve = TimingCurve::linear();
    double durationSeconds = 0;
    // Runs in all; none: for ever.
    std::optional<int> repeatCount = 1;
    bool autoreverses = false;

    static Animation easeIn(double seconds) { return {TimingCurve::easeIn(), seconds}; }
    static Animation easeOut(double seconds) { return {TimingCurve::easeOut(), seconds}; }
    static Animation easeInOut(double seconds) { return {TimingCurve::easeInOut(), seconds}; }
    static Animation spring(double responseSeconds, double dampingFraction)
    {
        const TimingCurve curve = TimingCurve::spring(responseSeconds, dampingFraction);
        return {curve, curve.springSettlingSeconds()};
    }
    Animation repeatingForever(bool reverses) const
    {
        Animation result = *this;
        result.repeatCount.reset();
        result.autoreverses = reverses;
        return result;
    }

    // Progress from the start value (0) to the target (1) after `elapsed`
    // seconds, and whether the animation has ended there.
    double progress(double elapsedSeconds) const;
    bool isFinished(double elapsedSeconds) const;
};

inline double interpolate(double from, double to, double progress)
{
    return from + (to - from) * progress;
}
inline Point interpolate(Point from, Point to, double progress)
{
    return {interpolate(from.x, to.x, progress), interpolate(from.y, to.y, progress)};
}

// A value with the animation that shows it. `value()` is the target (what
// logic reads), `presented(now)` what is on screen.
template <typename T>
class AnimatedValue {
public:
    explicit AnimatedValue(T value) : m_value(value), m_from(value) {}

    const T& value() const { return m_value; }
    // No animation: shown at once.
    void set(T value)
    {
        m_value = value;
        m_from = value;
        m_animation.reset();
    }
    // Moves from what is shown now to `value`.
    void animate(T value, const Animation& animation, MonotonicTime now)
    {
        m_from = presented(now);
        m_value = value;
        m_animation = animation;
        m_start = now;
    }
    T presented(MonotonicTime now) const
    {
        if (!m_animation) {
            return m_value;
        }
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        return interpolate(m_from, m_value, m_animation->progress(elapsed));
    }
    bool isAnimating(MonotonicTime now) const
    {
        return m_animation && !m_animation->isFinished(std::chrono::duration<double>(now - m_start).count());
    }

private:
    T m_value;
    T m_from;
    std::optional<Animation> m_animation;
    MonotonicTime m_start{};
};

}  // namespace diruzu
