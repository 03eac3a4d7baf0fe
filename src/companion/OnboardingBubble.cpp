#include "companion/OnboardingBubble.h"

#include "core/Text.h"

#include <algorithm>
#include <memory>

namespace diruzu {

namespace {

constexpr Nanoseconds kHintGraphemeInterval = std::chrono::milliseconds(30);
constexpr Nanoseconds kHintShownAfterTyping = std::chrono::seconds(10);
constexpr Nanoseconds kHintHiddenAfterFade = std::chrono::milliseconds(350);

}  // namespace

OnboardingBubble::OnboardingBubble(Environment environment)
    : m_environment(std::move(environment)), m_typingTimer(*m_environment.clock)
{
}

OnboardingBubble::~OnboardingBubble()
{
    for (const Clock::TimerId id : m_pendingTimers) {
        m_environment.clock->cancelTimer(id);
    }
}

void OnboardingBubble::presentOnboardingPrompt()
{
    setText(QString());
    setShown(true);
    setOpacity(0, std::nullopt);
    setOpacity(1.0, OpacityAnimation{AnimationCurve::easeIn, 0.4});
    m_hintGraphemes = text::graphemeClusters(kOnboardingHint);
    m_typedGraphemes = 0;
    m_typingTimer.start(kHintGraphemeInterval, true, [this] { typeNextHintGrapheme(); });
}

void OnboardingBubble::typeNextHintGrapheme()
{
    if (m_typedGraphemes < m_hintGraphemes.size()) {
        setText(m_text + m_hintGraphemes.at(m_typedGraphemes));
        ++m_typedGraphemes;
    }
    if (m_typedGraphemes >= m_hintGraphemes.size()) {
        m_typingTimer.stop();
        scheduleOnce(kHintShownAfterTyping, [this] { fadeOutOnboardingPrompt(); });
    }
}

void OnboardingBubble::fadeOutOnboardingPrompt()
{
    // A hint a voice turn hid meanwhile is not faded again.
    if (!m_shown) {
        return;
    }
    setOpacity(0, OpacityAnimation{AnimationCurve::easeOut, 0.3});
    scheduleOnce(kHintHiddenAfterFade, [this] {
        setShown(false);
        setText(QString());
    });
}

Nanoseconds OnboardingBubble::noticeDuration(const QString& text)
{
    return secondsToNanoseconds(std::min(2.2 + 0.03 * text::graphemeCount(text), 6.0));
}

void OnboardingBubble::showNotice(const QString& text)
{
    setText(text);
    setOpacity(1.0, std::nullopt);
    setShown(true);
    // Each notice hides itself only while its own text shows, so
    // overlapping notices need no token.
    scheduleOnce(noticeDuration(text), [this, text] { hideNoticeIfCurrent(text); });
}

void OnboardingBubble::hideNoticeIfCurrent(const QString& text)
{
    if (m_text != text) {
        return;
    }
    setOpacity(0, std::nullopt);
    setShown(false);
    setText(QString());
}

void OnboardingBubble::hide()
{
    setShown(false);
    setText(QString());
    setOpacity(0, std::nullopt);
}

void OnboardingBubble::setText(const QString& text)
{
    m_text = text;
    m_environment.textChanged(text);
}

void OnboardingBubble::setShown(bool shown)
{
    m_shown = shown;
    m_environment.shownChanged(shown);
}

void OnboardingBubble::setOpacity(double opacity, std::optional<OpacityAnimation> animation)
{
    m_environment.opacityChanged(opacity, animation);
}

void OnboardingBubble::scheduleOnce(Nanoseconds delay, std::function<void()> callback)
{
    // `id` is known only once the timer is scheduled.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_environment.clock->scheduleAt(saturatingAdd(m_environment.clock->now(), delay),
                                          [this, id, callback = std::move(callback)] {
                                              m_pendingTimers.erase(*id);
                                              callback();
                                          });
    m_pendingTimers.insert(*id);
}

}  // namespace diruzu
