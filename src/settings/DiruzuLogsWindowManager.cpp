#include "settings/DiruzuLogsWindowManager.h"

#include "eventlog/PipelineLogStore.h"
#include "settings/DiruzuLogsWindowView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace diruzu {

void centreAndRaiseWindow(QWidget& window)
{
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.show();
    window.raise();
    window.activateWindow();
}

DiruzuLogsWindowManager::DiruzuLogsWindowManager(PipelineLogStore& logStore, FileViewer& fileViewer)
    : m_logStore(logStore), m_fileViewer(fileViewer)
{
}

DiruzuLogsWindowManager::~DiruzuLogsWindowManager() = default;

void DiruzuLogsWindowManager::show()
{
    m_logStore.reloadFromDisk();
    if (!m_window) {
        makeWindow();
    }
    centreAndRaiseWindow(*m_window);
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
    m_view = new DiruzuLogsWindowView(m_logStore, m_fileViewer);
    layout->addWidget(m_view);
    m_window = std::move(window);
}

}  // namespace diruzu
