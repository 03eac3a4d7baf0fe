#include "voice/SystemAudioLoudnessSampler.h"

#include "core/Console.h"
#include "core/Error.h"
#include "platform/ScreenCapturer.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace diruzu {

namespace {

void logCaptureFailure(const std::exception_ptr& error)
{
    console::writeLine(QStringLiteral("[BackgroundMedia] system audio loudness capture failed: ")
                       + localizedDescription(error));
}

}  // namespace

ContentCaptureConfiguration SystemAudioLoudnessSampler::captureConfiguration(ProcessId ownProcess)
{
    ContentCaptureConfiguration configuration;
    configuration.capturesAudio = true;
    configuration.excludedProcess = ownProcess;
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
    configuration.videoSizeInPixels = QSize(2, 2);
    configuration.minimumFrameInterval = std::chrono::seconds(1);
    return configuration;
}

Task<std::optional<double>> SystemAudioLoudnessSampler::measure(Environment environment, Nanoseconds window)
{
    auto sampler = std::make_shared<SystemAudioLoudnessSampler>();
    ShareableContent content;
    try {
        content = co_await environment.screenCapturer->shareableContent(false, true);
    } catch (const CancelledError&) {
        co_return std::nullopt;
    } catch (...) {
        logCaptureFailure(std::current_exception());
        co_return std::nullopt;
    }
    if (content.displays.empty()) {
        co_return std::nullopt;
    }

    std::unique_ptr<ContentCaptureStream> stream;
    std::exception_ptr startError;
    bool startCancelled = false;
    try {
        stream = environment.mixCapture->makeStream(
            content.displays.front().displayId, captureConfiguration(environment.ownProcess),
            [sampler](const CapturedSample& sample) { sampler->handleSample(sample); },
            [](std::exception_ptr error) { handleStop(std::move(error)); });
        if (!stream) {
            throw ScreenCaptureError(ScreenCaptureError::failedToStart, QStringLiteral("no capture stream"));
        }
        co_await stream->startCapture();
    } catch (const CancelledError&) {
        startCancelled = true;
    } catch (...) {
        startError = std::current_exception();
    }
    if (startError || startCancelled) {
        if (startError) {
            logCaptureFailure(startError);
        }
        if (stream) {
            // A stream that may have started is stopped before it goes.
            try {
                co_await stream->stopCapture();
            } catch (...) {
            }
        }
        co_return std::nullopt;
    }

    co_await environment.clock->pauseFor(window);

    try {
        co_await stream->stopCapture();
    } catch (...) {
        // An error in stopping changes nothing of what was captured.
    }
    co_return sampler->currentRMS();
}

void SystemAudioLoudnessSampler::accumulate(const CapturedSample::AudioBufferList& bufferList,
                                            double& sumOfSquaredSamples, std::int64_t& sampleCount)
{
    for (const auto& buffer : bufferList) {
        if (!buffer || buffer->isNull()) {
            continue;
        }
        const qsizetype count = buffer->size() / qsizetype(sizeof(float));
        const char* bytes = buffer->constData();
        for (qsizetype index = 0; index < count; ++index) {
            float sample;
            std::memcpy(&sample, bytes + index * qsizetype(sizeof(float)), sizeof(float));
            const double value = sample;
            sumOfSquaredSamples += value * value;
        }
        sampleCount += count;
    }
}

void SystemAudioLoudnessSampler::handleSample(const CapturedSample& sample)
{
    if (sample.kind != CapturedSample::Kind::audio || !sample.isValid || !sample.audioBufferList) {
        return;
    }
    double sum = 0;
    std::int64_t count = 0;
    accumulate(*sample.audioBufferList, sum, count);
    std::lock_guard lock(m_accumulatorLock);
    m_sumOfSquaredSamples += sum;
    m_sampleCount += count;
}

void SystemAudioLoudnessSampler::handleStop(std::exception_ptr error)
{
    console::writeLine(QStringLiteral("[BackgroundMedia] system audio loudness stream stopped: ")
                       + (error ? localizedDescription(error) : QString()));
}

std::optional<double> SystemAudioLoudnessSampler::currentRMS() const
{
    std::lock_guard lock(m_accumulatorLock);
    if (m_sampleCount == 0) {
        return std::nullopt;
    }
    return std::sqrt(m_sumOfSquaredSamples / static_cast<double>(m_sampleCount));
}

}  // namespace diruzu
