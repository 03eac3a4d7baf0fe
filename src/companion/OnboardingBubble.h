#pragma once

// The bubble under the cursor companion: the onboarding hint, typed out one
// grapheme at a time and faded ten seconds after the last one, and the short
// notices that show for a time that grows with their length. It keeps what
// the bubble shows and its own timers; each change goes to its owner, which
// publishes it, so the coordinator's published properties keep one writer.
// Main thread only.

#include "core/Clock.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

namespace diruzu {

class OnboardingBubble {
public:
    // How the bubble's opacity moves to a new value (none: at once).
    enum class AnimationCurve { easeIn, easeOut };
    struct OpacityAnimation {
        AnimationCurve curve = AnimationCurve::easeIn;
        double durationSeconds = 0;
        friend bool operator==(const OpacityAnimation&, const OpacityAnimation&) = default;
    };

    static inline const QString kOnboardingHint =
        QStringLiteral("hold control + option to talk, or press control + K to type");

    struct Environment {
        Clock* clock = nullptr;
        // Each change, in the order a reader must see them.
        std::function<void(const QString&)> textChanged;
        std::function<void(bool)> shownChanged;
        std::function<void(double, std::optional<OpacityAnimation>)> opacityChanged;
    };

    explicit OnboardingBubble(Environment environment);
    ~OnboardingBubble();
    OnboardingBubble(const OnboardingBubble&) = delete;
    OnboardingBubble& operator=(const OnboardingBubble&) = delete;

    // Types the onboarding hint out, one grapheme per 0.03 s, and fades it
    // 10 s after the last one.
    void presentOnboardingPrompt();
    // Shows `text` for min(2.2 + 0.03 × graphemes, 6.0) s.
    void showNotice(const QString& text);
    // Hides the bubble while it still shows `text`.
    void hideNoticeIfCurrent(const QString& text);
    // Hides it at once, whatever it shows (a new request).
    void hide();
    static Nanoseconds noticeDuration(const QString& text);

    const QString& text() const { return m_text; }
    bool isShown() const { return m_shown; }

private:
    void typeNextHintGrapheme();
    void fadeOutOnboardingPrompt();
    void setText(const QString& text);
    void setShown(bool shown);
    void setOpacity(double opacity, std::optional<OpacityAnimation> animation);
    void scheduleOnce(Nanoseconds delay, std::function<void()> callback);

    Environment m_environment;
    QString m_text;
    bool m_shown = false;
    ClockTimer m_typingTimer;
    qsizetype m_typedGraphemes = 0;
    QStringList m_hintGraphemes;
    // Timers still to fire; cancelled when the bubble goes first.
    std::set<Clock::TimerId> m_pendingTimers;
};

}  // namespace diruzu
