#include "perception/ScreenChangeMetrics.h"

#include <QBuffer>
#include <QImageReader>
#include <QRect>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace diruzu {

namespace {

constexpr int kHashWidth = 9;
constexpr int kHashHeight = 8;
constexpr int kGridCellSize = 12;
constexpr int kRegionThumbnailSize = 48;
// A grey level that moved by this much or more counts as a changed pixel.
constexpr int kChangedPixelDifference = 25;
// A cell with a single changed pixel is noise; two make it changed.
constexpr int kChangedPixelsPerCell = 2;
// A side beyond this would make a thumbnail too large to allocate (or its
// size overflow an int); such a grid gives nothing.
constexpr int kMaximumGridSide = 1024;

std::optional<QImage> decodedImage(const QByteArray& encoded)
{
    QImage image = QImage::fromData(encoded);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

bool isChangedPixel(uchar earlier, uchar later)
{
    return std::abs(int(earlier) - int(later)) >= kChangedPixelDifference;
}

// The smallest whole-pixel rectangle holding `rect` (as an image crop rounds
// a fractional rectangle outwards), or nothing when it is not finite or not
// representable.
std::optional<QRect> integralRect(const Rect& rect)
{
    const double left = std::floor(rect.minX());
    const double top = std::floor(rect.minY());
    const double right = std::ceil(rect.maxX());
    const double bottom = std::ceil(rect.maxY());
    constexpr double limit = std::numeric_limits<int>::max() / 2;
    for (const double value : {left, top, right, bottom}) {
        if (!std::isfinite(value) || std::fabs(value) > limit) {
            return std::nullopt;
        }
    }
    return QRect(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
}

}  // namespace

std::optional<QImage> greyThumbnail(const QImage& image, int width, int height)
{
    if (image.isNull() || width < 1 || height < 1) {
        return std::nullopt;
    }
    // Premultiplied colour is the image drawn over the zero-filled (black)
    // buffer; the grey conversion then drops the alpha.
    QImage scaled = image.size() == QSize(width, height)
        ? image
        : image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (scaled.isNull()) {
        return std::nullopt;
    }
    if (scaled.hasAlphaChannel()) {
        scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage grey = scaled.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull() || grey.size() != QSize(width, height)) {
        return std::nullopt;
    }
    return grey;
}

std::optional<std::uint64_t> screenshotDifferenceHash(const QImage& image)
{
    const auto thumbnail = greyThumbnail(image, kHashWidth, kHashHeight);
    if (!thumbnail) {
        return std::nullopt;
    }
    std::uint64_t hash = 0;
    for (int row = 0; row < kHashHeight; ++row) {
        const uchar* line = thumbnail->constScanLine(row);
        for (int column = 0; column < kHashWidth - 1; ++column) {
            if (line[column] > line[column + 1]) {
                hash |= std::uint64_t(1) << (row * 8 + column);
            }
        }
    }
    return hash;
}

std::optional<std::uint64_t> encodedScreenshotDifferenceHash(const QByteArray& encoded)
{
    // The hash reads a 9 × 8 thumbnail, so the picture is decoded at an
    // eighth of its size: the decoder skips most of the work, which would
    // otherwise cost about as much as encoding the frame did.
    QByteArray data = encoded;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid()) {
        reader.setScaledSize(QSize(std::max(kHashWidth, size.width() / 8), std::max(kHashHeight, size.height() / 8)));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return screenshotDifferenceHash(image);
}

std::optional<std::vector<bool>> screenChangeGrid(const QByteArray& earlierEncoded, const QByteArray& laterEncoded,
                                                  int columns, int rows)
{
    if (columns < 1 || rows < 1 || columns > kMaximumGridSide || rows > kMaximumGridSide) {
        return std::nullopt;
    }
    const auto earlierImage = decodedImage(earlierEncoded);
    const auto laterImage = decodedImage(laterEncoded);
    if (!earlierImage || !laterImage) {
        return std::nullopt;
    }
    const int width = columns * kGridCellSize;
    const int height = rows * kGridCellSize;
    const auto earlier = greyThumbnail(*earlierImage, width, height);
    const auto later = greyThumbnail(*laterImage, width, height);
    if (!earlier || !later) {
        return std::nullopt;
    }
    std::vector<int> changedPixels(std::size_t(columns) * std::size_t(rows), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* earlierLine = earlier->constScanLine(y);
        const uchar* laterLine = later->constScanLine(y);
        const std::size_t rowStart = std::size_t(y / kGridCellSize) * std::size_t(columns);
        for (int x = 0; x < width; ++x) {
            if (isChangedPixel(earlierLine[x], laterLine[x])) {
                ++changedPixels[rowStart + std::size_t(x / kGridCellSize)];
            }
        }
    }
    std::vector<bool> flags;
    flags.reserve(changedPixels.size());
    for (const int count : changedPixels) {
        flags.push_back(count >= kChangedPixelsPerCell);
    }
    return flags;
}

std::optional<double> screenRegionChangeFraction(const QByteArray& earlierEncoded, const QByteArray& laterEncoded,
                                                 const Rect& rectangle)
{
    for (const double value : {rectangle.origin.x, rectangle.origin.y, rectangle.size.width, rectangle.size.height}) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    const auto earlierImage = decodedImage(earlierEncoded);
    const auto laterImage = decodedImage(laterEncoded);
    if (!earlierImage || !laterImage) {
        return std::nullopt;
    }
    const Rect cut = rectangle.intersection(Rect(0, 0, double(earlierImage->width()), double(earlierImage->height())));
    if (cut.isNull() || cut.width() < 2 || cut.height() < 2) {
        return std::nullopt;
    }
    const auto crop = integralRect(cut);
    if (!crop) {
        return std::nullopt;
    }
    // The later image may be smaller: its crop is limited to its own bounds,
    // and a rectangle wholly outside it gives nothing.
    const QRect laterCrop = crop->intersected(laterImage->rect());
    if (laterCrop.isEmpty()) {
        return std::nullopt;
    }
    const auto earlier = greyThumbnail(earlierImage->copy(*crop), kRegionThumbnailSize, kRegionThumbnailSize);
    const auto later = greyThumbnail(laterImage->copy(laterCrop), kRegionThumbnailSize, kRegionThumbnailSize);
    if (!earlier || !later) {
        return std::nullopt;
    }
    int changed = 0;
    for (int y = 0; y < kRegionThumbnailSize; ++y) {
        const uchar* earlierLine = earlier->constScanLine(y);
        const uchar* laterLine = later->constScanLine(y);
        for (int x = 0; x < kRegionThumbnailSize; ++x) {
            changed += isChangedPixel(earlierLine[x], laterLine[x]) ? 1 : 0;
        }
    }
    return double(changed) / double(kRegionThumbnailSize * kRegionThumbnailSize);
}

}  // namespace diruzu
