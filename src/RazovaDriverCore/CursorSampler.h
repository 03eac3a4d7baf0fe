#pragma once

// While a recording with video runs, the pointer's position goes into
// `cursor.jsonl` every 16 ms (plus the time a sample takes): one line per
// sample, {"t_ms", "x", "y"}, appended through the open file. A serialised
// service: samples and `stop` run one at a time on the sampler's own
// executor, so `stop` lets a sample in progress finish and nothing is
// written after it.
//
// Times: `t_ms` is milliseconds since the session's start reading of the
// environment's clock (`Clock::uptimeNanoseconds`). Positions: global points
// with the origin at the primary display's top-left corner, as
// `Displays::pointerLocationTopLeft` gives them.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/SerialExecutor.h"

#include "core/Error.h"
#include "core/TaskScope.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace diruzu {

class CursorSamplerError : public Error {
public:
    static CursorSamplerError openFailed(QString path) { return CursorSamplerError(std::move(path)); }
    const QString& path() const { return m_path; }
    // "failed to open cursor.jsonl for writing: " and the path.
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    explicit CursorSamplerError(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

class CursorSampler {
public:
    static constexpr Nanoseconds samplePeriod = std::chrono::milliseconds(16);
    static inline const QString logCategory = QStringLiteral("CursorSampler");

    // Opens nothing yet.
    CursorSampler(const DriverEnvironment& environment, QString outputPath, std::uint64_t sessionStartMonotonicNs);
    ~CursorSampler();
    CursorSampler(const CursorSampler&) = delete;
    CursorSampler& operator=(const CursorSampler&) = delete;

    // Replaces any file at the path with an empty one and starts sampling
    // (the first sample at once). Throws CursorSamplerError. A second start
    // does nothing.
    void start();
    // Stops sampling, closes the file and returns the lines written.
    Task<std::int64_t> stop();

    // Lines written so far.
    std::int64_t sampleCount() const;

private:
    Task<void> samplingLoop();
    // One line; on the executor.
    void sampleOnce();

    DriverEnvironment m_environment;
    QString m_outputPath;
    std::uint64_t m_sessionStartMonotonicNs;
    mutable std::mutex m_mutex;
    std::unique_ptr<QFile> m_file;
    std::int64_t m_sampleCount = 0;
    bool m_started = false;
    TaskScope m_tasks;
    // Last: destroyed first, after finishing what it was given.
    SerialExecutor m_executor;
};

}  // namespace diruzu
