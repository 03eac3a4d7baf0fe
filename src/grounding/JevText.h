#pragma once

// Text rules shared by every question put to JEV.

#include "core/Geometry.h"

#include <QString>

namespace diruzu {

// Every free text placed into a JEV state object, criterion or instruction:
// line feeds become spaces, the ends are trimmed of white space and
// newlines, and a text longer than `limit` user-perceived characters is cut
// to its first `limit` ones followed by "…".
QString clippedText(const QString& text, int limit);

// Which third-by-third region of `rect` holds `point` ("top left", "center",
// "bottom right", ...), both in one space with y growing upward; the empty
// text when the rectangle has no width or height. A point outside still
// gets the name of the nearest column and row.
QString screenRegionName(Point point, const Rect& rect);

}  // namespace diruzu
