// Text recognition of the default desktop's detection capture (1512 × 982,
// one pixel per point) through the host recogniser, against the `tesseract`
// command on the same pixels written as PNG with the same language,
// segmentation and dictionary settings and OMP_THREAD_LIMIT=1; and a whole
// detection (model and text passes) with the tiny test model when the tests'
// models have been built.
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

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

using benchsupport::awaitTask;

// The default desktop's detection capture, made once.
const QImage& detectionCapture()
{
    static const QImage image = [] {
        ManualClock clock;
        auto load = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
        if (!load.desktop) {
            return QImage();
        }
        CompanionScreenCapturer::Environment environment;
        environment.screenCapturer = load.desktop->services().screenCapturer;
        environment.displays = load.desktop->services().displays;
        environment.clock = &clock;
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        CompanionScreenCapturer capturer(environment);
        auto task = capturer.captureCursorScreen();
        while (!task.isDone()) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(10));
        }
        return task.result().image;
    }();
    return image;
}

TextRecognitionRequest detectorRequest()
{
    TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    request.minimumTextHeight = NativeElementDetector::kMinimumTextHeight;
    return request;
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
    recognizer.recognizeText(image, detectorRequest());
    for (auto _ : state) {
        const auto lines = recognizer.recognizeText(image, detectorRequest());
        state.counters["lines"] = double(lines.size());
    }
}
BENCHMARK(BM_TextRecognitionOfTheDetectionCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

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
