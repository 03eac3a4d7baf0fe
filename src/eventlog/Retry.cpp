#include "eventlog/Retry.h"

namespace diruzu::detail {

bool isCancellationError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool reportRetryFailure(const QString& label, int attempts, int index, double delaySeconds,
                        const std::exception_ptr& error)
{
    const QString description = describeError(error);
    if (index == attempts - 1) {
        console::writeLine(QStringLiteral("[Retry:%1] all %2 attempts failed — %3")
                               .arg(label, QString::number(attempts), description));
        return true;
    }
    console::writeLine(QStringLiteral("[Retry:%1] attempt %2 failed (%3) — retrying in %4s")
                           .arg(label, QString::number(index + 1), description, text::formatFixed(delaySeconds, 1)));
    return false;
}

}  // namespace diruzu::detail
