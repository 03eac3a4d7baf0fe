#include "RazovaDriverCore/AgentCursorStyle.h"

#include "QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

QColor styleTestRgba(int red, int green, int blue, int alpha = 255)
{
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), static_cast<float>(alpha / 255.0));
}

struct HexColorCase {
    const char* text;
    std::optional<QColor> expected;
};

void PrintTo(const HexColorCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class HexColorTable : public ::testing::TestWithParam<HexColorCase> {};

TEST_P(HexColorTable, readsThreeSixAndEightDigitsOnly)
{
    const auto parsed = parseHexColor(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value()) << GetParam().text;
    if (parsed) {
        EXPECT_EQ(parsed->rgba(), GetParam().expected->rgba()) << GetParam().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, HexColorTable,
                         ::testing::Values(HexColorCase{"#abc", styleTestRgba(0xAA, 0xBB, 0xCC)},
                                           HexColorCase{"#aabbcc", styleTestRgba(0xAA, 0xBB, 0xCC)},
                                           HexColorCase{" \t5EC0E8 ", styleTestRgba(94, 192, 232)},
                                           HexColorCase{"#5EC0E880", styleTestRgba(94, 192, 232, 128)},
                                           HexColorCase{"#12345", std::nullopt}, HexColorCase{"#ghijkl", std::nullopt},
                                           HexColorCase{"", std::nullopt},
                                           // Only spaces and tabs are trimmed.
                                           HexColorCase{"#abc\n", std::nullopt}));

TEST(AgentCursorStyleDefaults, thePartsColoursAndSizes)
{
    const AgentCursorStyle& style = AgentCursorStyle::defaultStyle();
    ASSERT_EQ(style.strokeGradientStops.size(), 3u);
    EXPECT_EQ(style.strokeGradientStops[0].color.rgba(), styleTestRgba(0xDB, 0xEE, 0xFF).rgba());
    EXPECT_EQ(style.strokeGradientStops[1].color.rgba(), styleTestRgba(0x5E, 0xC0, 0xE8).rgba());
    EXPECT_EQ(style.strokeGradientStops[2].color.rgba(), styleTestRgba(0x54, 0xCD, 0xA0).rgba());
    EXPECT_EQ(style.strokeGradientStops[1].location, 0.53);
    EXPECT_EQ(style.bloomColor.rgba(), styleTestRgba(94, 192, 232).rgba());
    EXPECT_EQ(style.shapeSize, 22);
    EXPECT_EQ(style.strokeWidth, 2);
    EXPECT_EQ(style.bloomCenterAlpha, 0.55);
    EXPECT_EQ(style.bloomMidAlpha, 0.15);
    EXPECT_FALSE(style.image.has_value());
}

struct StyleStopsCase {
    const char* name;
    QStringList colors;
    std::vector<std::pair<QRgb, double>> stops;
};

void PrintTo(const StyleStopsCase& c, std::ostream* out)
{
    *out << c.name;
}

class StyleStopsTable : public ::testing::TestWithParam<StyleStopsCase> {};

TEST_P(StyleStopsTable, anUnreadableEntryIsSkippedButKeepsItsPlace)
{
    AgentCursorConfig::Style config;
    config.gradientColors = GetParam().colors;
    const AgentCursorStyle style = AgentCursorStyle::fromConfig(config, QStringLiteral("/home/me"));
    std::vector<std::pair<QRgb, double>> stops;
    for (const auto& stop : style.strokeGradientStops) {
        stops.emplace_back(stop.color.rgba(), stop.location);
    }
    EXPECT_EQ(stops, GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(
    Colors, StyleStopsTable,
    ::testing::Values(StyleStopsCase{"redBadBlue",
                                     {QStringLiteral("#f00"), QStringLiteral("nope"), QStringLiteral("#0000ff")},
                                     {{qRgb(255, 0, 0), 0.0}, {qRgb(0, 0, 255), 1.0}}},
                      StyleStopsCase{"one", {QStringLiteral("#f00")}, {{qRgb(255, 0, 0), 0.0}}},
                      StyleStopsCase{
                          "fourEven",
                          {QStringLiteral("#f00"), QStringLiteral("#0f0"), QStringLiteral("x"), QStringLiteral("#00f")},
                          {{qRgb(255, 0, 0), 0.0}, {qRgb(0, 255, 0), 1.0 / 3}, {qRgb(0, 0, 255), 1.0}}},
                      StyleStopsCase{"noneParses", {QStringLiteral("x"), QStringLiteral("y")}, {}}),
    [](const ::testing::TestParamInfo<StyleStopsCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(AgentCursorStyleFromConfig, glowFallsBackAndATildePathIsTheHomeFolder)
{
    QTemporaryDir home;
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(home.filePath(QStringLiteral("arrow.png"))));

    AgentCursorConfig::Style config;
    config.bloomColor = QStringLiteral("not a colour");
    config.imagePath = QStringLiteral("~/arrow.png");
    AgentCursorStyle style = AgentCursorStyle::fromConfig(config, home.path());
    EXPECT_EQ(style.bloomColor.rgba(), styleTestRgba(94, 192, 232).rgba());
    ASSERT_TRUE(style.image.has_value());
    EXPECT_EQ(style.image->size(), QSize(4, 4));
    EXPECT_EQ(style.strokeGradientStops, AgentCursorStyle::defaultGradientStops());

    config.bloomColor = QStringLiteral("#ff000080");
    config.imagePath = QStringLiteral("~/missing.png");
    style = AgentCursorStyle::fromConfig(config, home.path());
    EXPECT_EQ(style.bloomColor.rgba(), styleTestRgba(255, 0, 0, 128).rgba());
    EXPECT_FALSE(style.image.has_value());
}

}  // namespace
}  // namespace diruzu
