#pragma once

// The panel's grouped box: its rows in one column on a rounded, lightly
// filled card, and the hairline between two rows, starting where the rows'
// titles start. The rows bring their own insets; dividers come only from the
// caller.

#include "platform/Appearance.h"

#include <QWidget>

class QVBoxLayout;

namespace diruzu {

class PanelGroup final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 10;

    explicit PanelGroup(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    void setAppearance(Appearance appearance);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_rows;
    Appearance m_appearance = Appearance::light;
};

class PanelGroupDivider final : public QWidget {
    Q_OBJECT

public:
    // 10 row inset + 18 icon frame + 10 spacing.
    static constexpr int kLeadingInset = 38;

    explicit PanelGroupDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace diruzu
