#include "ui/JevExplanation.h"

#include <QApplication>

namespace diruzu {

namespace {
// The platform's small system font size.
constexpr int kSmallSystemFontPointSize = 11;
}  // namespace

QString AttributedText::toHtml(Appearance appearance) const
{
    const QString align = alignment.testFlag(Qt::AlignHCenter) ? QStringLiteral("center") : QStringLiteral("left");
    return QStringLiteral("<p align=\"%1\" style=\"color:%2; font-size:%3pt\">%4</p>")
        .arg(align, color.resolved(appearance).name())
        .arg(font.pointSize())
        .arg(text.toHtmlEscaped());
}

AttributedText jevExplanationAttributedString()
{
    AttributedText explanation;
    explanation.text = QStringLiteral("Gemini Live drives your Mac in real time; JEV makes the final call on exactly "
                                      "which button or field each action hits.");
    explanation.font = QApplication::font();
    explanation.font.setPointSize(kSmallSystemFontPointSize);
    explanation.color = PanelPalette::secondaryText();
    explanation.alignment = Qt::AlignHCenter;
    return explanation;
}

}  // namespace diruzu
