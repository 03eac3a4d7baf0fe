#pragma once

// The one logs window of the process: made at the first `show`, then kept;
// closing it only hides it, so its filter and mode survive. Every `show`
// reloads the events and centres the window. Main thread only.

#include <QSize>
#include <QString>

#include <memory>

class QWidget;

namespace diruzu {

class DiruzuLogsWindowView;
class PipelineLogStore;
class FileViewer;

class DiruzuLogsWindowManager {
public:
    static constexpr QSize kInitialWindowSize{920, 620};
    static constexpr QSize kMinimumWindowSize{760, 460};
    static inline const QString kWindowTitle = QStringLiteral("Diruzu Logs");

    DiruzuLogsWindowManager(PipelineLogStore& logStore, FileViewer& fileViewer);
    ~DiruzuLogsWindowManager();

    void show();
    QWidget* window() const { return m_window.get(); }
    DiruzuLogsWindowView* view() const { return m_view; }

private:
    void makeWindow();

    PipelineLogStore& m_logStore;
    FileViewer& m_fileViewer;
    std::unique_ptr<QWidget> m_window;
    DiruzuLogsWindowView* m_view = nullptr;
};

// Centres `window` on its screen (the primary one when it has none yet),
// makes it key and brings it to the front.
void centreAndRaiseWindow(QWidget& window);

}  // namespace diruzu
