#include "RazovaDriverCore/ElectronJS.h"

#include <QStringDecoder>
#include <QStringList>

namespace diruzu {

namespace {

// The client's error as the bridge's own.
ElectronJS::Error bridgeError(const CDPClient::Error& error)
{
    if (error.kind() == CDPClient::Error::Kind::evaluationFailed) {
        return ElectronJS::Error::evaluationFailed(error.detail());
    }
    return ElectronJS::Error::cdpConnectionFailed(error.detail());
}

}  // namespace

std::optional<QString> ElectronJS::Error::errorDescription() const
{
    switch (kind()) {
    case Kind::notElectron:
        return QStringLiteral("Not an Electron app: %1. Use the `page` tool only with Electron apps (bundle must "
                              "contain Electron Framework.framework).")
            .arg(payload());
    case Kind::inspectorNotAvailable:
        return QStringLiteral("V8 inspector did not activate after SIGUSR1: %1\nThe app may have the "
                              "EnableNodeCliInspectArguments fuse disabled. Verify with: npx @electron/fuses read "
                              "--app /path/to/App.app")
            .arg(payload());
    case Kind::cdpConnectionFailed: return QStringLiteral("CDP connection failed: ") + payload();
    case Kind::evaluationFailed: return QStringLiteral("JavaScript evaluation failed: ") + payload();
    }
    return std::nullopt;
}

bool ElectronJS::isElectronApp(ProcessId pid) const
{
    const auto application = m_environment.workspace().runningApplication(pid);
    if (!application || !application->bundlePath) {
        return false;
    }
    return m_environment.workspace().fileExists(*application->bundlePath
                                                + QStringLiteral("/Contents/Frameworks/Electron Framework.framework"));
}

std::set<int> ElectronJS::parseListeningPorts(const QString& output)
{
    std::set<int> ports;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('n'))) {
            continue;
        }
        const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        bool ok = false;
        const int port = line.mid(colon + 1).toInt(&ok);
        if (ok) {
            ports.insert(port);
        }
    }
    return ports;
}

Task<std::set<int>> ElectronJS::listeningPorts(ProcessId pid) const
{
    // "-a": the selections must all hold (without it lsof lists every
    // process's listeners too).
    const QStringList arguments{QStringLiteral("-a"),    QStringLiteral("-p"),           QString::number(pid),
                                QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fn"),
                                QStringLiteral("-P")};
    const ProcessRunResult run = co_await m_environment.processes().run(socketLister(), arguments);
    if (run.standardOutputCut) {
        co_return std::set<int>{};  // a listing cut short may end inside a port number
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString output = decoder.decode(run.standardOutput);
    co_return decoder.hasError() ? std::set<int>{} : parseListeningPorts(output);
}

Task<std::optional<int>> ElectronJS::existingInspectorPort(ProcessId pid) const
{
    const std::set<int> listening = co_await listeningPorts(pid);
    std::vector<int> tried;
    for (const int port : candidatePorts) {
        if (listening.contains(port)) {
            tried.push_back(port);
        }
    }
    if (tried.empty()) {
        co_return std::nullopt;  // nothing of this process to ask
    }
    const CDPClient devTools = client();
    co_return co_await devTools.firstPageTargetPort(std::move(tried), existingEndpointTimeout);
}

Task<std::optional<int>> ElectronJS::firstRespondingListeningPort(ProcessId pid) const
{
    for (const int port : co_await listeningPorts(pid)) {
        if (co_await probePort(port)) {
            co_return port;
        }
    }
    co_return std::nullopt;
}

Task<bool> ElectronJS::probePort(int port) const
{
    const CDPClient devTools = client();
    const std::optional<int> status = co_await devTools.discoveryStatus(port, probeTimeout);
    co_return status == 200;
}

Task<QString> ElectronJS::execute(QString javascript, ProcessId pid) const
{
    if (!isElectronApp(pid)) {
        const auto application = m_environment.workspace().runningApplication(pid);
        const QString name = application && application->localizedName && !application->localizedName->isEmpty()
            ? *application->localizedName
            : QStringLiteral("pid %1").arg(pid);
        throw Error::notElectron(name);
    }
    if (const auto port = co_await existingInspectorPort(pid)) {
        co_return co_await cdpEvaluate(*port, javascript);
    }
    if (const auto port = co_await firstRespondingListeningPort(pid)) {
        co_return co_await cdpEvaluate(*port, javascript);
    }
    const std::set<int> before = co_await listeningPorts(pid);
    m_environment.processes().sendSignal(pid, ProcessSignal::userDefined1);
    for (int attempt = 0; attempt < signalAttempts; ++attempt) {
        co_await m_environment.clock->sleepFor(attemptPause);
        const std::set<int> now = co_await listeningPorts(pid);
        for (const int port : now) {
            if (!before.contains(port) && co_await probePort(port)) {
                co_return co_await cdpEvaluate(port, javascript);
            }
        }
        // The inspector's usual range, as far as this process listens there.
        for (int port = fallbackFirstPort; port <= fallbackLastPort; ++port) {
            if (now.contains(port) && co_await probePort(port)) {
                co_return co_await cdpEvaluate(port, javascript);
            }
        }
    }
    throw Error::inspectorNotAvailable(
        QStringLiteral("no CDP endpoint appeared on localhost within 2 s after SIGUSR1"));
}

Task<QString> ElectronJS::cdpEvaluate(int port, QString javascript) const
{
    const CDPClient devTools = client();
    try {
        co_return co_await devTools.evaluate(javascript, port);
    } catch (const CDPClient::Error& error) {
        throw bridgeError(error);
    }
}

QString ElectronJS::parseEvaluateResponse(const QString& replyText)
{
    try {
        return CDPClient::parseEvaluateResponse(replyText);
    } catch (const CDPClient::Error& error) {
        throw bridgeError(error);
    }
}

}  // namespace diruzu
