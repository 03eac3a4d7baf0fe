#pragma once

// A player node on the default audio output through Qt Multimedia: a
// QAudioSink in push mode, fed from a queue of scheduled bytes as the
// output has room. Stopping discards the queue and the output's own buffer.
// Main thread only.

#include "platform/AudioPlayerNode.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QAudioSink;
class QIODevice;

namespace diruzu {

class QtAudioPlayerNode final : public QObject, public AudioPlayerNode {
    Q_OBJECT

public:
    explicit QtAudioPlayerNode(QObject* parent = nullptr);
    ~QtAudioPlayerNode() override;

    // Refuses a format that is not interleaved (or mono), and says "No audio
    // device detected" when there is no output.
    std::optional<QString> attach(AudioEngine& engine, const AudioStreamFormat& format) override;
    void detach() override;
    void play() override;
    void stop() override;
    bool isPlaying() const override { return m_isPlaying; }
    void scheduleBuffer(const AudioPCMBuffer& buffer) override;
    // Bytes still queued here, or still in the output's own buffer.
    bool hasUnplayedAudio() const override;

    // Bytes scheduled and not yet handed to the output.
    qsizetype queuedByteCount() const { return m_queued.size(); }

private:
    void feed();

    std::unique_ptr<QAudioSink> m_sink;
    QPointer<QIODevice> m_output;
    std::optional<AudioStreamFormat> m_format;
    QByteArray m_queued;
    QTimer m_feedTimer;
    bool m_isPlaying = false;
};

}  // namespace diruzu
