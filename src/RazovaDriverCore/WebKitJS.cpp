#include "RazovaDriverCore/WebKitJS.h"

namespace diruzu {

namespace {

QString noInspectorText()
{
    return QStringLiteral("no WebKit TCP inspector found on ports 9226\u20139228. Launch the app with "
                          "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9226 to enable it.");
}

}  // namespace

Task<std::optional<int>> WebKitJS::firstAnsweringPort() const
{
    for (const int port : inspectorPorts) {
        if (co_await m_client.isReachable(port)) {
            co_return port;
        }
    }
    co_return std::nullopt;
}

Task<bool> WebKitJS::isAvailable() const
{
    co_return (co_await firstAnsweringPort()).has_value();
}

Task<QString> WebKitJS::evaluate(QString javascript) const
{
    const auto port = co_await firstAnsweringPort();
    if (!port) {
        throw WebKitJSError::inspectorNotAvailable(noInspectorText());
    }
    co_return co_await m_client.evaluate(javascript, *port);
}

}  // namespace diruzu
