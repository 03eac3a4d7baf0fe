// The agent cursor at 120 frames per second: one planner step plus one frame
// drawn (focus rectangle, glow, arrow) into a full-screen overlay image,
// against the frame drawn alone at the same pose. The step should cost under
// 5 % of the frame.
#include "RazovaDriverCore/AgentCursorRenderer.h"
#include "RazovaDriverCore/AgentCursorView.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

using namespace diruzu;

struct AgentCursorBenchFlight {
    AgentCursorBenchFlight()
    {
        renderer.setFocusRect(Rect(400, 300, 240, 120));
        restart();
    }
    void restart()
    {
        renderer.snap(100, 100, 0.7853981633974483);
        renderer.plan(1300, 800, 0.7853981633974483);
        renderer.step(now);
    }
    void step()
    {
        now += 1.0 / 120;
        renderer.step(now);
        if (!renderer.path() && !renderer.spring()) {
            restart();
        }
    }
    void drawFrame()
    {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        AgentCursorView::draw(painter, renderer);
    }

    AgentCursorRenderer renderer;
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};
    double now = 800'000'000;
};

void BM_AgentCursorFrameAlone(benchmark::State& state)
{
    AgentCursorBenchFlight flight;
    for (int warm = 0; warm < 30; ++warm) {
        flight.step();
    }
    for (auto _ : state) {
        flight.drawFrame();
        benchmark::DoNotOptimize(flight.image.constBits());
    }
}
BENCHMARK(BM_AgentCursorFrameAlone)->Unit(benchmark::kMicrosecond);

void BM_AgentCursorStepAndFrame(benchmark::State& state)
{
    AgentCursorBenchFlight flight;
    for (auto _ : state) {
        flight.step();
        flight.drawFrame();
        benchmark::DoNotOptimize(flight.image.constBits());
    }
}
BENCHMARK(BM_AgentCursorStepAndFrame)->Unit(benchmark::kMicrosecond);

void BM_AgentCursorStepAlone(benchmark::State& state)
{
    AgentCursorBenchFlight flight;
    for (auto _ : state) {
        flight.step();
        benchmark::DoNotOptimize(flight.renderer.position());
    }
}
BENCHMARK(BM_AgentCursorStepAlone)->Unit(benchmark::kNanosecond);

}  // namespace
