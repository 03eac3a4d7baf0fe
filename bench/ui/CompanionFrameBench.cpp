// One full frame of a 1512 x 982 overlay: the companion (arrow and glow), the
// voice pill with a live transcript and a 50-point push-to-talk streak,
// against painting the arrow alone, in the same run. Goal: under 8 ms per
// frame on one core (30 frames a second with room to spare).

#include "ui/CompanionLayers.h"
#include "ui/CursorShapes.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace diruzu;

CompanionFrame busyCompanionFrame()
{
    CompanionFrame frame;
    frame.screenFrame = Rect(0, 0, 1512, 982);
    frame.isCursorOnThisScreen = true;
    frame.cursorPosition = {760, 500};
    frame.cursorOpacity = 1;
    frame.voiceState = CompanionVoiceState::listening;
    frame.lastTranscript = QStringLiteral("open the quarterly report in numbers and make the totals bold please");
    frame.currentAudioPowerLevel = 0.2;
    frame.isPushToTalkShortcutPressed = true;
    // A sweeping 50-point trail ending at the companion.
    for (int index = 0; index < 50; ++index) {
        const double t = index / 49.0;
        frame.followingTrailPoints.push_back({360 + 400 * t, 500 - 120 * std::sin(t * 3.0)});
    }
    frame.voicePillSize = planCompanionLayers(frame).pill.idealSize();
    return frame;
}

QImage companionBenchCanvas()
{
    QImage canvas(1512, 982, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

void BM_CompanionFullOverlayFrame(benchmark::State& state)
{
    const CompanionFrame frame = busyCompanionFrame();
    CompanionLayerPlan plan = planCompanionLayers(frame);
    if (!plan.showsStreak || plan.pillOpacity <= 0 || plan.companionOpacity <= 0) {
        state.SkipWithError("the frame does not show the companion, the pill and the streak");
        return;
    }
    QImage canvas = companionBenchCanvas();
    double phase = 0;
    for (auto _ : state) {
        // A grab starts from a clear window each time.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        plan = planCompanionLayers(frame);
        plan.glyphPulseProgress = phase;
        plan.spinnerRotationDegrees = phase * 360;
        paintCompanionLayers(painter, frame, plan);
        painter.end();
        phase = std::fmod(phase + 0.1, 1.0);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_CompanionFullOverlayFrame)->Unit(benchmark::kMillisecond);

void BM_CompanionArrowAlone(benchmark::State& state)
{
    QImage canvas = companionBenchCanvas();
    for (auto _ : state) {
        QPainter painter(&canvas);
        paintCursorArrowGlyph(painter, {760, 500}, 0, 1, 1);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_CompanionArrowAlone)->Unit(benchmark::kMillisecond);

}  // namespace
