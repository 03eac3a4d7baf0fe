#pragma once

// The system appearance as the widgets see it. The application's palette
// carries it (Qt's own way of telling every widget the theme), so standard
// widgets follow it too and each view learns it from its own palette: a
// view drawn with dynamic colours resolves them for `appearanceOf(*this)`
// and repaints on the palette change that follows a switch.

#include "platform/Appearance.h"

#include <QObject>
#include <QPalette>

#include <optional>

class QWidget;

namespace diruzu {

// The palette of an appearance: light, dark, and the high-contrast dark one
// (pure black behind pure white).
QPalette appearancePalette(Appearance appearance);
// The text colour of a control that cannot be used now, opaque.
QColor disabledTextColor(Appearance appearance);
// The appearance a palette was made for (any other palette: light when its
// window colour is light, else dark).
Appearance appearanceOfPalette(const QPalette& palette);
Appearance appearanceOf(const QWidget& widget);

// Keeps the application's palette on the system's appearance: applied when
// made, then again at each change notice. Main thread only.
class AppearanceFollower final : public QObject {
    Q_OBJECT

public:
    // Null: the application stays light.
    explicit AppearanceFollower(SystemAppearance* source, QObject* parent = nullptr);
    ~AppearanceFollower() override;

    // What was applied last.
    Appearance appearance() const { return m_applied; }

private:
    void apply();

    SystemAppearance* m_source;
    std::optional<NotificationCenter::ObserverId> m_observer;
    Appearance m_applied = Appearance::light;
};

}  // namespace diruzu
