#include "ui/AppearancePalette.h"

#include "ui/PanelPalette.h"

#include <QApplication>
#include <QWidget>

namespace diruzu {

namespace {

// Opaque: the palette's roles are drawn over whatever lies behind.
QColor opaque(QColor color)
{
    color.setAlpha(255);
    return color;
}

}  // namespace

QPalette appearancePalette(Appearance appearance)
{
    const bool dark = isDarkAppearance(appearance);
    const bool highContrast = appearance == Appearance::highContrastDark;
    const QColor window =
        highContrast ? QColor(Qt::black) : opaque(PanelPalette::windowBackground().resolved(appearance));
    const QColor text = highContrast ? QColor(Qt::white) : opaque(PanelPalette::primaryText().resolved(appearance));
    const QColor base = highContrast ? QColor(Qt::black) : (dark ? QColor(30, 30, 30) : QColor(Qt::white));
    const QColor button = highContrast ? QColor(Qt::black) : (dark ? QColor(80, 80, 80) : QColor(Qt::white));
    const QColor accent = PanelPalette::accent().resolved(appearance);

    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, dark ? window.lighter(115) : window.darker(104));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::PlaceholderText, PanelPalette::tertiaryText().resolved(appearance));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    return palette;
}

Appearance appearanceOfPalette(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    if (window == QColor(Qt::black) && palette.color(QPalette::Active, QPalette::WindowText) == QColor(Qt::white)) {
        return Appearance::highContrastDark;
    }
    return window.lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget& widget)
{
    return appearanceOfPalette(widget.palette());
}

AppearanceFollower::AppearanceFollower(SystemAppearance* source, QObject* parent) : QObject(parent), m_source(source)
{
    if (m_source && m_source->notificationCenter()) {
        m_observer =
            m_source->notificationCenter()->addObserver(appearancenotification::didChangeEffectiveAppearance, this,
                                                        [this](const QString&, const QVariantMap&) { apply(); });
    }
    apply();
}

AppearanceFollower::~AppearanceFollower()
{
    if (m_observer && m_source && m_source->notificationCenter()) {
        m_source->notificationCenter()->removeObserver(*m_observer);
    }
}

void AppearanceFollower::apply()
{
    m_applied = m_source ? m_source->effectiveAppearance() : Appearance::light;
    // Every widget hears the palette change and repaints with its dynamic
    // colours resolved again.
    QApplication::setPalette(appearancePalette(m_applied));
}

}  // namespace diruzu
