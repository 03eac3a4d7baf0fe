#pragma once

// The symbols of the menu-bar panel, drawn by the project as filled paths in
// a 24-point box and named after the system symbols they stand for
// ("xmark", "gearshape", "mic", ...), and the application's icon that heads
// the panel. Nothing is read from an icon set.

#include <QPainterPath>
#include <QPixmap>
#include <QString>

namespace diruzu {

// The filled outline of the named symbol; an empty path for a name the
// panel does not use.
QPainterPath companionPanelSymbol(const QString& systemImage);

// The running application's icon at `sidePoints` (the application's window
// icon when it has one, else the project's paw on its coral tile), drawn for
// `devicePixelRatio`.
QPixmap companionPanelApplicationIcon(int sidePoints, double devicePixelRatio);

}  // namespace diruzu
