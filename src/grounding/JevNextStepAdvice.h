#pragma once

// The mark record that JEV's next-step advice reads, as the voice session
// builds it, and the naming of a point's region on its screen.

#include "core/Geometry.h"

#include <QString>

namespace diruzu {

namespace JevNextStepAdvice {

struct Mark {
    // The short text by which the mark is named in the hint ("[button:Save]").
    QString markText;
    // The mark's role in plain words ("button", "text", ...).
    QString roleWord;
    QString label;
    // `screenRegionName` of the mark's centre on its screen, or empty.
    QString regionName;

    friend bool operator==(const Mark&, const Mark&) = default;
};

}  // namespace JevNextStepAdvice

// The third of the height ("top", "middle", "bottom") and of the width
// ("left", "center", "right") of `rect` that hold `point`, joined by a space;
// "center" alone for the middle cell; empty for a rectangle without width or
// height. Both in the same space with y up; a point outside still gets a name
// by the same arithmetic.
QString screenRegionName(Point point, const Rect& rect);

}  // namespace diruzu
