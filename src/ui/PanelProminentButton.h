#pragma once

// The panels' main action, drawn as a filled accent button with white text
// (the platform's bordered-prominent style). While it cannot be pressed it
// gives up the accent: a faint grey fill with dimmed text, so that nobody
// takes a disabled "Continue" for one that works. It draws no focus ring.

#include <QPushButton>

namespace diruzu {

class PanelProminentButton final : public QPushButton {
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 6;

    explicit PanelProminentButton(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The fill and the text colour as drawn now.
    QColor fillColor() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace diruzu
