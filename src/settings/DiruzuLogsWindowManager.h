#pragma once

// The one logs window of the process: made at the first `show`, then kept;
// closing it only hides it, so its filter and mode survive. Every `show`
// reloads the events, centres the window, makes it key and in front and
// activates the application. Main thread only.

#include "ui/TitledWindow.h"

#include <QSize>
#include <QString>

#include <memory>

class QWidget;

namespace diruzu {

class DiruzuLogsWindowView;
class PipelineLogStore;
class FileViewer;
class Pasteboard;

class DiruzuLogsWindowManager {
public:
    static constexpr QSize kInitialWindowSize{920, 620};
    static constexpr QSize kMinimumWindowSize{760, 460};
    static inline const QString kWindowTitle = QStringLiteral("Diruzu Logs");

    // `window`: where the window shows and how the application comes forward;
    // `pasteboard`: what Copy writes (null: Qt's clipboard).
    DiruzuLogsWindowManager(PipelineLogStore& logStore, FileViewer& fileViewer, Pasteboard* pasteboard,
                            TitledWindow::Environment window = {});
    ~DiruzuLogsWindowManager();

    void show();
    // The window's content; null before the first show.
    QWidget* window() const { return m_window.get(); }
    // The window on the desktop; null before the first show.
    TitledWindow* titledWindow() const { return m_titledWindow.get(); }
    DiruzuLogsWindowView* view() const { return m_view; }

private:
    void makeWindow();

    PipelineLogStore& m_logStore;
    FileViewer& m_fileViewer;
    Pasteboard* m_pasteboard;
    TitledWindow::Environment m_windowEnvironment;
    std::unique_ptr<QWidget> m_window;
    // Goes before the content it shows.
    std::unique_ptr<TitledWindow> m_titledWindow;
    DiruzuLogsWindowView* m_view = nullptr;
};

}  // namespace diruzu
