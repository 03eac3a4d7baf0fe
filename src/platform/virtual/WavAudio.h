#pragma once

// PCM audio in a RIFF/WAVE file: 16-bit integer or 32-bit float samples at
// any rate and channel count (plain and extensible format chunks). The
// virtual microphone plays such a file; tests write their fixtures with it.

#include "platform/AudioFormat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu::platform::virtualdesktop {

struct WavAudio {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    AudioSampleFormat sampleFormat = AudioSampleFormat::int16;
    // Interleaved samples, frame after frame; only the vector of the sample
    // format holds any.
    std::vector<float> floatSamples;
    std::vector<std::int16_t> int16Samples;

    std::uint32_t frameCount() const;
    // The file's format as a microphone delivers it: non-interleaved.
    AudioStreamFormat streamFormat() const;

    struct Loaded;
    // Reads a file's bytes; the error says what is wrong with them.
    static Loaded parse(const QByteArray& bytes);
    static Loaded load(const QString& path);
    // A canonical file (format tag 1 for 16-bit, 3 for float).
    QByteArray serialize() const;
    bool save(const QString& path) const;
};

struct WavAudio::Loaded {
    std::optional<WavAudio> audio;
    QString error;
};

}  // namespace diruzu::platform::virtualdesktop
