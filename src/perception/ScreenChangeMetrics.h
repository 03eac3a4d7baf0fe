#pragma once

// How much the screen changed between two screenshots, without any model: a
// 64-bit difference hash (do two screens look the same), a grid of changed
// cells (where did it change) and the changed fraction of one rectangle (did
// the area around an action change). Pure functions on grey thumbnails; every
// failure (undecodable data, a rectangle too small or not finite) gives
// nothing rather than an error.
//
// Coordinates: rectangles are in pixels of the earlier image, origin at its
// top-left corner.

#include "core/Geometry.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

// The image drawn into a `width` × `height` 8-bit grey thumbnail, stretched to
// that size whatever its aspect ratio, with fast (nearest-pixel) scaling; a
// transparent part reads as black. Nothing when the image is null or the size
// is not positive.
std::optional<QImage> greyThumbnail(const QImage& image, int width, int height);

// Bit r × 8 + c (bit 0 the least significant) is set when pixel c of row r of
// the 9 × 8 thumbnail is brighter than pixel c + 1.
std::optional<std::uint64_t> screenshotDifferenceHash(const QImage& image);
// The same of an encoded picture (decoded at an eighth of its size); nothing
// when it cannot be decoded.
std::optional<std::uint64_t> encodedScreenshotDifferenceHash(const QByteArray& encoded);

// One flag per cell, row by row from the top (index = row × columns + column):
// the cell, 12 × 12 thumbnail pixels, has at least two pixels whose grey
// levels differ by 25 or more.
std::optional<std::vector<bool>> screenChangeGrid(const QByteArray& earlierEncoded, const QByteArray& laterEncoded,
                                                  int columns, int rows);

// The share of the 48 × 48 thumbnails of the rectangle (cut to the earlier
// image) whose grey levels differ by 25 or more, between 0 and 1.
std::optional<double> screenRegionChangeFraction(const QByteArray& earlierEncoded, const QByteArray& laterEncoded,
                                                 const Rect& rectangle);

// Where two captures differ at all, pixel for pixel, as square cells of
// `cellSide` pixels (those of the last row and column may be smaller): the
// change measured at full size, for the detector's passes, which must re-read
// every changed pixel.
struct ExactChangeGrid {
    int cellSide = 0;
    int columns = 0;
    int rows = 0;
    // Row by row from the top, index = row × columns + column.
    std::vector<bool> changed;
    // The share of the cells that changed, 0 when there are none.
    double changedShare() const;
    // Whether a changed cell meets `rectangle` (image pixels).
    bool touches(const QRect& rectangle) const;
};
// Nothing when the images differ in size or pixel format, are null, or the
// cell side is not positive.
std::optional<ExactChangeGrid> exactChangeGrid(const QImage& earlier, const QImage& later, int cellSide);

}  // namespace diruzu
