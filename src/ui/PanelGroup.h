#pragma once

// The panel's grouped rows. `PanelGroup` is the card: its rows in one column
// on a rounded, lightly filled rectangle, with no padding of its own (the
// rows bring their insets). `PanelGroupDivider` is the hairline between two
// rows, starting where the rows' titles start; dividers come only from the
// caller. `PanelToggleRow` is a row with a switch bound to a value of the
// caller's, and `PanelPermissionRow` one that shows whether a permission is
// granted and offers to grant it. The rows keep nothing: they show what
// they are given at each `sync` or `setGranted`.

#include "core/Clock.h"
#include "platform/Appearance.h"
#include "ui/PanelPalette.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace diruzu {

class PanelIconButtonBody;

// The system font of the panels at a size in the design's points: a point
// is one logical pixel, as on a Mac, so that text fits the 320-point panel
// as it was laid out for.
QFont panelFont(double points, QFont::Weight weight = QFont::Normal);

// Draws `label`'s text in a palette colour resolved for `appearance`.
void setPanelTextColor(QWidget& label, const PaletteColor& color, Appearance appearance);

class PanelGroup final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 10;

    explicit PanelGroup(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // Pins the card to an appearance; otherwise it follows its palette.
    void setAppearance(Appearance appearance);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* m_rows;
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

// A symbol of the panel in its fixed frame, fitted to `pointSize` and
// filled with a palette colour.
class PanelSymbolView final : public QWidget {
    Q_OBJECT

public:
    PanelSymbolView(const QString& systemImage, double pointSize, int frameWidth, PaletteColor color,
                    QWidget* parent = nullptr);

    const QString& systemImage() const { return m_systemImage; }
    const PaletteColor& color() const { return m_color; }
    void setColor(const PaletteColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemImage;
    QPainterPath m_path;
    double m_pointSize;
    PaletteColor m_color;
};

// A label drawn in a palette colour, resolved for the appearance it is
// shown in and again after each appearance change.
class PanelTintedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit PanelTintedLabel(PaletteColor color, const QString& text = {}, QWidget* parent = nullptr);

    const PaletteColor& color() const { return m_color; }
    void setColor(const PaletteColor& color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    PaletteColor m_color;
};

// The switch of a toggle row, in the small control size: a pill that shows
// the accent colour while on.
class PanelSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PanelSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PanelToggleRow final : public QWidget {
    Q_OBJECT

public:
    // `isOn` is read at each `sync`; `setOn` runs when the user flips the
    // switch, with the new value.
    PanelToggleRow(const QString& title, const QString& systemImage, std::function<bool()> isOn,
                   std::function<void(bool)> setOn, QWidget* parent = nullptr);

    PanelSwitch& toggle() const { return *m_switch; }
    QLabel& titleLabel() const { return *m_title; }
    void sync();

private:
    std::function<bool()> m_isOn;
    QLabel* m_title;
    PanelSwitch* m_switch;
};

class PanelPermissionRow final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kAllowedTooltip = QStringLiteral("Allowed");
    static inline const QString kRelaunchTooltip = QStringLiteral("Restart Diruzu after allowing, so macOS applies it");

    // `relaunch` is what the relaunch button does (shown only for a row
    // with `restartAfterGranting` while not granted).
    PanelPermissionRow(Clock& clock, const QString& title, const QString& systemImage, std::function<void()> grant,
                       bool restartAfterGranting, std::function<void()> relaunch, QWidget* parent = nullptr);

    const QString& title() const { return m_titleText; }
    bool isGranted() const { return m_isGranted; }
    void setGranted(bool granted);

    PanelSymbolView& icon() const { return *m_icon; }
    QPushButton& allowButton() const { return *m_allowButton; }
    PanelIconButtonBody& relaunchButton() const { return *m_relaunchButton; }
    PanelSymbolView& grantedMark() const { return *m_grantedMark; }

private:
    QString m_titleText;
    bool m_restartAfterGranting;
    bool m_isGranted = false;
    PanelSymbolView* m_icon;
    PanelSymbolView* m_grantedMark;
    PanelIconButtonBody* m_relaunchButton;
    QPushButton* m_allowButton;
};

}  // namespace diruzu
