#pragma once

// The content of the text command panel: a one-line field in which the user
// types a task and presses Return, a stop button while the typed task runs,
// and under them one line that tells what Diruzu is doing. It keeps only the
// typed text and the field's focus; everything else is read from the
// coordinator a turn after it announces a change, and it acts only through
// the coordinator's operations and the dismissal it is given. 340 × 64
// points, whatever it shows. Main thread only.

#include "core/Clock.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;

namespace diruzu {

class CompanionManager;
class Pasteboard;
class QueuedRefresh;
class TextCommandActivityTicker;

class TextCommandPanelView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 64;
    static constexpr double kCornerRadius = 14;
    static constexpr double kActivityAnimationSeconds = 0.16;
    static inline const QString kPlaceholder = QStringLiteral("Type a task for Diruzu\u2026");

    // `dismiss` hides the panel (the manager's dismissal). `pasteboard`:
    // where the field copies to and pastes from; null: Qt's clipboard.
    TextCommandPanelView(CompanionManager& companionManager, Clock& clock, std::function<void()> dismiss,
                         Pasteboard* pasteboard = nullptr, QWidget* parent = nullptr);
    ~TextCommandPanelView() override;

    // The view comes on screen: the typed text is emptied, and on the next
    // turn the field takes the focus.
    void appear();
    // Return in the field: a trimmed, non-blank text is taken out of the
    // field and submitted; a refused one is put back.
    void submit();
    // The field's exit command: the typed text goes, then the dismissal.
    void fieldExitCommand();
    // The view's exit command: the dismissal, the typed text kept.
    void exitCommand();

    QLineEdit* field() const { return m_field; }
    QAbstractButton* stopButton() const { return m_stopButton; }
    bool isInputFocused() const { return m_isInputFocused; }
    // What the activity line shows (empty: nothing, fully transparent).
    QString activityText() const;
    bool isActivityDotActive() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setInputFocused(bool focused);
    void focusOnNextTurn(bool onlyWhenIdle);
    void layOutRow();

    QPointer<CompanionManager> m_companionManager;
    Clock& m_clock;
    std::function<void()> m_dismiss;
    QLineEdit* m_field = nullptr;
    QAbstractButton* m_stopButton = nullptr;
    TextCommandActivityTicker* m_ticker = nullptr;
    std::unique_ptr<QueuedRefresh> m_refresh;
    bool m_isInputFocused = false;
    // What the last refresh read, so that it acts on changes only.
    bool m_seenRunning = false;
    QUuid m_seenFocusRequest;
};

}  // namespace diruzu
