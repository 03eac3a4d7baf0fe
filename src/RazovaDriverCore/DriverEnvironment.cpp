#include "RazovaDriverCore/DriverEnvironment.h"

#include <cstdio>

namespace diruzu {

QString driverLogLevelName(DriverLogLevel level)
{
    switch (level) {
    case DriverLogLevel::debug: return QStringLiteral("debug");
    case DriverLogLevel::info: return QStringLiteral("info");
    case DriverLogLevel::notice: return QStringLiteral("notice");
    case DriverLogLevel::error: return QStringLiteral("error");
    case DriverLogLevel::fault: return QStringLiteral("fault");
    }
    return QStringLiteral("notice");
}

void writeDriverLogToStandardError(const DriverLogMessage& message)
{
    const QByteArray line =
        QStringLiteral("[%1:%2] %3: %4\n")
            .arg(message.subsystem, message.category, driverLogLevelName(message.level), message.message)
            .toUtf8();
    // One write per line, so lines from several threads never interleave.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace diruzu
