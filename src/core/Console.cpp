#include "core/Console.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace diruzu::console {

namespace {
std::mutex& consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}
Sink& currentSink()
{
    static Sink sink;
    return sink;
}
}  // namespace

void writeLine(const QString& line)
{
    std::lock_guard lock(consoleMutex());
    if (auto& sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

Sink setSink(Sink sink)
{
    std::lock_guard lock(consoleMutex());
    return std::exchange(currentSink(), std::move(sink));
}

struct Capture::Shared {
    std::mutex mutex;
    QStringList lines;
};

Capture::Capture() : m_shared(std::make_shared<Shared>())
{
    auto shared = m_shared;
    m_previous = setSink([shared](const QString& line) {
        std::lock_guard lock(shared->mutex);
        shared->lines.append(line);
    });
}

Capture::~Capture()
{
    setSink(std::move(m_previous));
}

QStringList Capture::lines() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->lines;
}

bool Capture::contains(const QString& fragment) const
{
    std::lock_guard lock(m_shared->mutex);
    for (const auto& line : m_shared->lines) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}

}  // namespace diruzu::console
