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

QColor disabledTextColor(Appearance appearance)
{
    // The system's disabled label colour: a quarter of the label's contrast
    // on the light and dark windows; a mid grey, still legible, on black.
    switch (appearance) {
    case Appearance::light: return {176, 176, 176};
    case Appearance::dark: return {104, 104, 104};
    case Appearance::highContrastDark: return {140, 140, 140};
    }
    return {176, 176, 176};
}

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

    // The enabled look holds for the active and the inactive window alike;
    // a disabled control has its own, dimmed colours, so that a button that
    // cannot be pressed does not look as if it could.
    QPalette palette(button, window);
    const auto setEnabledColor = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
    };
    setEnabledColor(QPalette::Window, window);
    setEnabledColor(QPalette::WindowText, text);
    setEnabledColor(QPalette::Base, base);
    setEnabledColor(QPalette::AlternateBase, dark ? window.lighter(115) : window.darker(104));
    setEnabledColor(QPalette::Text, text);
    setEnabledColor(QPalette::Button, button);
    setEnabledColor(QPalette::ButtonText, text);
    setEnabledColor(QPalette::PlaceholderText, PanelPalette::tertiaryText().resolved(appearance));
    setEnabledColor(QPalette::ToolTipBase, base);
    setEnabledColor(QPalette::ToolTipText, text);
    setEnabledColor(QPalette::Highlight, accent);
    setEnabledColor(QPalette::HighlightedText, Qt::white);
    setEnabledColor(QPalette::Link, accent);

    const QColor disabledText = disabledTextColor(appearance);
    const QColor disabledButton =
        highContrast ? QColor(Qt::black) : (dark ? QColor(58, 58, 58) : QColor(246, 246, 246));
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, dark ? window : QColor(246, 246, 246));
    palette.setColor(QPalette::Disabled, QPalette::AlternateBase, dark ? window.lighter(115) : window.darker(104));
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button, disabledButton);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ToolTipBase, base);
    palette.setColor(QPalette::Disabled, QPalette::ToolTipText, text);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, window);
    palette.setColor(QPalette::Disabled, QPalette::Link, disabledText);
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
