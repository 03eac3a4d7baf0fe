#pragma once

// The panel's middle section once setup is finished: the banner of a waiting
// update, the talk button with the shortcuts' reminder, the three switches
// of the companion's main behaviours, and the running typed task's status
// line. It keeps nothing: its owner calls `sync` at every redraw, and every
// switch and button acts on the coordinator or the settings services.

#include "core/Clock.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace diruzu {

class CompanionManager;
class PanelGroup;
class PanelToggleRow;
struct CompanionPanelEnvironment;

// The typed task's spinner, in the mini control size: it turns on the clock
// while it is shown.
class PanelProgressSpinner final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSpokes = 12;
    static constexpr Nanoseconds kStepInterval = std::chrono::nanoseconds(1'000'000'000 / kSpokes);

    explicit PanelProgressSpinner(Clock& clock, QWidget* parent = nullptr);
    int phase() const { return m_phase; }
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ClockTimer m_turn;
    int m_phase = 0;
};

class PanelReadySection final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kHint = QStringLiteral("or hold ⌃⌥ to talk, ⌃K to type");

    // `environment` must outlive the section (its owner's).
    PanelReadySection(CompanionManager& companionManager, const CompanionPanelEnvironment& environment,
                      QWidget* parent = nullptr);

    PanelGroup& updateBanner() const { return *m_updateBanner; }
    QLabel& updateLabel() const { return *m_updateLabel; }
    QPushButton& updateButton() const { return *m_updateButton; }
    QPushButton& talkButton() const { return *m_talkButton; }
    QLabel& hintLabel() const { return *m_hintLabel; }
    // "Click and type for me", "On-device understanding", "Share screenshots".
    PanelToggleRow& toggleRow(int index) const { return *m_toggleRows.at(static_cast<std::size_t>(index)); }
    QWidget& statusLine() const { return *m_statusLine; }
    PanelProgressSpinner& spinner() const { return *m_spinner; }
    QLabel& activityLabel() const { return *m_activityLabel; }

    void sync();

private:
    void pressUpdate();
    void pressTalk();

    CompanionManager& m_companionManager;
    const CompanionPanelEnvironment& m_environment;
    PanelGroup* m_updateBanner;
    QLabel* m_updateLabel;
    QPushButton* m_updateButton;
    QPushButton* m_talkButton;
    QLabel* m_hintLabel;
    std::vector<PanelToggleRow*> m_toggleRows;
    QWidget* m_statusLine;
    PanelProgressSpinner* m_spinner;
    QLabel* m_activityLabel;
};

}  // namespace diruzu
