#pragma once

// Helpers of the voice benchmarks that time one exchange at a time: running
// the event loop until something happened, and percentiles of the samples.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <algorithm>
#include <vector>

namespace diruzu::bench {

// Runs the event loop until `done()` or 10 s passed; whether it is done.
template <typename Done>
bool spin(Done done)
{
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return done();
}

inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

}  // namespace diruzu::bench
