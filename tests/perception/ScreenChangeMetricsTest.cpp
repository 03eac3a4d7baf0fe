// The change metrics on lossless (PNG) grey images made at exactly the
// thumbnail size, so that no encoding loss or scaling moves a grey level or
// spreads a pixel: every expected figure is counted from the pixels set.

#include "perception/ScreenChangeMetrics.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace diruzu;

namespace {

struct Pixel {
    int x = 0;
    int y = 0;
    int grey = 0;
};

QImage greyImage(int width, int height, int background, const std::vector<Pixel>& pixels = {})
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(QColor(background, background, background));
    for (const Pixel& pixel : pixels) {
        image.scanLine(pixel.y)[pixel.x] = uchar(pixel.grey);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

QByteArray png(const QImage& image)
{
    return encoded(image, "png");
}

// A 9 × 8 image whose every row is `row`.
QImage hashImage(const std::vector<int>& row)
{
    QImage image(9, 8, QImage::Format_Grayscale8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            image.scanLine(y)[x] = uchar(row[std::size_t(x)]);
        }
    }
    return image;
}

// ---------------------------------------------------------------- difference hash

struct HashCase {
    std::string name;
    QImage image;
    std::uint64_t expected = 0;
};

void PrintTo(const HashCase& c, std::ostream* out)
{
    *out << c.name;
}

class DifferenceHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(DifferenceHash, SetsOneBitPerDarkerNeighbour)
{
    const auto hash = screenshotDifferenceHash(GetParam().image);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, GetParam().expected);
}

QImage oneDarkerStep()
{
    // Row 2: pixel 3 brighter than pixel 4, nothing else: bit 2 × 8 + 3.
    QImage image = greyImage(9, 8, 100);
    image.scanLine(2)[3] = 101;
    image.scanLine(2)[4] = 100;
    return image;
}

QImage colourDarkening()
{
    // Colour pixels compare by their grey level, and a transparent pixel
    // reads as black: white, red, transparent white, black, ...
    QImage image(9, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y) {
        const QRgb row[9] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgba(255, 255, 255, 0),
                             qRgb(0, 0, 0),       qRgb(0, 0, 0),   qRgb(0, 0, 0),
                             qRgb(0, 0, 0),       qRgb(0, 0, 0),   qRgb(0, 0, 0)};
        for (int x = 0; x < 9; ++x) {
            image.setPixel(x, y, row[x]);
        }
    }
    return image;
}

std::uint64_t everyRow(std::uint8_t rowBits)
{
    std::uint64_t hash = 0;
    for (int row = 0; row < 8; ++row) {
        hash |= std::uint64_t(rowBits) << (row * 8);
    }
    return hash;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DifferenceHash,
    ::testing::Values(HashCase{"Uniform", greyImage(9, 8, 128), 0},
                      HashCase{"DarkerLeftToRight", hashImage({250, 220, 190, 160, 130, 100, 70, 40, 10}),
                               ~std::uint64_t(0)},
                      HashCase{"BrighterLeftToRight", hashImage({10, 40, 70, 100, 130, 160, 190, 220, 250}), 0},
                      // Equal neighbours leave the bit clear.
                      HashCase{"EqualPairs", hashImage({9, 9, 5, 5, 9, 9, 5, 5, 1}), everyRow(0b1010'0010)},
                      HashCase{"OneStepSetsBitRowTimesEightPlusColumn", oneDarkerStep(), std::uint64_t(1) << 19},
                      HashCase{"ColourAndTransparency", colourDarkening(), everyRow(0b0000'0011)}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(DifferenceHash, NullImageGivesNothing)
{
    EXPECT_FALSE(screenshotDifferenceHash(QImage()).has_value());
}

// ---------------------------------------------------------------- change grid

// 3 columns × 2 rows: 36 × 24 pixels, cells of 12 × 12.
struct GridCase {
    std::string name;
    std::vector<Pixel> laterPixels;
    std::vector<bool> expected;
};

void PrintTo(const GridCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangeGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(ChangeGrid, FlagsCellsWithTwoStronglyChangedPixels)
{
    const QByteArray earlier = png(greyImage(36, 24, 100));
    const QByteArray later = png(greyImage(36, 24, 100, GetParam().laterPixels));
    const auto grid = screenChangeGrid(earlier, later, 3, 2);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(*grid, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeGrid,
    ::testing::Values(
        GridCase{"Identical", {}, {false, false, false, false, false, false}},
        GridCase{"OnePixelIsNoise", {{30, 20, 255}}, {false, false, false, false, false, false}},
        // Row 1, column 2: index 1 × 3 + 2.
        GridCase{"TwoPixelsInLastCell", {{30, 20, 255}, {35, 23, 0}}, {false, false, false, false, false, true}},
        GridCase{"DifferenceOf25Counts", {{12, 0, 125}, {23, 11, 75}}, {false, true, false, false, false, false}},
        GridCase{"DifferenceOf24DoesNot", {{12, 0, 124}, {23, 11, 76}}, {false, false, false, false, false, false}},
        // One changed pixel on each side of a cell border changes neither cell.
        GridCase{"PixelsInNeighbouringCells", {{11, 5, 0}, {12, 5, 0}}, {false, false, false, false, false, false}}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(ChangeGrid, NoCellsOrUndecodableDataGiveNothing)
{
    const QByteArray image = png(greyImage(36, 24, 100));
    const std::vector<std::pair<int, int>> sizes = {{0, 2}, {3, 0}, {-1, 2}, {std::numeric_limits<int>::max(), 2}};
    for (const auto& [columns, rows] : sizes) {
        EXPECT_FALSE(screenChangeGrid(image, image, columns, rows).has_value()) << columns << " × " << rows;
    }
    EXPECT_FALSE(screenChangeGrid(image, QByteArray("not an image"), 3, 2).has_value());
    EXPECT_FALSE(screenChangeGrid(QByteArray(), image, 3, 2).has_value());
}

// ---------------------------------------------------------------- repeated pictures

// Decoded pictures are reused between calls: a picture handed again, copied,
// rewritten in place or borrowed from a buffer that changed must still be
// read as it is now. BMP keeps every picture of one size at one byte length.
QByteArray bmp(const QImage& image)
{
    return encoded(image, "bmp");
}

TEST(ChangeGrid, RepeatedAndRewrittenPicturesAreReadAsTheyAreNow)
{
    // 2 × 1 cells of 12 × 12: a change in the left cell or in the right one.
    const QByteArray plain = bmp(greyImage(24, 12, 100));
    const QByteArray left = bmp(greyImage(24, 12, 100, {{2, 2, 200}, {3, 3, 200}}));
    const QByteArray right = bmp(greyImage(24, 12, 100, {{20, 2, 200}, {21, 3, 200}}));
    ASSERT_EQ(left.size(), right.size());
    const std::vector<bool> leftChanged{true, false};
    const std::vector<bool> rightChanged{false, true};

    EXPECT_EQ(screenChangeGrid(plain, left, 2, 1), leftChanged);
    EXPECT_EQ(screenChangeGrid(plain, right, 2, 1), rightChanged) << "same length, other picture";
    EXPECT_EQ(screenChangeGrid(plain, QByteArray(left.constData(), left.size()), 2, 1), leftChanged) << "a copy";
    EXPECT_EQ(screenChangeGrid(right, plain, 2, 1), rightChanged) << "the other way round";

    QByteArray rewritten(left.constData(), left.size());
    EXPECT_EQ(screenChangeGrid(plain, rewritten, 2, 1), leftChanged);
    std::copy(right.begin(), right.end(), rewritten.begin());
    EXPECT_EQ(screenChangeGrid(plain, rewritten, 2, 1), rightChanged) << "rewritten in place";

    std::vector<char> storage(left.begin(), left.end());
    const QByteArray borrowed = QByteArray::fromRawData(storage.data(), qsizetype(storage.size()));
    EXPECT_EQ(screenChangeGrid(plain, borrowed, 2, 1), leftChanged);
    std::copy(right.begin(), right.end(), storage.begin());
    EXPECT_EQ(screenChangeGrid(plain, borrowed, 2, 1), rightChanged) << "its borrowed buffer rewritten";
    const auto fraction = screenRegionChangeFraction(plain, borrowed, Rect(0, 0, 12, 12));
    ASSERT_TRUE(fraction.has_value());
    EXPECT_EQ(*fraction, 0.0) << "the left half is unchanged now";
}

// ---------------------------------------------------------------- region fraction

std::vector<Pixel> changedPixels(int count, int left, int grey)
{
    std::vector<Pixel> pixels;
    for (int i = 0; i < count; ++i) {
        pixels.push_back({left + i % 48, i / 48, grey});
    }
    return pixels;
}

struct RegionCase {
    std::string name;
    // Both images are 96 × 48 at grey 100; the later one has these pixels.
    std::vector<Pixel> laterPixels;
    Rect rectangle;
    std::optional<double> expected;
};

void PrintTo(const RegionCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegionChange : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionChange, CountsChangedPixelsOfTheThumbnail)
{
    const QByteArray earlier = png(greyImage(96, 48, 100));
    const QByteArray later = png(greyImage(96, 48, 100, GetParam().laterPixels));
    const auto fraction = screenRegionChangeFraction(earlier, later, GetParam().rectangle);
    ASSERT_EQ(fraction.has_value(), GetParam().expected.has_value());
    if (fraction) {
        EXPECT_DOUBLE_EQ(*fraction, *GetParam().expected);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionChange,
    ::testing::Values(RegionCase{"Identical", {}, Rect(0, 0, 48, 48), 0.0},
                      RegionCase{"DifferenceOf25Counts", changedPixels(24, 0, 125), Rect(0, 0, 48, 48), 24.0 / 2304},
                      RegionCase{"DifferenceOf24DoesNot", changedPixels(24, 0, 124), Rect(0, 0, 48, 48), 0.0},
                      RegionCase{"ChangeOutsideTheRectangle", changedPixels(96, 48, 0), Rect(0, 0, 48, 48), 0.0},
                      // Cut to x 48…96 (48 wide, no scaling) before cropping; uncut, the
                      // crop would be stretched and the count would differ.
                      RegionCase{"PastTheRightEdgeIsCut", changedPixels(96, 48, 0), Rect(48, 0, 200, 48), 96.0 / 2304},
                      RegionCase{"OnePixelWide", changedPixels(96, 0, 0), Rect(10, 0, 1, 48), std::nullopt},
                      RegionCase{"OnePixelHigh", changedPixels(96, 0, 0), Rect(0, 10, 48, 1.5), std::nullopt},
                      RegionCase{"OutsideTheImage", {}, Rect(100, 0, 48, 48), std::nullopt},
                      RegionCase{"NotANumber", {}, Rect(0, 0, kNaN, 48), std::nullopt},
                      RegionCase{"InfiniteOrigin", {}, Rect(-kInfinity, 0, 48, 48), std::nullopt},
                      RegionCase{"InfiniteSize", {}, Rect(0, 0, kInfinity, 48), std::nullopt}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(RegionChange, LaterImageWithoutTheRectangleOrUndecodableGivesNothing)
{
    const QByteArray wide = png(greyImage(96, 48, 100));
    const QByteArray narrow = png(greyImage(40, 48, 100));
    EXPECT_FALSE(screenRegionChangeFraction(wide, narrow, Rect(48, 0, 48, 48)).has_value());
    EXPECT_FALSE(screenRegionChangeFraction(wide, QByteArray("x"), Rect(0, 0, 48, 48)).has_value());
    EXPECT_FALSE(screenRegionChangeFraction(QByteArray(), wide, Rect(0, 0, 48, 48)).has_value());
}

}  // namespace
