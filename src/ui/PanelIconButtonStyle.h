#pragma once

// The small square icon buttons of the panels: a 26 × 26 point button whose
// label (a symbol, or a short text) is drawn at 12 points in the secondary
// text colour, on a rounded fill that shows the press (the system fill,
// shrunk to 96 %) and the hover (the secondary fill), with the pointing-hand
// cursor over the whole button. The press animates its size over 0.15 s
// (ease-out) on the injected clock; the hover fill changes at once.

#include "core/Clock.h"
#include "ui/AnimationModel.h"

#include <QAbstractButton>
#include <QPainterPath>

namespace diruzu {

class PanelIconButtonBody final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kSidePoints = 26;
    static constexpr double kCornerRadiusPoints = 6;
    static constexpr double kLabelPointSize = 12;
    static constexpr double kPressedScale = 0.96;
    static constexpr double kPressAnimationSeconds = 0.15;

    // `symbol` is fitted, without stretching, into the label's 12 point
    // square; when empty, `title` is drawn instead. The title is the
    // button's accessible name either way.
    PanelIconButtonBody(Clock& clock, const QString& title, QPainterPath symbol, QWidget* parent = nullptr);

    bool isHovered() const { return m_isHovered; }
    // The rounded fill behind the label now: transparent when neither
    // pressed nor hovered.
    QColor backgroundFill() const;
    // The size drawn now, as a fraction of the full button.
    double presentedScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void animatePress(bool pressed);

    Clock& m_clock;
    QPainterPath m_symbol;
    bool m_isHovered = false;
    AnimatedValue<double> m_scale{1.0};
    // Repaints while the press animates.
    ClockTimer m_frames;
};

// The panels' icon-button style: it keeps nothing, and each button it
// styles gets a body of its own, not hovered.
struct PanelIconButtonStyle {
    PanelIconButtonBody* makeBody(Clock& clock, const QString& title, QPainterPath symbol,
                                  QWidget* parent = nullptr) const
    {
        return new PanelIconButtonBody(clock, title, std::move(symbol), parent);
    }
};

}  // namespace diruzu
