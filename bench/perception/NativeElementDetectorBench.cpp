// Text recognition of the default desktop's detection capture (1512 × 982,
// one pixel per point) through the host recogniser, and its split into the
// regions read, against the `tesseract` command on the same pixels written
// as PNG with the same language, segmentation and dictionary settings and
// OMP_THREAD_LIMIT=1; the detector's text passes: a full pass of that
// capture, and the pass after a click changed one status line (the "honest"
// desktop's editor, "Ready" then "Saved"), which reads only the regions that
// changed; and a whole detection (model and text passes) with the tiny test
// model when the tests' models have been built. Run on one core: taskset -c N
// with OMP_THREAD_LIMIT=1.
#include "../BenchTasks.h"
#include "core/Clock.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/OpenCvDetectionModelRunner.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>


#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

using benchsupport::awaitTask;

// The detection captures of a scenario's desktop: the first as loaded, then
// one after each change made to it. Empty when the desktop cannot be loaded.
std::vector<QImage> detectionCaptures(const QString& scenario,
                                      const std::vector<std::function<bool(vd::VirtualMac&)>>& changes = {})
{
    ManualClock clock;
    auto load = vd::loadDesktopScenario(scenario, clock);
    if (!load.desktop) {
        return {};
    }
    CompanionScreenCapturer::Environment environment;
    environment.screenCapturer = load.desktop->services().screenCapturer;
    environment.displays = load.desktop->services().displays;
    environment.clock = &clock;
    environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    CompanionScreenCapturer capturer(environment);
    const auto capture = [&] {
        auto task = capturer.captureCursorScreen();
        while (!task.isDone()) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(10));
        }
        return task.result().image;
    };
    std::vector<QImage> images{capture()};
    for (const auto& change : changes) {
        if (!change(*load.desktop)) {
            return {};
        }
        images.push_back(capture());
    }
    return images;
}

// The default desktop's detection capture, made once.
const QImage& detectionCapture()
{
    static const QImage image = [] {
        const auto images = detectionCaptures(vd::defaultDesktopScenarioPath());
        return images.empty() ? QImage() : images.front();
    }();
    return image;
}

// The "honest" desktop's capture with its editor's status line reading
// "Ready", then "Saved".
const std::vector<QImage>& statusLineCaptures()
{
    static const std::vector<QImage> images =
        detectionCaptures(QStringLiteral(DIRUZU_BENCH_SOURCE_DIR "/tests/fixtures/desktops/honest-desktop.json"),
                          {[](vd::VirtualMac& desktop) {
                              const auto status = desktop.control().elementById(QStringLiteral("editor-status"));
                              if (status) {
                                  desktop.control().setElementValue(status->key, QStringLiteral("Saved"));
                              }
                              return status.has_value();
                          }});
    return images;
}

void BM_TextRecognitionOfTheDetectionCapture(benchmark::State& state)
{
    const QImage& image = detectionCapture();
    if (image.isNull()) {
        state.SkipWithError("the default desktop's capture failed");
        return;
    }
    TesseractTextRecognizer recognizer;
    // The first call starts the engine, as the detector's warm-up does.
    recognizer.recognizeText(image, NativeElementDetector::textRecognitionRequest());
    for (auto _ : state) {
        const auto lines = recognizer.recognizeText(image, NativeElementDetector::textRecognitionRequest());
        state.counters["lines"] = double(lines.size());
    }
}
BENCHMARK(BM_TextRecognitionOfTheDetectionCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The split of the capture into the regions a pass reads (preparation of
// the whole screen and grouping of its ink), which every pass makes, a pass
// that reads nothing again too.
void BM_TextRegionsOfTheDetectionCapture(benchmark::State& state)
{
    const QImage& image = detectionCapture();
    if (image.isNull()) {
        state.SkipWithError("the default desktop's capture failed");
        return;
    }
    TesseractTextRecognizer recognizer;
    for (auto _ : state) {
        state.counters["regions"] = double(recognizer.textRegions(image).size());
    }
}
BENCHMARK(BM_TextRegionsOfTheDetectionCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_TesseractCommandOnThePng(benchmark::State& state)
{
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    const QImage& image = detectionCapture();
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("capture.png"));
    if (tesseract.isEmpty() || image.isNull() || !image.save(png)) {
        state.SkipWithError("tesseract (tesseract-ocr) or the capture is missing");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(tesseract,
                      {png, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("eng"), QStringLiteral("--psm"),
                       QStringLiteral("11"), QStringLiteral("-c"), QStringLiteral("load_system_dawg=0"),
                       QStringLiteral("-c"), QStringLiteral("load_freq_dawg=0")});
        process.waitForFinished(60'000);
        benchmark::DoNotOptimize(process.readAllStandardOutput().size());
    }
}
BENCHMARK(BM_TesseractCommandOnThePng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void reportPass(benchmark::State& state, const NativeElementDetector& detector)
{
    const auto passes = detector.recentPasses();
    if (!passes.empty()) {
        state.counters["regions_read"] = passes.back().regionsRead;
        state.counters["regions_kept"] = passes.back().regionsKept;
        state.counters["pixels_read"] = double(passes.back().pixelsRead);
    }
}

// The detector's full text pass (no model): every region read.
void BM_DetectionFullTextPass(benchmark::State& state)
{
    const QImage& image = detectionCapture();
    if (image.isNull()) {
        state.SkipWithError("the default desktop's capture failed");
        return;
    }
    SystemClock clock;
    TesseractTextRecognizer recognizer;
    NativeElementDetector detector({&clock, &recognizer, nullptr, QString()});
    awaitTask(detector.detectElements(image));
    for (auto _ : state) {
        detector.requestFullPass();
        const auto elements = awaitTask(detector.detectElements(image));
        state.counters["elements"] = double(elements.size());
    }
    reportPass(state, detector);
}
BENCHMARK(BM_DetectionFullTextPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The pass after a click changed one status line: the screens alternate, so
// that every pass reads the line that changed and keeps the rest.
void BM_DetectionTextPassAfterAOneLineChange(benchmark::State& state)
{
    const auto& images = statusLineCaptures();
    if (images.size() != 2) {
        state.SkipWithError("the honest desktop's captures failed");
        return;
    }
    const QImage& ready = images[0];
    const QImage& saved = images[1];
    SystemClock clock;
    TesseractTextRecognizer recognizer;
    NativeElementDetector detector({&clock, &recognizer, nullptr, QString()});
    awaitTask(detector.detectElements(ready));
    bool showsSaved = false;
    for (auto _ : state) {
        showsSaved = !showsSaved;
        const auto elements = awaitTask(detector.detectElements(showsSaved ? saved : ready));
        state.counters["elements"] = double(elements.size());
    }
    reportPass(state, detector);
}
BENCHMARK(BM_DetectionTextPassAfterAOneLineChange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_WholeDetectionWithTheTinyModel(benchmark::State& state)
{
#ifdef DIRUZU_TEST_MODELS_DIR
    const QString model = QStringLiteral(DIRUZU_TEST_MODELS_DIR "/TinyElementDetector.onnx");
#else
    const QString model;
#endif
    QTemporaryDir resources;
    if (model.isEmpty() || !QFile::copy(model, resources.filePath(QStringLiteral("UIElementDetector.onnx")))) {
        state.SkipWithError("the tiny test model has not been built (target diruzu_test_models)");
        return;
    }
    SystemClock clock;
    TesseractTextRecognizer recognizer;
    OpenCvDetectionModelRunner runner;
    NativeElementDetector detector({&clock, &recognizer, &runner, resources.path()});
    const QImage& image = detectionCapture();
    awaitTask(detector.detectElements(image));
    for (auto _ : state) {
        const auto elements = awaitTask(detector.detectElements(image));
        state.counters["elements"] = double(elements.size());
    }
}
BENCHMARK(BM_WholeDetectionWithTheTinyModel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
