// Refusing a step planned on a point when the screen around that point
// changed since the screenshot the model saw.

#include "voice/VoiceTaskLoop.h"

#include "core/Console.h"
#include "perception/ScreenChangeMetrics.h"
#include "voice/VoiceStepSignature.h"

#include <algorithm>
#include <bit>

namespace diruzu {

namespace {

// The model's point in the fresh screenshot's pixels: the hint point, else
// the centre of a four-number box in 0..1000 of that screenshot.
std::optional<Point> stepPoint(const WorkflowStep& step, const CompanionScreenCapture& fresh)
{
    if (step.hintX && step.hintY) {
        return Point{static_cast<double>(*step.hintX), static_cast<double>(*step.hintY)};
    }
    if (step.box2DNormalized && step.box2DNormalized->size() == 4) {
        const auto& box = *step.box2DNormalized;
        const double x =
            static_cast<double>(box[1] + box[3]) / 2.0 * static_cast<double>(fresh.screenshotWidthInPixels) / 1000.0;
        const double y =
            static_cast<double>(box[0] + box[2]) / 2.0 * static_cast<double>(fresh.screenshotHeightInPixels) / 1000.0;
        return Point{x, y};
    }
    return std::nullopt;
}

}  // namespace

Task<bool> VoiceTaskLoop::refuseIfFrameIsStale(WorkflowStep step, QString signature)
{
    const bool hasHintPoint = step.hintX && step.hintY;
    if (!hasHintPoint && !step.box2DNormalized) {
        co_return false;
    }
    if (m_signaturesRefusedForStaleScreen.contains(signature)) {
        co_return false;
    }
    const Capture fresh = co_await m_dependencies.captureScreenWithoutSending();
    // A task that ended meanwhile sends nothing more.
    if (!fresh || m_phase.isFinished()) {
        co_return false;
    }
    const std::optional<std::uint64_t> freshHash = m_dependencies.screenHash(*fresh);
    if (!freshHash) {
        co_return false;
    }
    std::vector<CompanionScreenCapture> frames;
    if (m_frameSentWithLastPrompt) {
        frames.push_back(*m_frameSentWithLastPrompt);
    }
    if (const Capture lastSent = m_dependencies.lastFrameSentToGemini()) {
        frames.push_back(*lastSent);
    }
    if (frames.empty()) {
        if (const Capture latest = m_dependencies.latestCapture()) {
            frames.push_back(*latest);
        }
    }
    if (frames.empty()) {
        co_return false;
    }

    bool changed = false;
    for (const CompanionScreenCapture& frame : frames) {
        if (frame.label != fresh->label) {
            continue;  // another display
        }
        const std::optional<std::uint64_t> frameHash = m_dependencies.screenHash(frame);
        if (!frameHash) {
            continue;
        }
        if (std::popcount(*frameHash ^ *freshHash) < staleFrameSameScreenBits) {
            co_return false;
        }
        const std::optional<Point> point = stepPoint(step, *fresh);
        if (!point) {
            changed = true;
            continue;
        }
        const double width = std::max(staleRegionWidthShare * static_cast<double>(fresh->screenshotWidthInPixels),
                                      staleRegionMinimumWidthInPixels);
        const double height = std::max(staleRegionHeightShare * static_cast<double>(fresh->screenshotHeightInPixels),
                                       staleRegionMinimumHeightInPixels);
        const Rect region(point->x - width / 2, point->y - height / 2, width, height);
        const std::optional<double> fraction = screenRegionChangeFraction(frame.imageData, fresh->imageData, region);
        if (fraction && *fraction <= staleRegionChangeLimit) {
            co_return false;
        }
        changed = true;
    }
    if (!changed) {
        co_return false;
    }

    m_signaturesRefusedForStaleScreen.insert(signature);
    // Typed text stays out of the console and the event log.
    const WorkflowStep masked = withTypedTextMasked(step);
    const QString shownSignature = masked == step ? signature : voiceStepSignature(masked);
    console::writeLine(QStringLiteral("[VoiceTaskLoop] the screen around the point of ") + shownSignature
                       + QStringLiteral(" changed since the frame behind it — sending a fresh frame"));
    const Capture sent = m_dependencies.sendCapturedScreenshot(fresh);
    m_frameSentWithLastPrompt = sent ? sent : fresh;
    record(QStringLiteral("stale_frame_refused"), QStringLiteral("rejected"), shownSignature);
    co_return true;
}

}  // namespace diruzu
