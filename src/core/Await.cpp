#include "core/Await.h"

namespace diruzu {

const char* waitOutcomeName(WaitOutcome outcome)
{
    switch (outcome) {
    case WaitOutcome::done: return "done";
    case WaitOutcome::timedOut: return "timedOut";
    case WaitOutcome::sourceGone: return "sourceGone";
    case WaitOutcome::failed: return "failed";
    }
    return "failed";
}

Task<WaitOutcome> waitForReply(QNetworkReply* reply)
{
    if (!reply) {
        co_return WaitOutcome::sourceGone;
    }
    if (reply->isFinished()) {
        co_return WaitOutcome::done;
    }
    auto result = co_await waitForSignal(reply, &QNetworkReply::finished);
    co_return result.outcome;
}

Task<WaitOutcome> waitForReply(QNetworkReply* reply, Clock* clock, Nanoseconds timeout)
{
    if (!reply) {
        co_return WaitOutcome::sourceGone;
    }
    if (reply->isFinished()) {
        co_return WaitOutcome::done;
    }
    auto result = co_await waitForSignal(reply, &QNetworkReply::finished, clock, timeout);
    co_return result.outcome;
}

NetworkReplyGuard::~NetworkReplyGuard()
{
    if (!m_reply) {
        return;
    }
    if (!m_reply->isFinished()) {
        m_reply->abort();
    }
    m_reply->deleteLater();
}

}  // namespace diruzu
