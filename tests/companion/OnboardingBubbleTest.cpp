// The bubble on its own: what it reports and when, on the manual clock,
// without a coordinator.

#include "companion/OnboardingBubble.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace diruzu {
namespace {

using Animation = OnboardingBubble::OpacityAnimation;

// What an owner would publish: the last reported values.
struct BubbleReadings {
    QString text;
    bool shown = false;
    double opacity = 0;
    std::optional<Animation> animation;
};

class OnboardingBubbleTest : public ::testing::Test {
protected:
    std::unique_ptr<OnboardingBubble> makeBubble()
    {
        OnboardingBubble::Environment environment;
        environment.clock = &clock;
        environment.textChanged = [this](const QString& text) { readings.text = text; };
        environment.shownChanged = [this](bool shown) { readings.shown = shown; };
        environment.opacityChanged = [this](double opacity, std::optional<Animation> animation) {
            readings.opacity = opacity;
            readings.animation = animation;
        };
        return std::make_unique<OnboardingBubble>(std::move(environment));
    }

    void advance(Nanoseconds duration) { testing::advanceClock(clock, duration); }

    ManualClock clock;
    BubbleReadings readings;
};

struct NoticeLengthCase {
    const char* name;
    int characters;
    Nanoseconds shown;
};

void PrintTo(const NoticeLengthCase& c, std::ostream* out)
{
    *out << c.name;
}

class OnboardingBubbleNoticeLength : public OnboardingBubbleTest,
                                     public ::testing::WithParamInterface<NoticeLengthCase> {};

TEST_P(OnboardingBubbleNoticeLength, StaysItsTimeThenHides)
{
    const NoticeLengthCase& c = GetParam();
    auto bubble = makeBubble();
    const QString text(c.characters, QLatin1Char('a'));
    bubble->showNotice(text);
    EXPECT_EQ(readings.opacity, 1.0);
    EXPECT_EQ(readings.animation, std::nullopt);
    advance(c.shown - std::chrono::milliseconds(1));
    EXPECT_TRUE(readings.shown);
    EXPECT_EQ(readings.text, text);
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(readings.shown);
    EXPECT_EQ(readings.text, "");
    EXPECT_EQ(readings.opacity, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, OnboardingBubbleNoticeLength,
                         ::testing::Values(NoticeLengthCase{"Twenty", 20, std::chrono::milliseconds(2800)},
                                           NoticeLengthCase{"JustUnderTheCap", 126, std::chrono::milliseconds(5980)},
                                           NoticeLengthCase{"TwoHundredAtTheCap", 200, std::chrono::seconds(6)}),
                         [](const auto& lengthCase) { return std::string(lengthCase.param.name); });

TEST_F(OnboardingBubbleTest, NoticesCountGraphemesNotCodeUnits)
{
    // Twenty flags, each two surrogate pairs: 20 graphemes, 80 code units.
    QString flags;
    for (int index = 0; index < 20; ++index) {
        flags += QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    }
    EXPECT_EQ(OnboardingBubble::noticeDuration(flags), std::chrono::milliseconds(2800));
}

TEST_F(OnboardingBubbleTest, ANewerNoticeIsLeftUpForItsOwnTime)
{
    auto bubble = makeBubble();
    const QString first(20, QLatin1Char('a'));
    const QString second(200, QLatin1Char('b'));
    bubble->showNotice(first);
    advance(std::chrono::seconds(1));
    bubble->showNotice(second);
    advance(std::chrono::milliseconds(1800));
    // The first notice's time is up: it finds another text and leaves it.
    EXPECT_TRUE(readings.shown);
    EXPECT_EQ(readings.text, second);
    advance(std::chrono::milliseconds(4199));
    EXPECT_EQ(readings.text, second);
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(readings.shown);
}

TEST_F(OnboardingBubbleTest, AHintHiddenBeforeItsFadeIsNotFadedAgain)
{
    auto bubble = makeBubble();
    bubble->presentOnboardingPrompt();
    advance(std::chrono::milliseconds(30) * OnboardingBubble::kOnboardingHint.size());
    EXPECT_EQ(readings.text, OnboardingBubble::kOnboardingHint);
    // A voice turn hides it; the fade that falls due later leaves it alone.
    bubble->hide();
    EXPECT_EQ(readings.animation, std::nullopt);
    advance(std::chrono::seconds(11));
    EXPECT_FALSE(readings.shown);
    EXPECT_EQ(readings.opacity, 0.0);
    EXPECT_EQ(readings.animation, std::nullopt);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(OnboardingBubbleTest, ANoticeOutlivedByItsBubbleDoesNothing)
{
    makeBubble()->showNotice(QStringLiteral("Hold Ctrl+Option while you speak"));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    advance(std::chrono::seconds(10));
}

}  // namespace
}  // namespace diruzu
