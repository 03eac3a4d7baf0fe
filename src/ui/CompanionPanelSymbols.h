#pragma once

// The symbols of Diruzu's panels and windows, drawn by the project as filled
// paths in a 24-point box and named after the system symbols they stand for
// ("xmark", "gearshape", "mic", ...), and the application's icon that heads
// the panel. Nothing is read from an icon set.

#include <QPainterPath>
#include <QPixmap>
#include <QString>

class QAbstractButton;

namespace diruzu {

// The filled outline of the named symbol; an empty path for a name the
// panel does not use.
QPainterPath companionPanelSymbol(const QString& systemImage);

// The button shows the named symbol as its icon, fitted into the icon's
// size, in the button's text colour for its palette now (the disabled one
// while it is disabled), so the symbol follows the appearance.
void showPanelSymbolAsIcon(QAbstractButton& button, const QString& systemImage);

// The running application's icon at `sidePoints` (the application's window
// icon when it has one, else the project's paw on its coral tile), drawn for
// `devicePixelRatio`.
QPixmap companionPanelApplicationIcon(int sidePoints, double devicePixelRatio);

}  // namespace diruzu
