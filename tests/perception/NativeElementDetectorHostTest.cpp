// The detector on the host's services: the tiny ONNX model made at build
// time (each 8 × 8 cell of its 64 × 64 input scored by its mean brightness,
// with a 24 × 24 box around it) and Tesseract on the default desktop's
// detection capture.
#include "perception/CompanionScreenCapture.h"
#include "perception/NativeElementDetector.h"
#include "platform/linux/vision/OpenCvDetectionModelRunner.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include "QtPrinters.h"
#include "ScriptedVision.h"
#include "TaskTestSupport.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using Element = NativeElementDetector::DetectedElement;

struct Cell {
    int row;
    int column;
    int grey;
};

struct TinyModelCase {
    const char* name;
    std::vector<Cell> cells;
    // The surviving cells' boxes in image pixels, highest score first.
    std::vector<Rect> boxes;
};

void PrintTo(const TinyModelCase& c, std::ostream* out)
{
    *out << c.name;
}

class TinyModelDetection : public ::testing::TestWithParam<TinyModelCase> {};

// A 512 × 256 image stretched onto the 64 × 64 input: a model cell is 64 × 32
// image pixels and its 24 × 24 box becomes 192 × 96, starting a cell to the
// left of and above the cell.
Rect cellBox(int row, int column)
{
    return Rect(64.0 * (column - 1), 32.0 * (row - 1), 192, 96);
}

TEST_P(TinyModelDetection, keepsTheCellsAQuarterBrightOrMoreAsTopLeftPixelBoxes)
{
    const TinyModelCase& c = GetParam();
    QTemporaryDir resources;
    ASSERT_TRUE(QFile::copy(QStringLiteral(DIRUZU_TEST_MODELS_DIR "/TinyElementDetector.onnx"),
                            resources.filePath(QStringLiteral("UIElementDetector.onnx"))));
    ManualClock clock;
    testing::ScriptedTextRecognizer noText;
    OpenCvDetectionModelRunner runner;
    NativeElementDetector detector({&clock, &noText, &runner, resources.path()});

    QImage image(512, 256, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        for (const Cell& cell : c.cells) {
            painter.fillRect(QRect(cell.column * 64, cell.row * 32, 64, 32), QColor(cell.grey, cell.grey, cell.grey));
        }
    }
    const auto elements = testing::runTask(detector.detectElements(image), std::chrono::seconds(30));
    ASSERT_EQ(elements.size(), c.boxes.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(elements[i].source, QStringLiteral("yolo"));
        EXPECT_NEAR(elements[i].bbox.origin.x, c.boxes[i].origin.x, 1e-6) << i;
        EXPECT_NEAR(elements[i].bbox.origin.y, c.boxes[i].origin.y, 1e-6) << i;
        EXPECT_NEAR(elements[i].bbox.size.width, c.boxes[i].size.width, 1e-6) << i;
        EXPECT_NEAR(elements[i].bbox.size.height, c.boxes[i].size.height, 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    NativeElementDetector, TinyModelDetection,
    ::testing::Values(TinyModelCase{"brightCellNearTheTop", {{1, 2, 255}}, {cellBox(1, 2)}},
                      TinyModelCase{"brightCellNearTheBottomRight", {{6, 7, 255}}, {cellBox(6, 7)}},
                      // 64 / 255 is just above a quarter, 63 / 255 just below.
                      TinyModelCase{"grey64Passes", {{3, 3, 64}}, {cellBox(3, 3)}},
                      TinyModelCase{"grey63DoesNot", {{3, 3, 63}}, {}},
                      TinyModelCase{"ofTwoOverlappingTheBrighterSurvives", {{3, 3, 128}, {3, 4, 255}}, {cellBox(3, 4)}},
                      TinyModelCase{"twoApartBothSurvive", {{1, 1, 200}, {5, 5, 255}}, {cellBox(5, 5), cellBox(1, 1)}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NativeElementDetectorText, findsTheLetterInTheDefaultDesktopsDetectionCapture)
{
    ManualClock clock;
    auto load = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), clock);
    ASSERT_TRUE(load.desktop) << load.error.toStdString();
    CompanionScreenCapturer::Environment captureEnvironment;
    captureEnvironment.screenCapturer = load.desktop->services().screenCapturer;
    captureEnvironment.displays = load.desktop->services().displays;
    captureEnvironment.clock = &clock;
    captureEnvironment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    CompanionScreenCapturer capturer(captureEnvironment);
    // The desktop's capture takes its time on the clock.
    auto captureTask = capturer.captureCursorScreen();
    ASSERT_TRUE(testing::advanceUntilDone(clock, captureTask, std::chrono::milliseconds(10), std::chrono::seconds(10)));
    const auto capture = captureTask.result();

    TesseractTextRecognizer recognizer;
    NativeElementDetector detector({&clock, &recognizer, nullptr, QString()});
    const auto elements = testing::runTask(detector.detectElements(capture.image), std::chrono::seconds(60));
    const auto letter = std::find_if(elements.begin(), elements.end(), [](const Element& element) {
        return element.label.startsWith(QStringLiteral("Thanks for the photos"));
    });
    ASSERT_NE(letter, elements.end()) << "recognised: " << [&] {
        QStringList labels;
        for (const Element& element : elements) {
            labels << element.label;
        }
        return labels.join(QStringLiteral(" | ")).toStdString();
    }();
    // The text area has the focus: its caret stands right after the final
    // period, and is not read as a letter or a bar.
    EXPECT_EQ(letter->label, QStringLiteral("Thanks for the photos."));
    EXPECT_EQ(letter->source, QStringLiteral("ocr"));
    // TextEdit's text area: (300, 204, 720, 456) in points, and in pixels of
    // this capture at one pixel per point.
    const Rect textArea(300, 204, 720, 456);
    EXPECT_TRUE(textArea.contains(letter->bbox)) << describeRect(letter->bbox).toStdString();
    EXPECT_GE(letter->confidence, 0.4);
}

}  // namespace
}  // namespace diruzu
