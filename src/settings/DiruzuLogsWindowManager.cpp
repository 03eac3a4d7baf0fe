#include "settings/DiruzuLogsWindowManager.h"

#include "eventlog/PipelineLogStore.h"
#include "settings/DiruzuLogsWindowView.h"

#include <QVBoxLayout>
#include <QWidget>

namespace diruzu {

DiruzuLogsWindowManager::DiruzuLogsWindowManager(PipelineLogStore& logStore, FileViewer& fileViewer,
                                                 Pasteboard* pasteboard, TitledWindow::Environment window)
    : m_logStore(logStore), m_fileViewer(fileViewer), m_pasteboard(pasteboard), m_windowEnvironment(std::move(window))
{
}

DiruzuLogsWindowManager::~DiruzuLogsWindowManager() = default;

void DiruzuLogsWindowManager::show()
{
    // A window put on screen reloads the store as its view appears; one
    // already on screen is reloaded here. Either way the day file is read
    // once a show.
    if (m_window && m_window->isVisible()) {
        m_logStore.reloadFromDisk();
    }
    if (!m_window) {
        makeWindow();
    }
    m_titledWindow->centre();
    m_titledWindow->show();
}

void DiruzuLogsWindowManager::makeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(kWindowTitle);
    window->setObjectName(QStringLiteral("DiruzuLogsWindow"));
    window->setMinimumSize(kMinimumWindowSize);
    window->resize(kInitialWindowSize);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new DiruzuLogsWindowView(m_logStore, m_fileViewer, m_pasteboard);
    layout->addWidget(m_view);
    m_window = std::move(window);
    m_titledWindow = std::make_unique<TitledWindow>(m_windowEnvironment, *m_window, kWindowTitle);
}

}  // namespace diruzu
