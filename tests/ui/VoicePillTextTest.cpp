// The pill's and bubbles' text rules: the wrapping width layout, the text the
// pill shows, and the level glyph's bar heights.
#include "ui/CompanionText.h"
#include "ui/VoicePill.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

// A child that is `idealWidth` wide on one line and wraps into lines of at
// most the width it is offered; it remembers what it was offered.
struct PillTextChild {
    double idealWidth;
    std::vector<std::optional<double>> offers;

    ChildSizing sizing()
    {
        return [this](std::optional<double> width) {
            offers.push_back(width);
            if (!width || *width >= idealWidth) {
                return Size{idealWidth, 15};
            }
            return Size{*width - 4, 15 * std::ceil(idealWidth / *width)};
        };
    }
};

TEST(WrappingTextWidthLayoutTest, OneLineUpToTheLimitWrappedBeyondAtLeastTheMinimum)
{
    struct LayoutCase {
        const char* name;
        double maximum;
        double minimum;
        std::optional<double> proposed;
        double idealWidth;
        Size expected;
        std::size_t offers;
    };
    const LayoutCase cases[] = {
        {"short text, natural width", 340, 0, std::nullopt, 120, {120, 15}, 1},
        {"long text wraps at the maximum", 340, 0, std::nullopt, 500, {336, 30}, 2},
        {"a narrower proposal wins", 340, 0, 250.0, 300, {246, 30}, 2},
        {"a wider proposal does not", 340, 0, 1000.0, 500, {336, 30}, 2},
        {"exactly the limit stays on one line", 340, 0, std::nullopt, 340, {340, 15}, 1},
        {"one word reported at the minimum", 340, 70, std::nullopt, 30, {70, 15}, 1},
    };
    for (const LayoutCase& layoutCase : cases) {
        PillTextChild child{layoutCase.idealWidth, {}};
        const ChildSizing sizing = child.sizing();
        const WrappingTextWidthLayout layout{layoutCase.maximum, layoutCase.minimum};
        const Size size = layout.sizeThatFits(layoutCase.proposed, std::span<const ChildSizing>(&sizing, 1));
        EXPECT_EQ(size, layoutCase.expected) << layoutCase.name;
        ASSERT_EQ(child.offers.size(), layoutCase.offers) << layoutCase.name;
        EXPECT_FALSE(child.offers.front()) << "the ideal size first";
    }
    EXPECT_EQ(WrappingTextWidthLayout({340, 70}).sizeThatFits(100.0, {}), Size{});
    const auto placement = WrappingTextWidthLayout::placeSubviews(Rect(10, 20, 200, 50), 2);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->origin, (Point{10, 20}));
    EXPECT_EQ(placement->proposedWidth, 200);
    EXPECT_FALSE(WrappingTextWidthLayout::placeSubviews(Rect(10, 20, 200, 50), 0));
}

TEST(WrappingTextWidthLayoutTest, RealTextWrapsWithinTheWidthAndKeepsFourLinesOfALiveTranscript)
{
    const QFont font = companionFont(13, QFont::DemiBold);
    const WrappingTextWidthLayout layout{340, 70};
    const LaidOutText shortText = layoutTextInWrappingWidth(QStringLiteral("hi"), font, layout);
    EXPECT_EQ(shortText.size.width, 70);
    EXPECT_EQ(shortText.text.lines.size(), 1);
    const QString longText = QString(QStringLiteral("words and more words ")).repeated(30);
    const LaidOutText wrapped = layoutTextInWrappingWidth(longText, font, layout);
    EXPECT_LE(wrapped.size.width, 340);
    EXPECT_GT(wrapped.text.lines.size(), 4);
    const LaidOutText limited = layoutTextInWrappingWidth(longText, font, layout, 4);
    ASSERT_EQ(limited.text.lines.size(), 4);
    EXPECT_TRUE(limited.text.lines.back().endsWith(QStringLiteral("…")));
    EXPECT_LT(limited.size.height, wrapped.size.height);
}

QString pillLetters(int count, QChar letter = QLatin1Char('a'))
{
    return QString(count, letter);
}

TEST(VoicePillDisplayTextTest, TheRulesOfThePill)
{
    struct DisplayCase {
        const char* name;
        std::optional<QString> transcript;
        bool isQuestion;
        bool live;
        QString expected;
    };
    const QString hint = BlueCursorWaveformView::kAnswerHint;
    // A tail whose first space is 23 characters in, and one whose first is 24 in.
    const QString nearSpace = pillLetters(50) + pillLetters(23, QLatin1Char('b')) + QLatin1Char(' ') + pillLetters(126);
    const QString farSpace = pillLetters(50) + pillLetters(24, QLatin1Char('b')) + QLatin1Char(' ') + pillLetters(125);
    const DisplayCase cases[] = {
        {"absent", std::nullopt, false, false, QStringLiteral("Listening")},
        {"empty question", QString(), true, false, QStringLiteral("Listening")},
        {"white space only", QStringLiteral(" \n\t "), false, true, QStringLiteral("Listening")},
        {"newlines become spaces", QStringLiteral("  open\nthe\nfile \n"), false, false,
         QStringLiteral("open the file")},
        {"a question carries the hint", QStringLiteral("Which one?"), true, false, QStringLiteral("Which one?") + hint},
        {"a long question", pillLetters(300), true, false, pillLetters(240) + QStringLiteral("…") + hint},
        {"240 is not long", pillLetters(240), true, false, pillLetters(240) + hint},
        {"a short live transcript", pillLetters(150), false, true, pillLetters(150)},
        {"a live tail from the word", nearSpace, false, true, QStringLiteral("…") + pillLetters(126)},
        {"a live tail cut mid-word", farSpace, false, true,
         QStringLiteral("…") + pillLetters(24, QLatin1Char('b')) + QLatin1Char(' ') + pillLetters(125)},
        {"a long status", pillLetters(500), false, false, pillLetters(240) + QStringLiteral("…")},
        {"a question wins over live", pillLetters(10), true, true, pillLetters(10) + hint},
    };
    for (const DisplayCase& displayCase : cases) {
        const BlueCursorWaveformView pill{0, displayCase.transcript, displayCase.isQuestion, displayCase.live};
        EXPECT_EQ(pill.displayText(), displayCase.expected) << displayCase.name;
    }
    // The hint, byte for byte.
    EXPECT_EQ(hint.toUtf8(), QByteArray("  \xC2\xB7 hold \xE2\x8C\x83\xE2\x8C\xA5 to answer"));
}

TEST(VoicePillDisplayTextTest, EmojiAndCombiningMarksCountAsOneCharacter)
{
    const QString thumb = QStringLiteral("👍🏽");
    const QString accented = QStringLiteral("e\u0301");
    QString emoji;
    QString combining;
    for (int index = 0; index < 241; ++index) {
        emoji += thumb;
        combining += accented;
    }
    QString emojiExpected;
    QString combiningExpected;
    for (int index = 0; index < 240; ++index) {
        emojiExpected += thumb;
        combiningExpected += accented;
    }
    EXPECT_EQ((BlueCursorWaveformView{0, emoji, false, false}.displayText()), emojiExpected + QStringLiteral("…"));
    EXPECT_EQ((BlueCursorWaveformView{0, combining, true, false}.displayText()),
              combiningExpected + QStringLiteral("…") + BlueCursorWaveformView::kAnswerHint);
    // 150 clusters are a short live transcript, however many code units.
    QString liveEmoji;
    for (int index = 0; index < 150; ++index) {
        liveEmoji += thumb;
    }
    EXPECT_EQ((BlueCursorWaveformView{0, liveEmoji, false, true}.displayText()), liveEmoji);
}

TEST(MiniAudioGlyphTest, BarHeightsFromTheLevelTheProfileAndThePulse)
{
    struct BarCase {
        const char* name;
        double level;
        double pulse;
        double heights[3];
    };
    const BarCase cases[] = {
        {"silent", 0, 0, {3.27, 4.8, 3.63}},
        {"silent at the threshold", 0.008, 0, {3.27, 4.8, 3.63}},
        {"silent, pulsing", 0, 1, {4.8, 3.27, 4.17}},
        {"full level", 0.36, 0, {3.27 + 4.95, 4.8 + 11, 3.63 + 8.58}},
        {"beyond full", 5, 1, {4.8 + 4.95, 3.27 + 11, 4.17 + 8.58}},
        {"half way through the pulse", 0, 0.5, {(3.27 + 4.8) / 2, (4.8 + 3.27) / 2, (3.63 + 4.17) / 2}},
    };
    const MiniAudioGlyph glyph{0, BlueCursorWaveformView::kBarProfile};
    for (const BarCase& barCase : cases) {
        MiniAudioGlyph levelled = glyph;
        levelled.audioPowerLevel = barCase.level;
        for (int bar = 0; bar < 3; ++bar) {
            EXPECT_NEAR(levelled.barHeight(bar, barCase.pulse), barCase.heights[bar], 1e-9)
                << barCase.name << ", bar " << bar;
        }
    }
    // A middle level: L = (0.1 - 0.008) × 2.85, raised to 0.76.
    const MiniAudioGlyph middle{0.1, BlueCursorWaveformView::kBarProfile};
    EXPECT_NEAR(middle.barHeight(1, 0), 4.8 + 11 * std::pow(0.092 * 2.85, 0.76), 1e-9);
    // A short profile: the missing bars keep only their pulse.
    const MiniAudioGlyph shortProfile{0.36, {0.45}};
    EXPECT_NEAR(shortProfile.barHeight(0, 0), 3.27 + 4.95, 1e-9);
    EXPECT_NEAR(shortProfile.barHeight(1, 0), 4.8, 1e-9);
    EXPECT_NEAR(shortProfile.barHeight(2, 0), 3.63, 1e-9);
    EXPECT_NEAR((MiniAudioGlyph{0.36, {}}.barHeight(2, 1)), 4.17, 1e-9);
}

}  // namespace
}  // namespace diruzu
