#include "RazovaDriverCore/CursorSampler.h"

#include "RazovaDriverCore/RecordingFolder.h"

#include <unistd.h>

namespace diruzu {

std::optional<QString> CursorSamplerError::errorDescription() const
{
    return QStringLiteral("failed to open cursor.jsonl for writing: ") + m_path;
}

QString CursorSamplerError::selfDescription() const
{
    return QStringLiteral("CursorSamplerError.openFailed(\"%1\")").arg(m_path);
}

CursorSampler::CursorSampler(const DriverEnvironment& environment, QString outputPath,
                             std::uint64_t sessionStartMonotonicNs)
    : m_environment(environment), m_outputPath(std::move(outputPath)),
      m_sessionStartMonotonicNs(sessionStartMonotonicNs)
{
}

CursorSampler::~CursorSampler()
{
    // No new sample is asked for; the executor finishes one in progress.
    m_tasks.clear();
}

void CursorSampler::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started) {
            return;
        }
        QFile::remove(m_outputPath);
        auto file = std::make_unique<QFile>(m_outputPath);
        // Unbuffered: each line reaches the file as it is written, so a
        // session that ends without stopping keeps every sample taken.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            throw CursorSamplerError::openFailed(m_outputPath);
        }
        m_file = std::move(file);
        m_started = true;
    }
    m_tasks.spawn(&CursorSampler::samplingLoop, this);
}

Task<std::int64_t> CursorSampler::stop()
{
    m_tasks.cancelAll();
    // In the executor's order: after a sample in progress (or already
    // asked for), before nothing else. The closing is named before the
    // await: GCC 12 destroys a capturing lambda made inside one twice.
    auto closing = m_executor.run([this] {
        std::lock_guard lock(m_mutex);
        if (m_file) {
            // To disk before the session record counts the lines; a
            // failure here changes nothing that could still be done.
            if (m_file->handle() >= 0) {
                ::fsync(m_file->handle());
            }
            m_file->close();
            m_file.reset();
        }
        return m_sampleCount;
    });
    auto closed = co_await closing;
    co_return closed.value.value_or(sampleCount());
}

std::int64_t CursorSampler::sampleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sampleCount;
}

Task<void> CursorSampler::samplingLoop()
{
    for (;;) {
        auto sampling = m_executor.run([this] { sampleOnce(); });
        co_await sampling;
        co_await m_environment.clock->sleepFor(samplePeriod);
    }
}

void CursorSampler::sampleOnce()
{
    std::lock_guard lock(m_mutex);
    if (!m_file) {
        return;
    }
    const std::int64_t tMs =
        RecordingFolder::millisecondsBetween(m_sessionStartMonotonicNs, m_environment.clock->uptimeNanoseconds());
    // Top-left points flip y about the primary display's height, the one
    // global space of the recording, whichever screen has the key window.
    const Point pointer = m_environment.displays().pointerLocationTopLeft();
    const std::string line = RecordingFolder::cursorLine(tMs, pointer.x, pointer.y);
    // The count is what the file holds: a line the disk refused is not
    // counted.
    if (m_file->write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size())) {
        ++m_sampleCount;
    }
}

}  // namespace diruzu
