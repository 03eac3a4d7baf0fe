#include "platform/virtual/VirtualContentCapture.h"

#include "core/SerialWorkerQueue.h"
#include "platform/ScreenCapturer.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/VirtualScreenCapturer.h"

#include <cmath>
#include <numbers>

namespace diruzu::platform::virtualdesktop {

namespace {

// One buffer of the mix: every tone over `frames` frames, the same in each
// channel, as one plane of floats per channel.
CapturedSample renderMix(const std::vector<VirtualDesktopState::Tone>& tones, double rate, int channels, int frames)
{
    QByteArray plane(qsizetype(frames) * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(plane.data());
    for (int frame = 0; frame < frames; ++frame) {
        double value = 0;
        for (const auto& tone : tones) {
            // A sine's RMS is its amplitude ÷ √2.
            value += tone.levelRMS * std::numbers::sqrt2
                * std::sin(2 * std::numbers::pi * tone.frequency * double(frame) / rate);
        }
        samples[frame] = static_cast<float>(value);
    }
    CapturedSample sample;
    sample.kind = CapturedSample::Kind::audio;
    sample.audioBufferList = CapturedSample::AudioBufferList(std::size_t(std::max(channels, 0)), plane);
    return sample;
}

class VirtualContentCaptureStream final : public ContentCaptureStream, public VirtualDesktopHandle {
public:
    VirtualContentCaptureStream(VirtualDesktopModel& model, const ContentCaptureConfiguration& configuration,
                                SampleHandler onSample)
        : m_model(&model), m_clock(model.clock()), m_configuration(configuration), m_onSample(std::move(onSample)),
          m_timer(model.clock())
    {
        model.lock()->handles.insert(this);
    }

    ~VirtualContentCaptureStream() override
    {
        m_timer.stop();
        if (m_model)
            m_model->lock()->handles.erase(this);
        // The worker (the last member) finishes what it was given first.
    }

    Task<void> startCapture() override
    {
        if (!m_model)
            throw ScreenCaptureError(ScreenCaptureError::failedToStart, QStringLiteral("The desktop is gone."));
        checkCaptureAllowed(*m_model->lock());
        if (m_isCapturing)
            co_return;
        m_isCapturing = true;
        m_next = m_clock.now();
        m_buffersMade = 0;
        m_timer.start(VirtualContentCapture::kBufferDuration, true, [this] { deliverDue(); });
        co_return;
    }

    Task<void> stopCapture() override
    {
        if (m_isCapturing) {
            deliverDue();
            m_timer.stop();
            m_isCapturing = false;
        }
        m_worker.drain();
        co_return;
    }

    void detachFromDesktop() override
    {
        m_model = nullptr;
        m_timer.stop();
    }

private:
    // Every buffer whose 10 ms have passed on the clock.
    void deliverDue()
    {
        if (!m_model || !m_isCapturing)
            return;
        const MonotonicTime now = m_clock.now();
        const double rate = m_configuration.sampleRate;
        const int channels = m_configuration.channelCount;
        const int frames = static_cast<int>(std::lround(rate * 0.010));
        while (m_next + VirtualContentCapture::kBufferDuration <= now) {
            const auto tones = m_model->lock()->mixAt(m_next, m_configuration.excludedProcess);
            const bool screenFrameDue = m_buffersMade % 100 == 0;
            ++m_buffersMade;
            m_next += VirtualContentCapture::kBufferDuration;
            m_worker.post([handler = m_onSample, tones, rate, channels, frames, screenFrameDue] {
                if (screenFrameDue) {
                    CapturedSample screen;
                    screen.kind = CapturedSample::Kind::screen;
                    handler(screen);
                }
                handler(renderMix(tones, rate, channels, frames));
            });
        }
    }

    VirtualDesktopModel* m_model;
    Clock& m_clock;
    ContentCaptureConfiguration m_configuration;
    SampleHandler m_onSample;
    ClockTimer m_timer;
    bool m_isCapturing = false;
    MonotonicTime m_next{};
    std::int64_t m_buffersMade = 0;
    // Last: destroyed first, after finishing the jobs posted to it.
    SerialWorkerQueue m_worker;
};

}  // namespace

std::unique_ptr<ContentCaptureStream>
VirtualContentCapture::makeStream(DisplayId display, const ContentCaptureConfiguration& configuration,
                                  ContentCaptureStream::SampleHandler onSample, ContentCaptureStream::StopHandler)
{
    {
        const auto state = m_model.lock();
        checkCaptureAllowed(*state);
        const bool known = std::any_of(state->displays.begin(), state->displays.end(),
                                       [display](const VirtualDisplay& candidate) { return candidate.id == display; });
        if (!known)
            throw ScreenCaptureError(ScreenCaptureError::noDisplayOrWindow,
                                     QStringLiteral("The display could not be found."));
    }
    return std::make_unique<VirtualContentCaptureStream>(m_model, configuration, std::move(onSample));
}

}  // namespace diruzu::platform::virtualdesktop
