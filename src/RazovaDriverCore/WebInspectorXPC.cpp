#include "RazovaDriverCore/WebInspectorXPC.h"

#include <QStringDecoder>

namespace diruzu {

Task<bool> WebInspectorXPC::isWebKitApp(ProcessId pid) const
{
    Workspace& workspace = m_environment.workspace();
    const auto application = workspace.runningApplication(pid);
    if (!application || !application->bundlePath) {
        co_return false;
    }
    const QString& bundle = *application->bundlePath;
    if (workspace.fileExists(bundle + QStringLiteral("/Contents/Frameworks/Electron Framework.framework"))) {
        co_return false;
    }
    if (bundle.toLower().contains(QLatin1String("tauri"))) {
        co_return true;
    }
    if (workspace.fileExists(bundle + QStringLiteral("/Contents/Frameworks/WebKit.framework"))) {
        co_return true;
    }
    if (!application->executablePath) {
        co_return false;
    }
    co_return co_await linksWebKit(*application->executablePath);
}

Task<bool> WebInspectorXPC::linksWebKit(QString executablePath) const
{
    const QStringList arguments{QStringLiteral("-d"), executablePath};
    const ProcessRunResult run = co_await m_environment.processes().run(libraryLister(), arguments);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString output = decoder.decode(run.standardOutput);
    if (decoder.hasError()) {
        co_return false;
    }
    co_return output.contains(QLatin1String("WebKit.framework")) || output.contains(QLatin1String("libwebkit"));
}

}  // namespace diruzu
