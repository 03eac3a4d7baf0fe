#pragma once

// A translucent material behind a panel's content: a rounded fill in the
// material's colour for the current appearance. There is no blur of what lies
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
    void setAppearance(Appearance appearance);

    WindowMaterial material() const { return m_material; }
    double cornerRadius() const { return m_cornerRadius; }
    // The fill of a material in an appearance (translucent).
    static QColor materialColor(WindowMaterial material, Appearance appearance);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WindowMaterial m_material;
    double m_cornerRadius;
    Appearance m_appearance = Appearance::light;
};

}  // namespace diruzu
