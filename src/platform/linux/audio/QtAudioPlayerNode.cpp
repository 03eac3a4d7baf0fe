#include "platform/linux/audio/QtAudioPlayerNode.h"

#include "platform/linux/audio/QtAudioFormat.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

namespace diruzu {

namespace {

// How often the queue is handed to the output while it plays: well inside
// the output's own buffer, so it never runs dry between two feeds.
constexpr int kFeedIntervalMilliseconds = 10;

}  // namespace

QtAudioPlayerNode::QtAudioPlayerNode(QObject* parent) : QObject(parent)
{
    m_feedTimer.setInterval(kFeedIntervalMilliseconds);
    connect(&m_feedTimer, &QTimer::timeout, this, &QtAudioPlayerNode::feed);
}

QtAudioPlayerNode::~QtAudioPlayerNode()
{
    detach();
}

std::optional<QString> QtAudioPlayerNode::attach(AudioEngine&, const AudioStreamFormat& format)
{
    detach();
    if (!format.isValid() || format.planeCount() != 1) {
        return QStringLiteral("the output takes only interleaved formats, not %1").arg(format.description());
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return QStringLiteral("No audio device detected");
    }
    const QAudioFormat qtFormat = qtaudio::toQtFormat(format);
    if (!device.isFormatSupported(qtFormat)) {
        return QStringLiteral("the output device %1 refuses %2").arg(device.description(), format.description());
    }
    auto sink = std::make_unique<QAudioSink>(device, qtFormat);
    if (sink->isNull()) {
        // Qt could not make an output for the device after all.
        return QStringLiteral("No audio device detected");
    }
    m_sink = std::move(sink);
    m_format = format;
    return std::nullopt;
}

void QtAudioPlayerNode::detach()
{
    stop();
    m_sink.reset();
    m_format.reset();
}

void QtAudioPlayerNode::play()
{
    if (m_isPlaying || !m_sink) {
        return;
    }
    m_output = m_sink->start();
    if (!m_output) {
        return;
    }
    m_isPlaying = true;
    feed();
    m_feedTimer.start();
}

void QtAudioPlayerNode::stop()
{
    m_feedTimer.stop();
    m_queued.clear();
    if (m_sink && m_isPlaying) {
        // Closing the output's stream drops what it still buffers.
        m_sink->stop();
    }
    m_output = nullptr;
    m_isPlaying = false;
}

void QtAudioPlayerNode::scheduleBuffer(const AudioPCMBuffer& buffer)
{
    if (!m_format || buffer.format() != *m_format) {
        return;
    }
    const qsizetype bytes = qsizetype(buffer.format().bytesPerFrame()) * buffer.frameLength();
    if (const std::int16_t* samples = buffer.int16ChannelData(0)) {
        m_queued.append(reinterpret_cast<const char*>(samples), bytes);
    } else if (const float* floats = buffer.floatChannelData(0)) {
        m_queued.append(reinterpret_cast<const char*>(floats), bytes);
    }
    if (m_isPlaying) {
        feed();
    }
}

bool QtAudioPlayerNode::hasUnplayedAudio() const
{
    if (!m_queued.isEmpty()) {
        return true;
    }
    // What the output took and has not played yet: its buffer is not free
    // while it still plays.
    return m_isPlaying && m_sink && m_sink->state() == QAudio::ActiveState
        && m_sink->bytesFree() < m_sink->bufferSize();
}

void QtAudioPlayerNode::feed()
{
    if (!m_isPlaying || !m_sink || !m_output || !m_format) {
        return;
    }
    const qsizetype frameBytes = m_format->bytesPerFrame();
    while (!m_queued.isEmpty()) {
        // Only what the output has room for: it takes no more at once.
        const qsizetype room = m_sink->bytesFree() / frameBytes * frameBytes;
        const qsizetype length = std::min(room, m_queued.size());
        if (length <= 0) {
            return;
        }
        const qint64 written = m_output->write(m_queued.constData(), length);
        if (written <= 0) {
            return;
        }
        m_queued.remove(0, written);
    }
}

}  // namespace diruzu
