#pragma once

// The logs window's content: the pipeline events the store holds, as
// readable blocks ("Pretty") or as the day files' JSON lines ("Raw"),
// narrowed by a free-text filter, with copy, reload and reveal-the-folder
// buttons. It never changes an event. The texts are recomputed on every
// redraw; the filter and the mode live as long as the view.

#include "eventlog/PipelineLogEvent.h"
#include "eventlog/PipelineLogStore.h"
#include "ui/QueuedRefresh.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace diruzu {

class FileViewer;
class Pasteboard;

enum class DiruzuLogDisplayMode { pretty, raw };

QString diruzuLogDisplayModeRawValue(DiruzuLogDisplayMode mode);
// Nothing for any text but "pretty" and "raw".
std::optional<DiruzuLogDisplayMode> diruzuLogDisplayModeFromRawValue(const QString& rawValue);

class DiruzuLogsWindowView final : public QWidget {
    Q_OBJECT

public:
    // The metadata keys never listed under "meta".
    static const QSet<QString>& hiddenMetadataKeys();

    // The day file's line of the event ("{}" when it cannot be encoded).
    static QString rawLine(const PipelineLogEvent& event);
    // The readable block: header, message, detail sections, meta.
    static QString prettyLine(const PipelineLogEvent& event);
    // The filter: trimmed, and found without regard to case in the raw line
    // or in a field.
    static bool eventMatches(const PipelineLogEvent& event, const QString& filterText);
    static QList<PipelineLogEvent> filteredEvents(const QList<PipelineLogEvent>& events, const QString& filterText);
    static QString rawText(const QList<PipelineLogEvent>& events, const QString& filterText);
    static QString prettyText(const QList<PipelineLogEvent>& events, const QString& filterText);
    // The shown text in `mode` and how many events it holds, in one pass.
    // Its line breaks are the text area's: a message's CR LF or lone CR is
    // one "\n", so the text is exactly what the area holds and what Copy
    // copies.
    struct Shown {
        QString text;
        qsizetype count = 0;
    };
    static Shown shownText(const QList<PipelineLogEvent>& events, const QString& filterText, DiruzuLogDisplayMode mode);

    // `pasteboard`: the desktop's general pasteboard, which Copy writes and
    // the filter and the text copy to; null: Qt's clipboard (widget tests).
    DiruzuLogsWindowView(PipelineLogStore& logStore, FileViewer& fileViewer, Pasteboard* pasteboard,
                         QWidget* parent = nullptr);

    const QString& filterText() const { return m_filterText; }
    void setFilterText(const QString& text);
    DiruzuLogDisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(DiruzuLogDisplayMode mode);

    QString displayedText() const;
    // "3 of 10".
    QString countText() const;
    // The toolbar's actions.
    void copyDisplayedText();
    void reload();
    void showLogFolder();

    QLineEdit& filterField() const { return *m_filterField; }
    QPlainTextEdit& textArea() const { return *m_textArea; }
    QLabel& countLabel() const { return *m_countLabel; }
    QAbstractButton& modeSegment(DiruzuLogDisplayMode mode) const;
    QToolButton& copyButton() const { return *m_copyButton; }

    // Draws the current texts now.
    void redraw();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The shown text as last built and where the store's list stood then:
    // when the store has only dropped its oldest events and added new ones
    // (every show reloads the day file, and the logs button itself records
    // an event), only the new events' blocks are built.
    struct ShownBuild {
        PipelineLogStore::EventsPosition position;
        qsizetype size = 0;
        QString query;
        DiruzuLogDisplayMode mode = DiruzuLogDisplayMode::pretty;
        // Per event, the length of its block; -1 when the filter drops it.
        std::vector<qsizetype> blockLengths;
        QString text;
        qsizetype count = 0;
        bool isBuilt = false;
    };
    // How the text changed in a rebuild: its first `removedLength`
    // characters went and `appended` came at its end, or it is new as a
    // whole.
    struct ShownChange {
        bool isWhole = true;
        qsizetype removedLength = 0;
        QString appended;
    };
    static ShownChange rebuild(ShownBuild& build, const QList<PipelineLogEvent>& events,
                               PipelineLogStore::EventsPosition position, const QString& filterText,
                               DiruzuLogDisplayMode mode);
    // The text area shows `m_shown.text` after this change of it.
    void showInTextArea(const ShownChange& change);
    QString countText(qsizetype shownCount) const;

    PipelineLogStore& m_logStore;
    FileViewer& m_fileViewer;
    Pasteboard* m_pasteboard;
    QString m_filterText;
    DiruzuLogDisplayMode m_displayMode = DiruzuLogDisplayMode::pretty;
    QLineEdit* m_filterField;
    QLabel* m_countLabel;
    QButtonGroup* m_modeSegments;
    QToolButton* m_copyButton;
    QToolButton* m_reloadButton;
    QToolButton* m_revealButton;
    QPlainTextEdit* m_textArea;
    ShownBuild m_shown;
    // The text area's document is the text of `m_areaText`, unchanged
    // since this view set it.
    QString m_areaText;
    bool m_areaHoldsText = false;
    bool m_isWritingArea = false;
    QueuedRefresh m_redraw;
};

}  // namespace diruzu
