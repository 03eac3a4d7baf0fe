// The ONNX detection model on OpenCV: the tiny models made at build time
// score each 8 × 8 cell of their 64 × 64 input by its mean brightness and put
// a 24 × 24 box around it, so painted cells give known boxes.
#include "platform/linux/vision/OnnxModelInfo.h"
#include "platform/linux/vision/OpenCvDetectionModelRunner.h"

#include "FileTestSupport.h"
#include "QtPrinters.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace diruzu {
namespace {

const QString kModelsDir = QStringLiteral(DIRUZU_TEST_MODELS_DIR);
const QString kTinyModel = kModelsDir + QStringLiteral("/TinyElementDetector.onnx");
const QString kStrictModel = kModelsDir + QStringLiteral("/TinyElementDetectorStrict.onnx");

struct PaintedCell {
    int row;
    int column;
    int grey;
};

// A 256 × 128 image: each model cell is 32 × 16 pixels of it.
QImage imageWithCells(const std::vector<PaintedCell>& cells)
{
    QImage image(256, 128, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (const PaintedCell& cell : cells) {
        painter.fillRect(QRect(cell.column * 32, cell.row * 16, 32, 16), QColor(cell.grey, cell.grey, cell.grey));
    }
    return image;
}

// The cell's 24 × 24 input-pixel box around its centre, normalised with the
// origin at the bottom left.
Rect expectedBox(int row, int column)
{
    return Rect((column * 8 - 8) / 64.0, 1.0 - (row * 8 + 16) / 64.0, 24 / 64.0, 24 / 64.0);
}

std::vector<DetectedObjectObservation> scored(std::vector<DetectedObjectObservation> observations)
{
    std::erase_if(observations, [](const DetectedObjectObservation& o) { return o.confidence <= 0; });
    return observations;
}

struct CellCase {
    const char* name;
    QString model;
    std::vector<PaintedCell> cells;
    // The cells whose boxes come back, highest score first.
    std::vector<PaintedCell> expected;
};

void PrintTo(const CellCase& c, std::ostream* out)
{
    *out << c.name;
}

class TinyModelCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(TinyModelCells, giveTheCellBoxesThatSurviveTheFilterAndSuppression)
{
    const CellCase& c = GetParam();
    OpenCvDetectionModelRunner runner;
    const auto model = runner.loadModel(c.model);
    const auto observations = scored(model->detectObjects(imageWithCells(c.cells)));
    ASSERT_EQ(observations.size(), c.expected.size());
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const Rect box = expectedBox(c.expected[i].row, c.expected[i].column);
        EXPECT_NEAR(observations[i].boundingBox.origin.x, box.origin.x, 1e-6) << i;
        EXPECT_NEAR(observations[i].boundingBox.origin.y, box.origin.y, 1e-6) << i;
        EXPECT_NEAR(observations[i].boundingBox.size.width, box.size.width, 1e-6) << i;
        EXPECT_NEAR(observations[i].boundingBox.size.height, box.size.height, 1e-6) << i;
        EXPECT_NEAR(observations[i].confidence, c.expected[i].grey / 255.0, 1e-4) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OpenCvDetectionModelRunner, TinyModelCells,
    ::testing::Values(
        CellCase{"oneBrightCell", kTinyModel, {{2, 3, 255}}, {{2, 3, 255}}},
        // Neighbours overlap with an IoU of 0.5, above the default 0.45.
        CellCase{"ofTwoNeighboursTheBrighterSurvives", kTinyModel, {{2, 4, 150}, {2, 3, 255}}, {{2, 3, 255}}},
        CellCase{"cellsTwoApartBothSurvive", kTinyModel, {{2, 3, 200}, {2, 5, 255}}, {{2, 5, 255}, {2, 3, 200}}},
        CellCase{"bottomRightCornerCell", kTinyModel, {{7, 7, 255}}, {{7, 7, 255}}},
        // Stored thresholds: confidence 0.5 drops the dim cell, IoU 0.9 keeps both neighbours.
        CellCase{"storedThresholdsApply",
                 kStrictModel,
                 {{2, 3, 255}, {2, 4, 153}, {5, 5, 102}},
                 {{2, 3, 255}, {2, 4, 153}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(OpenCvDetectionModelRunner, concurrentDetectionsEachGetTheirOwnImagesBoxes)
{
    OpenCvDetectionModelRunner runner;
    const auto model = runner.loadModel(kTinyModel);
    std::vector<std::vector<DetectedObjectObservation>> results(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] { results[i] = scored(model->detectObjects(imageWithCells({{i, i, 255}}))); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(results[i].size(), 1u) << i;
        EXPECT_NEAR(results[i][0].boundingBox.origin.x, expectedBox(i, i).origin.x, 1e-6) << i;
    }
}

TEST(OpenCvDetectionModelRunner, refusesFilesThatAreNoUsableModel)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile tiny(kTinyModel);
    ASSERT_TRUE(tiny.open(QIODevice::ReadOnly));
    const QByteArray model = tiny.readAll();
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("this is not a model\n")},
        {"truncated", model.left(model.size() / 2)},
        // A length field claiming more bytes than the file has.
        {"overlong", QByteArray("\x3a\xff\xff\xff\x0f", 5)},
    };
    OpenCvDetectionModelRunner runner;
    for (const auto& [name, bytes] : cases) {
        const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".onnx"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_THROW(runner.loadModel(path), DetectionModelError) << name;
    }
    EXPECT_THROW(runner.loadModel(folder.filePath(QStringLiteral("missing.onnx"))), DetectionModelError);
    EXPECT_THROW(runner.loadModel(kTinyModel)->detectObjects(QImage()), DetectionModelError);
}

TEST(OnnxModelInfo, readsTheInputShapeAndTheStoredMetadata)
{
    QFile file(kStrictModel);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString problem;
    const auto info = OnnxModelInfo::read(file.readAll(), &problem);
    ASSERT_TRUE(info) << problem.toStdString();
    const std::vector<std::optional<long long>> shape{1, 3, 64, 64};
    EXPECT_EQ(info->inputShapes.at(QStringLiteral("images")), shape);
    EXPECT_EQ(info->metadata.at(QStringLiteral("confidenceThreshold")), QStringLiteral("0.5"));
    EXPECT_EQ(info->metadata.at(QStringLiteral("iouThreshold")), QStringLiteral("0.9"));
}

}  // namespace
}  // namespace diruzu
