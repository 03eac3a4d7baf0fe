// Bounds for a range and the range at a position follow the text as it is
// drawn (a proportional font), not a fixed advance per character.

#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/render/DesktopRenderer.h"

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

class TextGeometry : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/pointer-gestures.json")};

    AXResult<AXValue> ask(const char* attribute, const AXValue& parameter)
    {
        return world.services.accessibility->copyParameterizedAttributeValue(world.reference("name-field"),
                                                                             QString::fromLatin1(attribute), parameter);
    }
    Rect bounds(std::int64_t location, std::int64_t length)
    {
        return ask("AXBoundsForRange", AXTextRange{location, length}).value.rect().value_or(Rect());
    }
};

TEST_F(TextGeometry, BoundsMeasureTheDrawnFont)
{
    // "hello world": the renderer's 13-pixel face gives each letter its own width.
    QFont font(DesktopRenderer::fontFamily());
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetricsF metrics(font);
    EXPECT_NEAR(bounds(0, 5).width(), metrics.horizontalAdvance(QStringLiteral("hello")), 1.0);
    EXPECT_GT(bounds(6, 1).width(), bounds(2, 1).width());  // "w" is wider than "l"
    // Consecutive ranges abut; the text starts inside the field's left edge.
    EXPECT_NEAR(bounds(0, 5).maxX(), bounds(5, 1).minX(), 0.01);
    const Rect field(120, 200, 300, 24);  // the field's frame on screen
    EXPECT_GT(bounds(0, 1).minX(), field.minX());
    EXPECT_TRUE(field.contains({bounds(0, 11).midX(), bounds(0, 11).midY()}));
}

TEST_F(TextGeometry, RangeForPositionFindsTheCharacterUnderThePoint)
{
    for (std::int64_t index : {0, 2, 5, 6, 10}) {
        const Rect character = bounds(index, 1);
        const auto range = ask("AXRangeForPosition", Point{character.midX(), character.midY()});
        ASSERT_TRUE(range.ok());
        EXPECT_EQ(*range.value.range(), (AXTextRange{index, 1})) << "character " << index;
    }
    // Past the text's end: an empty range at the end.
    EXPECT_EQ(*ask("AXRangeForPosition", Point{410, 210}).value.range(), (AXTextRange{11, 0}));
    EXPECT_EQ(ask("AXBoundsForRange", AXTextRange{8, 5}).error, AXError::illegalArgument);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
