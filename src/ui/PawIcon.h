#pragma once

// The menu-bar status item's image: a paw print of four toe pads above one
// main pad, 18 x 18 points, filled black and used as a template image (the
// menu bar draws it in its own text colour).

#include <QImage>
#include <QPainterPath>

namespace diruzu {

inline constexpr double kPawIconSizeInPoints = 18;

// The paw in the image's own coordinates (points, origin at the top left,
// y down), symmetric about x = 9.
QPainterPath pawIconPath();
// The paw filled black on transparent, at `pixelsPerPoint` pixels a point
// (its device pixel ratio).
QImage pawIconImage(double pixelsPerPoint = 2);

}  // namespace diruzu
