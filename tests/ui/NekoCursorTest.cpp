#include "ui/NekoCursor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace diruzu {
namespace {

struct NekoDirectionCase {
    double dx;
    double dy;
    double minimumDistance;
    std::optional<NekoDirection> expected;
};

std::string describeNekoDirection(const std::optional<NekoDirection>& direction)
{
    return direction ? nekoDirectionRawValue(*direction).toStdString() : std::string("none");
}

Point nekoPointAtDegrees(double degrees, double length)
{
    const double radians = degrees * std::numbers::pi / 180;
    return {length * std::cos(radians), length * std::sin(radians)};
}

TEST(NekoDirectionTest, SectorsOfFortyFiveDegreesWithTheLowerBoundIncluded)
{
    const Point at22 = nekoPointAtDegrees(22.5, 10);
    const Point at337 = nekoPointAtDegrees(337.5, 10);
    const Point at45 = nekoPointAtDegrees(-45, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NekoDirectionCase cases[] = {
        {10, 0, 1.5, NekoDirection::right},
        {0, 10, 1.5, NekoDirection::down},
        {-10, 0, 1.5, NekoDirection::left},
        {0, -10, 1.5, NekoDirection::up},
        {at45.x, at45.y, 1.5, NekoDirection::upRight},
        {-7, -7, 1.5, NekoDirection::upLeft},
        {-7, 7, 1.5, NekoDirection::downLeft},
        {7, 7, 1.5, NekoDirection::downRight},
        // Exactly on a boundary: the sector that starts there.
        {at22.x, at22.y, 1.5, NekoDirection::downRight},
        {at337.x, at337.y, 1.5, NekoDirection::right},
        // 1.4 points is no movement; 1.5 is.
        {1.4, 0, 1.5, std::nullopt},
        {1.5, 0, 1.5, NekoDirection::right},
        {0.3, 0.3, 0.5, std::nullopt},
        // An angle that is no number faces right.
        {nan, 1e9, 0.5, NekoDirection::right},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0.5,
         NekoDirection::downRight},
    };
    for (const NekoDirectionCase& testCase : cases) {
        EXPECT_EQ(describeNekoDirection(nekoDirectionForMovement(testCase.dx, testCase.dy, testCase.minimumDistance)),
                  describeNekoDirection(testCase.expected))
            << testCase.dx << ", " << testCase.dy;
    }
    // A distance that is no number is never below the minimum: the sector
    // test then finds no number either.
    EXPECT_EQ(nekoDirectionForMovement(nan, nan, 0.5), std::optional<NekoDirection>(NekoDirection::right));
}

TEST(NekoDirectionTest, RawValuesAndSpriteWords)
{
    EXPECT_EQ(nekoDirectionRawValue(NekoDirection::downRight), QStringLiteral("downRight"));
    EXPECT_EQ(nekoDirectionSpriteWord(NekoDirection::downRight), QStringLiteral("downright"));
    for (NekoDirection direction : kAllNekoDirections) {
        EXPECT_EQ(nekoDirectionFromRawValue(nekoDirectionRawValue(direction)), direction);
    }
    EXPECT_EQ(nekoDirectionFromRawValue(QStringLiteral("downright")), std::nullopt);
    EXPECT_EQ(nekoDirectionFromRawValue(QString()), std::nullopt);
}

TEST(NekoAnimationTest, SpriteByStillTicksWithTheFrameAlternating)
{
    NekoAnimationState cat;
    EXPECT_EQ(cat.currentSpriteName(), QStringLiteral("right1")) << "before the first tick";
    cat.advance({100, 100});
    EXPECT_EQ(cat.currentSpriteName(), QStringLiteral("downright2"));
    QStringList seen;
    for (int tick = 1; tick <= 21; ++tick) {
        cat.advance({100.5, 100.5});  // under 1.5 points a tick: still
        seen.append(cat.currentSpriteName());
    }
    const QStringList expected = {
        "awake",    "awake",    "awake",    "awake",    "awake",    "scratch2", "scratch1",
        "scratch2", "scratch1", "scratch2", "scratch1", "scratch2", "scratch1", "scratch2",
        "scratch1", "scratch2", "scratch1", "scratch2", "scratch1", "sleep2",   "sleep1",
    };
    EXPECT_EQ(seen, expected);
    // A move of 1.5 points wakes it into running again.
    cat.advance({100.5, 102.0});
    EXPECT_EQ(cat.currentSpriteName(), QStringLiteral("down2"));
    EXPECT_EQ(cat.secondsSinceLastMovement(), 0);
}

struct NekoFootprintCase {
    const char* name;
    std::vector<Point> trail;
    int stride;
    std::vector<NekoFootprint> expected;
};

TEST(NekoFootprintTest, PrintsEveryStridePointsFacingTheWayTheTrailWent)
{
    std::vector<Point> tenPoints;
    for (int index = 0; index < 10; ++index) {
        tenPoints.push_back({index * 10.0, 0});
    }
    const NekoFootprintCase cases[] = {
        {"none", {}, 3, {}},
        {"one point", {{5, 5}}, 3, {}},
        {"ten points, stride 3",
         tenPoints,
         3,
         {{{10, 0}, NekoDirection::right}, {{40, 0}, NekoDirection::right}, {{70, 0}, NekoDirection::right}}},
        {"a step under half a point faces right", {{0, 0}, {0, 0.4}}, 3, {{{0, 0.4}, NekoDirection::right}}},
        {"a step of half a point has a direction", {{0, 0}, {0, 0.5}}, 3, {{{0, 0.5}, NekoDirection::down}}},
        {"stride 1", {{0, 0}, {0, -5}, {-5, -5}}, 1, {{{0, -5}, NekoDirection::up}, {{-5, -5}, NekoDirection::left}}},
        // Would loop for ever: no prints, as for a negative stride.
        {"stride 0", tenPoints, 0, {}},
        {"negative stride", tenPoints, -3, {}},
    };
    for (const NekoFootprintCase& testCase : cases) {
        EXPECT_EQ(nekoFootprints(testCase.trail, testCase.stride), testCase.expected) << testCase.name;
    }
}

TEST(NekoFootprintTest, OpacityRisesFromOldestToNewest)
{
    EXPECT_DOUBLE_EQ(nekoFootprintOpacity(0, 3), 0.15);
    EXPECT_DOUBLE_EQ(nekoFootprintOpacity(1, 3), 0.425);
    EXPECT_DOUBLE_EQ(nekoFootprintOpacity(2, 3), 0.70);
    EXPECT_DOUBLE_EQ(nekoFootprintOpacity(0, 1), 0.15);
}

class NekoSpriteLoaderTest : public ::testing::Test {
protected:
    ~NekoSpriteLoaderTest() override { setNekoSpriteResourcesFolderForTesting(QString()); }
    QTemporaryDir folder;
};

TEST_F(NekoSpriteLoaderTest, TheBundleHasEveryNamedSpriteInItsFolder)
{
    const std::vector<QString> names = allNekoSpriteNames();
    ASSERT_EQ(names.size(), 29u);
    const QString shipped = QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources");
    setNekoSpriteResourcesFolderForTesting(shipped);
    for (const QString& name : names) {
        EXPECT_TRUE(QFile::exists(shipped + "/NekoSprites/" + name + ".png")) << name.toStdString();
        const auto image = loadNekoSprite(name);
        ASSERT_TRUE(image) << name.toStdString();
        EXPECT_FALSE(image->isNull());
    }
    EXPECT_EQ(QDir(shipped + "/NekoSprites").entryList(QDir::Files).size(), 29);
}

TEST_F(NekoSpriteLoaderTest, FallsBackToTheTopLevelAndDoesNotRememberMisses)
{
    setNekoSpriteResourcesFolderForTesting(folder.path());
    EXPECT_EQ(loadNekoSprite(QStringLiteral("awake")), std::nullopt);

    // Written after the miss: found at the next request, at the top level.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("awake.png")), "PNG"));
    auto loaded = loadNekoSprite(QStringLiteral("awake"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixelColor(1, 1), QColor(Qt::red));

    // Cached: a later file in the folder does not replace it.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("NekoSprites")));
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(folder.filePath(QStringLiteral("NekoSprites/awake.png")), "PNG"));
    EXPECT_EQ(loadNekoSprite(QStringLiteral("awake"))->pixelColor(1, 1), QColor(Qt::red));

    // An unreadable file is no sprite.
    QFile broken(folder.filePath(QStringLiteral("NekoSprites/sleep1.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();
    EXPECT_EQ(loadNekoSprite(QStringLiteral("sleep1")), std::nullopt);
}

}  // namespace
}  // namespace diruzu
