#pragma once

// The short explanation of the two services that the About panel shows as
// its credits: small system font, secondary label colour, centred.

#include "ui/PanelPalette.h"

#include <QFont>
#include <QString>

namespace diruzu {

struct AttributedText {
    QString text;
    QFont font;
    PaletteColor color;
    Qt::Alignment alignment = Qt::AlignLeft;

    // Rich text for a label, in the colour of `appearance`.
    QString toHtml(Appearance appearance) const;
};

// A new value on every call.
AttributedText jevExplanationAttributedString();

}  // namespace diruzu
