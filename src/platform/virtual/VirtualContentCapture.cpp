#include "platform/virtual/VirtualContentCapture.h"

#include "core/Await.h"
#include "core/SerialWorkerQueue.h"
#include "platform/ScreenCapturer.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/VirtualScreenCapturer.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QPromise>

#include <atomic>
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

// One screen frame, drawn from the desktop as it was when the frame fell due
// (the pointer hidden, as the stream is configured), in BGRA.
CapturedSample renderFrame(const std::optional<DesktopRenderInput>& input, QSize pixelSize, MonotonicTime time,
                           ScreenFrameStatus status)
{
    CapturedSample sample;
    sample.kind = CapturedSample::Kind::screen;
    sample.presentationTime = time;
    sample.frameStatus = status;
    if (input) {
        sample.image = DesktopRenderer().renderDisplay(*input, pixelSize).convertToFormat(QImage::Format_ARGB32);
    }
    return sample;
}

ScreenCaptureError errorOf(const CaptureFault& fault)
{
    return ScreenCaptureError(fault.domain, fault.code, fault.description);
}

class VirtualContentCaptureStream final : public ContentCaptureStream, public VirtualDesktopHandle {
public:
    VirtualContentCaptureStream(VirtualDesktopModel& model, DisplayId display,
                                const ContentCaptureConfiguration& configuration, SampleHandler onSample,
                                StopHandler onStop)
        : m_model(&model), m_clock(model.clock()), m_display(display), m_configuration(configuration),
          m_onSample(std::move(onSample)), m_onStop(std::move(onStop)), m_timer(model.clock())
    {
        if (m_configuration.minimumFrameInterval <= Nanoseconds::zero())
            m_configuration.minimumFrameInterval = VirtualContentCapture::kBufferDuration;
        model.lock()->handles.insert(this);
    }

    ~VirtualContentCaptureStream() override
    {
        m_timer.stop();
        if (m_model)
            m_model->lock()->handles.erase(this);
        // The worker (the last member) finishes what it was given first,
        // without drawing the frames a newer one follows.
        skipStaleFrames();
    }

    Task<void> startCapture() override
    {
        if (!m_model)
            throw ScreenCaptureError(ScreenCaptureError::failedToStart, QStringLiteral("The desktop is gone."));
        {
            const auto state = m_model->lock();
            checkCaptureAllowed(*state);
            if (!state->contentCaptureStartFaults.empty()) {
                const CaptureFault fault = state->contentCaptureStartFaults.front();
                state->contentCaptureStartFaults.pop_front();
                throw errorOf(fault);
            }
            m_stopGeneration = state->contentCaptureStopGeneration;
        }
        if (m_isCapturing)
            co_return;
        m_isCapturing = true;
        m_stoppedWithError.reset();
        m_nextBuffer = m_clock.now();
        m_nextFrame = m_nextBuffer;
        arm();
        co_return;
    }

    Task<void> stopCapture() override
    {
        if (m_isCapturing) {
            deliverDue();
            m_timer.stop();
            m_isCapturing = false;
        }
        skipStaleFrames();
        // The worker finishes the frame it draws and the newest one; this
        // thread only waits for it to get there, without blocking.
        auto reached = std::make_shared<QPromise<void>>();
        reached->start();
        FutureAwaiter<void> workerDone(reached->future());
        m_worker.post([reached] { reached->finish(); });
        try {
            co_await workerDone;
        } catch (const CancelledError&) {
            // No handler runs after the stop, even one nobody waits for.
            m_worker.drain();
            throw;
        }
        if (m_stoppedWithError)
            throw errorOf(*std::exchange(m_stoppedWithError, std::nullopt));
    }

    void detachFromDesktop() override
    {
        m_model = nullptr;
        m_timer.stop();
    }

private:
    // The timer fires when the next buffer or frame falls due.
    void arm()
    {
        MonotonicTime due = m_nextFrame;
        if (m_configuration.capturesAudio)
            due = std::min(due, m_nextBuffer + VirtualContentCapture::kBufferDuration);
        const Nanoseconds wait = std::max(due - m_clock.now(), Nanoseconds::zero());
        m_timer.start(wait, false, [this] {
            deliverDue();
            if (m_isCapturing && m_model)
                arm();
        });
    }

    // Every buffer whose 10 ms have passed and the latest frame whose time
    // has come (the ones a stall made it miss are not drawn late), in time
    // order; or the stop a test scripted.
    void deliverDue()
    {
        if (!m_model || !m_isCapturing)
            return;
        if (stopIfScripted())
            return;
        const MonotonicTime now = m_clock.now();
        const double rate = m_configuration.sampleRate;
        const int channels = m_configuration.channelCount;
        const int frames = static_cast<int>(std::lround(rate * 0.010));
        if (m_nextFrame <= now)
            m_nextFrame +=
                (now - m_nextFrame) / m_configuration.minimumFrameInterval * m_configuration.minimumFrameInterval;
        for (;;) {
            const MonotonicTime bufferEnd = m_nextBuffer + VirtualContentCapture::kBufferDuration;
            const bool bufferDue = m_configuration.capturesAudio && bufferEnd <= now;
            const bool frameDue = m_nextFrame <= now;
            if (!bufferDue && !frameDue)
                break;
            // A frame that falls due at a buffer's start comes before it.
            if (frameDue && (!bufferDue || m_nextFrame <= m_nextBuffer)) {
                postFrame(m_nextFrame);
                m_nextFrame += m_configuration.minimumFrameInterval;
                continue;
            }
            const auto tones = m_model->lock()->mixAt(m_nextBuffer, m_configuration.excludedProcess);
            m_nextBuffer = bufferEnd;
            m_worker.post([handler = m_onSample, tones, rate, channels, frames] {
                handler(renderMix(tones, rate, channels, frames));
            });
        }
    }

    // One frame to draw on the worker, unless the queue is full: a frame
    // counts from here until its handler returns.
    void postFrame(MonotonicTime time)
    {
        if (m_frames->inFlight.load() >= std::max(m_configuration.queueDepth, 1))
            return;
        std::optional<DesktopRenderInput> input;
        ScreenFrameStatus status = ScreenFrameStatus::complete;
        {
            const auto state = m_model->lock();
            input = RenderInputBuilder(state->view()).build(m_display);
            if (state->incompleteContentFramesPending > 0) {
                --state->incompleteContentFramesPending;
                status = ScreenFrameStatus::idle;
            }
        }
        ++m_frames->inFlight;
        const std::uint64_t number = ++m_frames->lastPosted;
        m_worker.post([frames = m_frames, number, handler = m_onSample, input = std::move(input),
                       size = m_configuration.videoSizeInPixels, time, status] {
            // Out of flight however the handler ends.
            struct Landed {
                FrameQueue& queue;
                ~Landed() { --queue.inFlight; }
            } landed{*frames};
            if (number >= frames->firstToDraw.load())
                handler(renderFrame(input, size, time, status));
        });
    }

    // Frames posted before the newest and not yet begun are left undrawn.
    void skipStaleFrames() { m_frames->firstToDraw.store(m_frames->lastPosted.load()); }

    // A test made every running stream stop by itself: this one stops and
    // its stop handler hears why.
    bool stopIfScripted()
    {
        std::optional<CaptureFault> fault;
        {
            const auto state = m_model->lock();
            if (state->contentCaptureStopGeneration == m_stopGeneration || !state->contentCaptureStopFault)
                return false;
            m_stopGeneration = state->contentCaptureStopGeneration;
            fault = state->contentCaptureStopFault;
        }
        m_isCapturing = false;
        m_timer.stop();
        m_stoppedWithError = fault;
        if (m_onStop) {
            m_worker.post([handler = m_onStop, error = std::make_exception_ptr(errorOf(*fault))] { handler(error); });
        }
        return true;
    }

    VirtualDesktopModel* m_model;
    Clock& m_clock;
    DisplayId m_display;
    ContentCaptureConfiguration m_configuration;
    SampleHandler m_onSample;
    StopHandler m_onStop;
    ClockTimer m_timer;
    bool m_isCapturing = false;
    MonotonicTime m_nextBuffer{};
    MonotonicTime m_nextFrame{};
    std::uint64_t m_stopGeneration = 0;
    std::optional<CaptureFault> m_stoppedWithError;
    // Shared with the frames posted to the worker: how many are in flight,
    // the number of the newest posted and of the first still to be drawn.
    struct FrameQueue {
        std::atomic<int> inFlight = 0;
        std::atomic<std::uint64_t> lastPosted = 0;
        std::atomic<std::uint64_t> firstToDraw = 0;
    };
    std::shared_ptr<FrameQueue> m_frames = std::make_shared<FrameQueue>();
    // Last: destroyed first, after finishing the jobs posted to it.
    SerialWorkerQueue m_worker;
};

}  // namespace

std::unique_ptr<ContentCaptureStream>
VirtualContentCapture::makeStream(DisplayId display, const ContentCaptureConfiguration& configuration,
                                  ContentCaptureStream::SampleHandler onSample,
                                  ContentCaptureStream::StopHandler onStop)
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
    return std::make_unique<VirtualContentCaptureStream>(m_model, display, configuration, std::move(onSample),
                                                         std::move(onStop));
}

}  // namespace diruzu::platform::virtualdesktop
