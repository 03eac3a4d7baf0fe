#include "platform/virtual/WavAudio.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

namespace diruzu::platform::virtualdesktop {

namespace {

constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t readUInt16(const char* bytes)
{
    return qFromLittleEndian<std::uint16_t>(bytes);
}

std::uint32_t readUInt32(const char* bytes)
{
    return qFromLittleEndian<std::uint32_t>(bytes);
}

void appendUInt16(QByteArray& bytes, std::uint16_t value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

void appendUInt32(QByteArray& bytes, std::uint32_t value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

WavAudio::Loaded failure(const QString& error)
{
    return WavAudio::Loaded{std::nullopt, error};
}

}  // namespace

std::uint32_t WavAudio::frameCount() const
{
    if (channelCount == 0) {
        return 0;
    }
    const std::size_t samples = sampleFormat == AudioSampleFormat::float32 ? floatSamples.size() : int16Samples.size();
    return static_cast<std::uint32_t>(samples / channelCount);
}

AudioStreamFormat WavAudio::streamFormat() const
{
    return AudioStreamFormat{sampleRate, channelCount, sampleFormat, false};
}

WavAudio::Loaded WavAudio::parse(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return failure(QStringLiteral("not a RIFF/WAVE file"));
    }
    std::optional<WavAudio> audio;
    std::uint16_t bitsPerSample = 0;
    qsizetype offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const std::uint32_t size = readUInt32(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (qsizetype(size) > bytes.size() - body) {
            return failure(
                QStringLiteral("the \"%1\" chunk runs past the end of the file").arg(QString::fromLatin1(id)));
        }
        const char* data = bytes.constData() + body;
        if (id == "fmt ") {
            if (size < 16) {
                return failure(QStringLiteral("the format chunk is too short"));
            }
            std::uint16_t tag = readUInt16(data);
            const std::uint16_t channels = readUInt16(data + 2);
            const std::uint32_t rate = readUInt32(data + 4);
            bitsPerSample = readUInt16(data + 14);
            if (tag == kFormatExtensible) {
                if (size < 40) {
                    return failure(QStringLiteral("the extensible format chunk is too short"));
                }
                // The sub-format GUID begins with the plain format tag.
                tag = readUInt16(data + 24);
            }
            WavAudio parsed;
            parsed.sampleRate = rate;
            parsed.channelCount = channels;
            if (tag == kFormatPCM && bitsPerSample == 16) {
                parsed.sampleFormat = AudioSampleFormat::int16;
            } else if (tag == kFormatFloat && bitsPerSample == 32) {
                parsed.sampleFormat = AudioSampleFormat::float32;
            } else {
                return failure(
                    QStringLiteral("unsupported sample format (tag %1, %2 bits)").arg(tag).arg(bitsPerSample));
            }
            if (channels == 0 || rate == 0) {
                return failure(QStringLiteral("the format has no channels or no sample rate"));
            }
            audio = std::move(parsed);
        } else if (id == "data") {
            if (!audio) {
                return failure(QStringLiteral("the data chunk comes before the format chunk"));
            }
            const std::uint32_t frameBytes = audio->channelCount * (bitsPerSample / 8);
            const std::size_t frames = size / frameBytes;
            const std::size_t samples = frames * audio->channelCount;
            if (audio->sampleFormat == AudioSampleFormat::float32) {
                audio->floatSamples.resize(samples);
                for (std::size_t index = 0; index < samples; ++index) {
                    const std::uint32_t bits = readUInt32(data + index * 4);
                    std::memcpy(&audio->floatSamples[index], &bits, 4);
                }
            } else {
                audio->int16Samples.resize(samples);
                for (std::size_t index = 0; index < samples; ++index) {
                    audio->int16Samples[index] = static_cast<std::int16_t>(readUInt16(data + index * 2));
                }
            }
            return Loaded{std::move(audio), {}};
        }
        // Chunks are padded to an even size.
        offset = body + qsizetype(size) + qsizetype(size & 1);
    }
    return failure(audio ? QStringLiteral("the file has no data chunk")
                         : QStringLiteral("the file has no format chunk"));
}

WavAudio::Loaded WavAudio::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    return parse(file.readAll());
}

QByteArray WavAudio::serialize() const
{
    const bool isFloat = sampleFormat == AudioSampleFormat::float32;
    const std::uint16_t bytesPerSample = isFloat ? 4 : 2;
    const std::uint32_t dataSize = frameCount() * channelCount * bytesPerSample;
    QByteArray bytes;
    bytes.reserve(44 + qsizetype(dataSize));
    bytes.append("RIFF");
    appendUInt32(bytes, 36 + dataSize);
    bytes.append("WAVEfmt ");
    appendUInt32(bytes, 16);
    appendUInt16(bytes, isFloat ? kFormatFloat : kFormatPCM);
    appendUInt16(bytes, static_cast<std::uint16_t>(channelCount));
    appendUInt32(bytes, static_cast<std::uint32_t>(sampleRate));
    appendUInt32(bytes, static_cast<std::uint32_t>(sampleRate) * channelCount * bytesPerSample);
    appendUInt16(bytes, static_cast<std::uint16_t>(channelCount * bytesPerSample));
    appendUInt16(bytes, static_cast<std::uint16_t>(bytesPerSample * 8));
    bytes.append("data");
    appendUInt32(bytes, dataSize);
    const std::size_t samples = std::size_t(frameCount()) * channelCount;
    for (std::size_t index = 0; index < samples; ++index) {
        if (isFloat) {
            std::uint32_t bits;
            std::memcpy(&bits, &floatSamples[index], 4);
            appendUInt32(bytes, bits);
        } else {
            appendUInt16(bytes, static_cast<std::uint16_t>(int16Samples[index]));
        }
    }
    return bytes;
}

bool WavAudio::save(const QString& path) const
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(serialize()) >= 0 && file.commit();
}

}  // namespace diruzu::platform::virtualdesktop
