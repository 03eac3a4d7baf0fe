#include "perception/ScreenChangeMetrics.h"

#include <QBuffer>
#include <QImageReader>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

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

// The last pictures decoded, newest first, with the grey thumbnails made of
// them whole. One step of the voice task loop compares the same few
// captures several times (motion grids, the whole frame, the band around the
// point); decoding a screenshot costs far more than all of its comparisons,
// so each distinct picture is decoded, and each thumbnail of it made, once.
// An entry is found by equal bytes (an identity check first, so a shared copy
// costs nothing); it holds its own copy of the bytes, so a caller that
// changes or frees its buffer can never meet a stale picture. The work is
// done under the lock: callers are few and mostly on one thread.
class DecodedImageCache {
public:
    static DecodedImageCache& shared()
    {
        static DecodedImageCache cache;
        return cache;
    }

    std::optional<QImage> decoded(const QByteArray& encoded)
    {
        const std::lock_guard lock(m_mutex);
        const Entry* entry = entryFor(encoded);
        return entry ? std::optional<QImage>(entry->image) : std::nullopt;
    }

    // The whole picture as a grey thumbnail of that size.
    std::optional<QImage> thumbnail(const QByteArray& encoded, QSize size)
    {
        const std::lock_guard lock(m_mutex);
        Entry* entry = entryFor(encoded);
        if (!entry) {
            return std::nullopt;
        }
        for (const auto& [madeSize, made] : entry->thumbnails) {
            if (madeSize == size) {
                return made;
            }
        }
        std::optional<QImage> made = greyThumbnail(entry->image, size.width(), size.height());
        if (made && made->sizeInBytes() <= kMaximumThumbnailBytes) {
            entry->thumbnails.emplace_back(size, *made);
        }
        return made;
    }

private:
    struct Entry {
        QByteArray encoded;
        QImage image;
        std::vector<std::pair<QSize, QImage>> thumbnails;
    };
    // A step's motion samples, its frames before and after and a spare.
    static constexpr std::size_t kMaximumEntries = 8;
    static constexpr qsizetype kMaximumPictureBytes = qsizetype(64) * 1024 * 1024;
    // Grids and bands are small; a huge grid's thumbnail is not kept.
    static constexpr qsizetype kMaximumThumbnailBytes = qsizetype(1024) * 1024;

    // The entry of these bytes, decoded now when none holds them; moved to
    // the front. Null when the bytes are no picture.
    Entry* entryFor(const QByteArray& encoded)
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->encoded.isSharedWith(encoded) || entry->encoded == encoded) {
                std::rotate(m_entries.begin(), entry, entry + 1);
                return &m_entries.front();
            }
        }
        QImage image = QImage::fromData(encoded);
        if (image.isNull()) {
            return nullptr;
        }
        // Bytes that only borrow their buffer (no allocation of their own)
        // are copied: the owner may rewrite it later.
        QByteArray kept = encoded.capacity() > 0 ? encoded : QByteArray(encoded.constData(), encoded.size());
        m_entries.insert(m_entries.begin(), Entry{std::move(kept), std::move(image), {}});
        qsizetype pictureBytes = 0;
        std::size_t keptCount = 0;
        for (const Entry& entry : m_entries) {
            pictureBytes += entry.image.sizeInBytes();
            if (keptCount > 0 && (keptCount >= kMaximumEntries || pictureBytes > kMaximumPictureBytes)) {
                break;
            }
            ++keptCount;
        }
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(keptCount), m_entries.end());
        return &m_entries.front();
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

std::optional<QImage> decodedImage(const QByteArray& encoded)
{
    return DecodedImageCache::shared().decoded(encoded);
}

// The grey thumbnail of the part `crop` of the picture; the whole picture's
// comes from the cache.
std::optional<QImage> croppedThumbnail(const QByteArray& encoded, const QImage& image, const QRect& crop, int side)
{
    if (crop == image.rect()) {
        return DecodedImageCache::shared().thumbnail(encoded, QSize(side, side));
    }
    return greyThumbnail(image.copy(crop), side, side);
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
    const int width = columns * kGridCellSize;
    const int height = rows * kGridCellSize;
    const auto earlier = DecodedImageCache::shared().thumbnail(earlierEncoded, QSize(width, height));
    const auto later = DecodedImageCache::shared().thumbnail(laterEncoded, QSize(width, height));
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
    const auto earlier = croppedThumbnail(earlierEncoded, *earlierImage, *crop, kRegionThumbnailSize);
    const auto later = croppedThumbnail(laterEncoded, *laterImage, laterCrop, kRegionThumbnailSize);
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

double ExactChangeGrid::changedShare() const
{
    if (changed.empty()) {
        return 0;
    }
    return double(std::count(changed.begin(), changed.end(), true)) / double(changed.size());
}

bool ExactChangeGrid::touches(const QRect& rectangle) const
{
    if (cellSide <= 0 || rectangle.isEmpty()) {
        return false;
    }
    const int firstColumn = std::max(0, rectangle.left() / cellSide);
    const int lastColumn = std::min(columns - 1, rectangle.right() / cellSide);
    const int firstRow = std::max(0, rectangle.top() / cellSide);
    const int lastRow = std::min(rows - 1, rectangle.bottom() / cellSide);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            if (changed[std::size_t(row) * std::size_t(columns) + std::size_t(column)]) {
                return true;
            }
        }
    }
    return false;
}

std::optional<ExactChangeGrid> exactChangeGrid(const QImage& earlier, const QImage& later, int cellSide)
{
    if (earlier.isNull() || later.isNull() || cellSide <= 0 || earlier.size() != later.size()
        || earlier.format() != later.format()) {
        return std::nullopt;
    }
    ExactChangeGrid grid;
    grid.cellSide = cellSide;
    grid.columns = (earlier.width() + cellSide - 1) / cellSide;
    grid.rows = (earlier.height() + cellSide - 1) / cellSide;
    grid.changed.assign(std::size_t(grid.columns) * std::size_t(grid.rows), false);
    const int bytesPerPixel = earlier.depth() / 8;
    if (bytesPerPixel <= 0) {
        // Fewer than eight bits a pixel: compare whole rows per cell row.
        for (int y = 0; y < earlier.height(); ++y) {
            const auto bytes = static_cast<std::size_t>((earlier.width() * earlier.depth() + 7) / 8);
            if (std::memcmp(earlier.constScanLine(y), later.constScanLine(y), bytes) != 0) {
                const std::size_t row = std::size_t(y / cellSide) * std::size_t(grid.columns);
                std::fill_n(grid.changed.begin() + std::ptrdiff_t(row), grid.columns, true);
            }
        }
        return grid;
    }
    const auto cellBytes = std::size_t(cellSide) * std::size_t(bytesPerPixel);
    for (int y = 0; y < earlier.height(); ++y) {
        const uchar* a = earlier.constScanLine(y);
        const uchar* b = later.constScanLine(y);
        const std::size_t rowCells = std::size_t(y / cellSide) * std::size_t(grid.columns);
        for (int column = 0; column < grid.columns; ++column) {
            const std::size_t index = rowCells + std::size_t(column);
            if (grid.changed[index]) {
                continue;
            }
            const std::size_t offset = std::size_t(column) * cellBytes;
            const std::size_t length =
                std::min(cellBytes, std::size_t(earlier.width()) * std::size_t(bytesPerPixel) - offset);
            if (std::memcmp(a + offset, b + offset, length) != 0) {
                grid.changed[index] = true;
            }
        }
    }
    return grid;
}

}  // namespace diruzu
