#pragma once

// Between the platform's stream formats and Qt Multimedia's.

#include "platform/AudioFormat.h"

#include <QAudioFormat>

namespace diruzu::qtaudio {

// Qt's formats are always interleaved; the rate, channels and sample type
// carry over.
inline QAudioFormat toQtFormat(const AudioStreamFormat& format)
{
    QAudioFormat qtFormat;
    qtFormat.setSampleRate(static_cast<int>(format.sampleRate));
    qtFormat.setChannelCount(static_cast<int>(format.channelCount));
    qtFormat.setSampleFormat(format.sampleFormat == AudioSampleFormat::float32 ? QAudioFormat::Float
                                                                               : QAudioFormat::Int16);
    return qtFormat;
}

}  // namespace diruzu::qtaudio
