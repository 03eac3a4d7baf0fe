#pragma once

// A translucent material behind a panel's content: a rounded fill in the
// material's colour for the appearance its palette carries (the
// application's, which follows the system). There is no blur of what lies
// behind the window (nothing here can read it); the fill stays the same
// whether or not the window is key.

#include "platform/Appearance.h"

#include <QWidget>

namespace diruzu {

enum class WindowMaterial { popover, windowBackground, sidebar, hudWindow };

class WindowMaterialBackground final : public QWidget {
    Q_OBJECT

public:
    WindowMaterialBackground(WindowMaterial material, double cornerRadius, QWidget* parent = nullptr);

    // The update of the view: a new material and radius, drawn again.
    void setMaterial(WindowMaterial material, double cornerRadius);
    // Pins the view to an appearance (its own palette).
    void setAppearance(Appearance appearance);

    WindowMaterial material() const { return m_material; }
    double cornerRadius() const { return m_cornerRadius; }
    // The fill of a material in an appearance (translucent).
    static QColor materialColor(WindowMaterial material, Appearance appearance);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WindowMaterial m_material;
    double m_cornerRadius;
};

}  // namespace diruzu
