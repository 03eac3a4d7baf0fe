#include "RazovaDriverCore/AgentCursorRenderer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kMaxFrameSeconds = 0.05;
constexpr double kHeadingRatePerSecond = 14;

// To [0, 2π).
double normalizedAngle(double x)
{
    double result = x - kTwoPi * std::floor(x / kTwoPi);
    if (result < 0) {
        result += kTwoPi;
    }
    return result;
}

// To [−π, π].
double wrappedAngle(double x)
{
    if (!std::isfinite(x)) {
        return 0;
    }
    while (x > kPi) {
        x -= kTwoPi;
    }
    while (x < -kPi) {
        x += kTwoPi;
    }
    return x;
}

DubinsWord makeWord(const char* letters, double t, double p, double q)
{
    DubinsWord word;
    for (const char* letter = letters; *letter; ++letter) {
        word.letters.push_back(QString(QLatin1Char(*letter)));
    }
    word.t = t;
    word.p = p;
    word.q = q;
    return word;
}

}  // namespace

std::vector<std::optional<DubinsWord>> dubinsWords(double d, double alpha, double beta)
{
    const double a = alpha;
    const double b = beta;
    const double sa = std::sin(a);
    const double sb = std::sin(b);
    const double ca = std::cos(a);
    const double cb = std::cos(b);
    const double cab = std::cos(a - b);
    const auto mod = normalizedAngle;
    std::vector<std::optional<DubinsWord>> words;

    if (const double p2 = 2 + d * d - 2 * cab + 2 * d * (sa - sb); p2 >= 0) {
        const double tau = std::atan2(cb - ca, d + sa - sb);
        words.push_back(makeWord("LSL", mod(tau - a), std::sqrt(p2), mod(b - tau)));
    } else {
        words.emplace_back();
    }
    if (const double p2 = 2 + d * d - 2 * cab + 2 * d * (sb - sa); p2 >= 0) {
        const double tau = std::atan2(ca - cb, d - sa + sb);
        words.push_back(makeWord("RSR", mod(a - tau), std::sqrt(p2), mod(tau - b)));
    } else {
        words.emplace_back();
    }
    if (const double p2 = d * d - 2 + 2 * cab + 2 * d * (sa + sb); p2 >= 0) {
        const double p = std::sqrt(p2);
        const double tau = std::atan2(-ca - cb, d + sa + sb) - std::atan2(-2.0, p);
        words.push_back(makeWord("LSR", mod(tau - a), p, mod(tau - mod(b))));
    } else {
        words.emplace_back();
    }
    if (const double p2 = d * d - 2 + 2 * cab - 2 * d * (sa + sb); p2 >= 0) {
        const double p = std::sqrt(p2);
        const double tau = std::atan2(ca + cb, d - sa - sb) - std::atan2(2.0, p);
        words.push_back(makeWord("RSL", mod(a - tau), p, mod(b - tau)));
    } else {
        words.emplace_back();
    }
    if (const double g = (6 - d * d + 2 * cab + 2 * d * (sa - sb)) / 8; std::abs(g) <= 1) {
        const double p = mod(kTwoPi - std::acos(g));
        const double t = mod(a - std::atan2(ca - cb, d - sa + sb) + p / 2);
        words.push_back(makeWord("RLR", t, p, mod(a - b - t + p)));
    } else {
        words.emplace_back();
    }
    if (const double g = (6 - d * d + 2 * cab + 2 * d * (sb - sa)) / 8; std::abs(g) <= 1) {
        const double p = mod(kTwoPi - std::acos(g));
        const double t = mod(std::atan2(cb - ca, d + sa - sb) - a + p / 2);
        words.push_back(makeWord("LRL", t, p, mod(mod(b) - a - t + p)));
    } else {
        words.emplace_back();
    }
    return words;
}

DubinsPlannedPath::Sample DubinsPlannedPath::sample(double arcLength) const
{
    return kind == Kind::dubins ? sampleDubins(arcLength) : sampleLinear(arcLength);
}

DubinsPlannedPath::Sample DubinsPlannedPath::sampleLinear(double arcLength) const
{
    const double u = std::clamp(length > 0 ? arcLength / length : 1.0, 0.0, 1.0);
    const double delta = wrappedAngle(th1 - th0);
    return {x0 + u * (x1 - x0), y0 + u * (y1 - y0), th0 + u * delta};
}

DubinsPlannedPath::Sample DubinsPlannedPath::sampleDubins(double arcLength) const
{
    Sample at{x0, y0, th0};
    if (arcLength <= 0) {
        return at;
    }
    const double lengths[3] = {seg1 * R, seg2 * R, seg3 * R};
    const double clamped = std::min(arcLength, lengths[0] + lengths[1] + lengths[2]);
    double remaining = clamped;
    for (std::size_t index = 0; index < 3 && index < types.size(); ++index) {
        const bool last = index == 2 || remaining <= lengths[index];
        const double walked = last ? remaining : lengths[index];
        const QString& letter = types[index];
        if (letter == QLatin1String("S")) {
            at.x += walked * std::cos(at.heading);
            at.y += walked * std::sin(at.heading);
        } else {
            const double sigma = letter == QLatin1String("L") ? 1.0 : -1.0;
            const double turn = sigma * walked / R;
            const double centerX = at.x + R * std::cos(at.heading + sigma * kPi / 2);
            const double centerY = at.y + R * std::sin(at.heading + sigma * kPi / 2);
            const double gamma = std::atan2(at.y - centerY, at.x - centerX);
            at.x = centerX + R * std::cos(gamma + turn);
            at.y = centerY + R * std::sin(gamma + turn);
            at.heading += turn;
        }
        if (last) {
            break;
        }
        remaining -= walked;
    }
    return at;
}

// The one caller waiting for an arrival. Taking the slot resumes the caller
// that held it; leaving it (cancelled, or its frame destroyed) frees it.
class AgentCursorRenderer::ArrivalWait final : public CancellableWait {
public:
    explicit ArrivalWait(AgentCursorRenderer* renderer) : m_renderer(renderer) {}
    ~ArrivalWait() override { endWait(); }
    void await_resume() const { throwIfCancelled(); }
    // Called by the renderer, which has already emptied the slot.
    void release() { completeLater(); }

protected:
    bool start() override
    {
        if (!m_renderer || !m_renderer->m_path) {
            return false;
        }
        m_renderer->resumeWaiter();
        m_renderer->m_waiter = this;
        return true;
    }
    void stop() override
    {
        if (m_renderer && m_renderer->m_waiter == this) {
            m_renderer->m_waiter = nullptr;
        }
    }

private:
    QPointer<AgentCursorRenderer> m_renderer;
};

AgentCursorRenderer::AgentCursorRenderer(QObject* parent) : QObject(parent)
{
}

AgentCursorRenderer::~AgentCursorRenderer()
{
    resumeWaiter();
}

std::optional<AgentCursorRenderer::Easing> AgentCursorRenderer::easingFromName(const QString& name)
{
    static const std::pair<const char*, Easing> kNames[] = {{"linear", Easing::linear},
                                                            {"smoothstep", Easing::smoothstep},
                                                            {"smootherstep", Easing::smootherstep},
                                                            {"cubic", Easing::cubic},
                                                            {"quint", Easing::quint}};
    for (const auto& [text, value] : kNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

double AgentCursorRenderer::speedProfile(Easing easing, double u)
{
    const double w = u < 0.5 ? u : 1 - u;
    switch (easing) {
    case Easing::linear: return 1;
    case Easing::smoothstep: return 6 * u * (1 - u) / 1.5;
    case Easing::smootherstep: return 30 * u * u * (1 - u) * (1 - u) / 1.875;
    case Easing::cubic: return 12 * w * w / 6;
    case Easing::quint: return 80 * w * w * w * w / 5;
    }
    return 1;
}

void AgentCursorRenderer::setFocusRect(std::optional<Rect> rect)
{
    if (rect == m_focusRect) {
        return;
    }
    m_focusRect = rect;
    emit changed();
}

void AgentCursorRenderer::setStyle(AgentCursorStyle style)
{
    m_style = std::move(style);
    emit changed();
}

void AgentCursorRenderer::resumeWaiter()
{
    if (ArrivalWait* waiter = std::exchange(m_waiter, nullptr)) {
        waiter->release();
    }
}

void AgentCursorRenderer::plan(double x, double y, double heading)
{
    resumeWaiter();
    const double radius = std::max(turnRadius, 1.0);
    const Point end{x + std::cos(heading) * clickOffset, y + std::sin(heading) * clickOffset};
    const Point start = m_position;
    const double th0 = m_heading + kPi;
    const double th1 = heading + kPi;
    const double distance = std::hypot(end.x - start.x, end.y - start.y);

    std::optional<DubinsWord> best;
    double bestSum = std::numeric_limits<double>::infinity();
    if (distance > 0.5) {
        const double phi = normalizedAngle(std::atan2(end.y - start.y, end.x - start.x));
        const double alpha = normalizedAngle(th0 - phi);
        const double beta = normalizedAngle(th1 - phi);
        for (auto& word : dubinsWords(distance / radius, alpha, beta)) {
            if (!word) {
                continue;
            }
            const double sum = word->t + word->p + word->q;
            if (std::isfinite(sum) && sum >= 0 && sum < bestSum) {
                bestSum = sum;
                best = std::move(word);
            }
        }
    }
    DubinsPlannedPath path;
    path.endVisualHeading = heading;
    path.targetPoint = end;
    path.x0 = start.x;
    path.y0 = start.y;
    path.th0 = th0;
    path.R = radius;
    path.x1 = end.x;
    path.y1 = end.y;
    path.th1 = th1;
    if (best) {
        path.kind = DubinsPlannedPath::Kind::dubins;
        path.length = radius * bestSum;
        path.seg1 = best->t;
        path.seg2 = best->p;
        path.seg3 = best->q;
        path.types = best->letters;
    } else {
        path.kind = DubinsPlannedPath::Kind::linear;
        path.length = std::max(distance, 1.0);
    }
    m_path = std::move(path);
    m_trip = Trip{peakSpeed, std::min(peakSpeed, minStartSpeed), std::min(peakSpeed, minEndSpeed), easing};
    m_spring.reset();
    m_springTarget.reset();
    m_distanceSoFar = 0;
    emit changed();
}

void AgentCursorRenderer::planDegrees(double x, double y, double headingDegrees)
{
    plan(x, y, headingDegrees * kPi / 180);
}

void AgentCursorRenderer::snap(double x, double y, std::optional<double> heading)
{
    m_position = {x, y};
    if (heading) {
        m_heading = *heading;
    }
    m_path.reset();
    m_trip.reset();
    m_spring.reset();
    m_springTarget.reset();
    m_distanceSoFar = 0;
    m_lastFrameTime.reset();
    resumeWaiter();
    emit changed();
}

void AgentCursorRenderer::step(double now)
{
    const double previous = m_lastFrameTime.value_or(now);
    double dt = std::min(now - previous, kMaxFrameSeconds);
    if (!(dt > 0)) {
        dt = 0;
    }
    m_lastFrameTime = now;

    if (m_path && m_trip) {
        const DubinsPlannedPath& path = *m_path;
        const double u = std::min(path.length > 1 ? m_distanceSoFar / path.length : m_distanceSoFar, 1.0);
        const double eased = speedProfile(m_trip->easing, u);
        const double base = u < 0.5 ? m_trip->minStart : m_trip->minEnd;
        const double speed = base + eased * (m_trip->peak - base);
        m_distanceSoFar += dt * speed;
        if (m_distanceSoFar >= path.length) {
            const double arrival = path.sample(path.length).heading;
            m_spring =
                Spring{0, 0, speed * std::cos(arrival) * springOvershoot, speed * std::sin(arrival) * springOvershoot};
            m_springTarget = SpringTarget{path.targetPoint, path.endVisualHeading};
            m_position = path.targetPoint;
            m_heading = path.endVisualHeading;
            m_path.reset();
            m_trip.reset();
            m_distanceSoFar = 0;
            resumeWaiter();
            emit changed();
            return;
        }
        const DubinsPlannedPath::Sample at = path.sample(m_distanceSoFar);
        m_position = {at.x, at.y};
        const double limit = kHeadingRatePerSecond * dt;
        m_heading += std::clamp(wrappedAngle(at.heading + kPi - m_heading), -limit, limit);
        emit changed();
        return;
    }
    if (!m_spring || !m_springTarget) {
        return;
    }
    const double k = springStiffness;
    const double c = springDamping;
    const double h = dt / 4;
    Spring spring = *m_spring;
    for (int subStep = 0; subStep < 4; ++subStep) {
        spring.vx += (-k * spring.ox - c * spring.vx) * h;
        spring.ox += spring.vx * h;
        spring.vy += (-k * spring.oy - c * spring.vy) * h;
        spring.oy += spring.vy * h;
    }
    m_position = {m_springTarget->point.x + spring.ox, m_springTarget->point.y + spring.oy};
    m_heading = m_springTarget->heading;
    if (std::hypot(spring.ox, spring.oy) < 0.3 && std::hypot(spring.vx, spring.vy) < 2.0) {
        m_position = m_springTarget->point;
        m_spring.reset();
        m_springTarget.reset();
    } else {
        m_spring = spring;
    }
    emit changed();
}

Task<void> AgentCursorRenderer::waitForArrival()
{
    co_await ArrivalWait(this);
}

double AgentCursorRenderer::estimatedRemainingSeconds() const
{
    if (!m_path) {
        return 0;
    }
    return std::max(m_path->length - m_distanceSoFar, 0.0)
        / std::max((minStartSpeed + peakSpeed + minEndSpeed) / 3, 1.0);
}

}  // namespace diruzu
