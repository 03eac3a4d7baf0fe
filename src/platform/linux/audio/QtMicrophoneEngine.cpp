#include "platform/linux/audio/QtMicrophoneEngine.h"

#include "platform/linux/audio/QtAudioFormat.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <cstring>

namespace diruzu {

// The source and its bytes; lives on the engine's thread.
class QtMicrophoneEngine::Capture : public QObject {
public:
    Capture(QtMicrophoneEngine& engine, QAudioDevice device, AudioStreamFormat format)
        : m_engine(engine), m_device(std::move(device)), m_format(format)
    {
    }

    // On the capture thread. The reason when the input would not start.
    std::optional<QString> open()
    {
        m_source = new QAudioSource(m_device, qtaudio::toQtFormat(m_format), this);
        m_input = m_source->isNull() ? nullptr : m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError) {
            close();
            return QStringLiteral("the audio input %1 did not start").arg(m_device.description());
        }
        connect(m_input, &QIODevice::readyRead, this, [this] { read(); });
        return std::nullopt;
    }

    // On the capture thread: no signal of the source reaches us after this.
    void close()
    {
        if (m_input) {
            m_input->disconnect(this);
        }
        if (m_source) {
            m_source->disconnect(this);
            m_source->stop();
            delete m_source;
        }
        m_source = nullptr;
        m_input = nullptr;
        m_pending.clear();
    }

private:
    void read()
    {
        if (!m_input) {
            return;
        }
        m_pending.append(m_input->readAll());
        const std::uint32_t channels = m_format.channelCount;
        const std::uint32_t sampleBytes = m_format.bytesPerSample();
        const qsizetype frameBytes = qsizetype(channels) * sampleBytes;
        const std::uint32_t frames = m_engine.m_tap.bufferSize();
        const qsizetype bufferBytes = frameBytes * frames;
        qsizetype offset = 0;
        while (m_pending.size() - offset >= bufferBytes) {
            auto buffer = AudioPCMBuffer::make(m_format, frames);
            if (!buffer) {
                break;
            }
            buffer->setFrameLength(frames);
            const char* bytes = m_pending.constData() + offset;
            // Qt delivers frames with the channels side by side; the tap
            // takes one plane per channel.
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                for (std::uint32_t frame = 0; frame < frames; ++frame) {
                    const char* sample = bytes + qsizetype(frame) * frameBytes + qsizetype(channel) * sampleBytes;
                    if (m_format.sampleFormat == AudioSampleFormat::float32) {
                        std::memcpy(buffer->floatChannelData(channel) + frame, sample, 4);
                    } else {
                        std::memcpy(buffer->int16ChannelData(channel) + frame, sample, 2);
                    }
                }
            }
            offset += bufferBytes;
            m_engine.m_tap.deliver(*buffer);
        }
        m_pending.remove(0, offset);
    }

    QtMicrophoneEngine& m_engine;
    QAudioDevice m_device;
    AudioStreamFormat m_format;
    QAudioSource* m_source = nullptr;
    QIODevice* m_input = nullptr;
    QByteArray m_pending;
};

QtMicrophoneEngine::QtMicrophoneEngine() = default;

QtMicrophoneEngine::~QtMicrophoneEngine()
{
    stop();
}

AudioStreamFormat QtMicrophoneEngine::inputFormat()
{
    if (m_format) {
        return *m_format;
    }
    m_device = std::make_unique<QAudioDevice>(QMediaDevices::defaultAudioInput());
    if (m_device->isNull()) {
        return AudioStreamFormat{0, 0, AudioSampleFormat::float32, false};
    }
    const QAudioFormat preferred = m_device->preferredFormat();
    const QList<QAudioFormat::SampleFormat> offered = m_device->supportedSampleFormats();
    AudioStreamFormat format{double(preferred.sampleRate()), std::uint32_t(std::max(preferred.channelCount(), 0)),
                             AudioSampleFormat::float32, false};
    if (!offered.contains(QAudioFormat::Float)) {
        if (!offered.contains(QAudioFormat::Int16)) {
            return AudioStreamFormat{0, 0, AudioSampleFormat::float32, false};
        }
        format.sampleFormat = AudioSampleFormat::int16;
    }
    m_format = format;
    return format;
}

void QtMicrophoneEngine::installInputTap(std::uint32_t bufferSize, TapBlock block)
{
    m_tap.install(bufferSize, std::move(block));
}

void QtMicrophoneEngine::removeInputTap()
{
    m_tap.remove();
}

void QtMicrophoneEngine::start()
{
    if (m_isRunning) {
        return;
    }
    const AudioStreamFormat format = inputFormat();
    if (!format.isValid()) {
        throw AudioEngineError(QStringLiteral("No audio input device"));
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("diruzu-microphone"));
    m_thread->start();
    m_capture = new Capture(*this, *m_device, format);
    m_capture->moveToThread(m_thread.get());
    std::optional<QString> failure;
    QMetaObject::invokeMethod(
        m_capture, [this, &failure] { failure = m_capture->open(); }, Qt::BlockingQueuedConnection);
    if (failure) {
        stop();
        throw AudioEngineError(*failure);
    }
    m_isRunning = true;
}

void QtMicrophoneEngine::stop()
{
    m_isRunning = false;
    if (!m_thread) {
        return;
    }
    if (m_capture) {
        Capture* capture = std::exchange(m_capture, nullptr);
        QMetaObject::invokeMethod(
            capture,
            [capture] {
                capture->close();
                delete capture;
            },
            Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

}  // namespace diruzu
