// Tesseract as the text recogniser: line boxes normalised with the origin at
// the bottom left, the minimum height, and the errors a caller must see.
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include "QtPrinters.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>

namespace diruzu {
namespace {

struct Line {
    QString text;
    QPoint baselineStart;
    int pixelSize;
};

QImage imageWithLines(QSize size, const std::vector<Line>& lines)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (const Line& line : lines) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(line.pixelSize);
        painter.setFont(font);
        painter.drawText(line.baselineStart, line.text);
    }
    return image;
}

TextRecognitionRequest screenRequest(double minimumTextHeight = 0)
{
    TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    request.recognitionLanguages = {QStringLiteral("en-US")};
    request.minimumTextHeight = minimumTextHeight;
    return request;
}

TEST(TesseractTextRecognizer, givesEachLineWithABottomLeftNormalisedBoxAndAConfidenceOfAtMostOne)
{
    TesseractTextRecognizer recognizer;
    // 800 × 400: the line sits in the top half, starting a quarter across.
    const QImage image = imageWithLines({800, 400}, {{QStringLiteral("Quarterly report ready"), {200, 100}, 28}});
    const auto lines = recognizer.recognizeText(image, screenRequest());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_FALSE(lines[0].topCandidates.empty());
    EXPECT_EQ(lines[0].topCandidates[0].string, QStringLiteral("Quarterly report ready"));
    EXPECT_GT(lines[0].topCandidates[0].confidence, 0.5f);
    EXPECT_LE(lines[0].topCandidates[0].confidence, 1.0f);
    const Rect box = lines[0].boundingBox;
    // Left edge near 200 / 800. The capitals reach about 21 pixels above the
    // baseline at y = 100 (top-left) and the descenders about 6 below it:
    // top 79 and bottom 106, or 0.8025 and 0.735 with the origin at the bottom.
    EXPECT_NEAR(box.origin.x, 0.25, 0.01);
    EXPECT_NEAR(box.origin.y, 0.735, 0.01);
    EXPECT_NEAR(box.origin.y + box.size.height, 0.8025, 0.01);
}

TEST(TesseractTextRecognizer, dropsLinesLowerThanTheMinimumShareOfTheImageHeight)
{
    TesseractTextRecognizer recognizer;
    const QImage image = imageWithLines(
        {900, 1000},
        {{QStringLiteral("Large heading here"), {40, 100}, 40}, {QStringLiteral("Small print line"), {40, 400}, 12}});
    const auto all = recognizer.recognizeText(image, screenRequest(0));
    ASSERT_EQ(all.size(), 2u);
    // The small line is about 9 pixels high: under 0.02 × 1000, the large one is not.
    const auto tall = recognizer.recognizeText(image, screenRequest(0.02));
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0].topCandidates.at(0).string, QStringLiteral("Large heading here"));
}

TEST(TesseractTextRecognizer, refusesAnEmptyImageAndALanguageItHasNoDataFor)
{
    TesseractTextRecognizer recognizer;
    EXPECT_THROW(recognizer.recognizeText(QImage(), screenRequest()), TextRecognitionError);
    TextRecognitionRequest french = screenRequest();
    french.recognitionLanguages = {QStringLiteral("fr-FR")};
    EXPECT_THROW(recognizer.recognizeText(imageWithLines({200, 100}, {}), french), TextRecognitionError);
    TesseractTextRecognizer nowhere(QStringLiteral("/nonexistent/tessdata"));
    EXPECT_THROW(nowhere.recognizeText(imageWithLines({200, 100}, {}), screenRequest()), TextRecognitionError);
}

TEST(TesseractTextRecognizer, concurrentCallsEachReadTheirOwnImage)
{
    TesseractTextRecognizer recognizer;
    const QStringList words = {QStringLiteral("Alpha window"), QStringLiteral("Bravo window"),
                               QStringLiteral("Charlie window"), QStringLiteral("Delta window")};
    std::vector<QString> results(words.size());
    std::vector<std::thread> threads;
    for (int index = 0; index < words.size(); ++index) {
        threads.emplace_back([&, index] {
            const auto lines =
                recognizer.recognizeText(imageWithLines({500, 120}, {{words[index], {30, 70}, 30}}), screenRequest());
            results[index] =
                lines.empty() || lines[0].topCandidates.empty() ? QString() : lines[0].topCandidates[0].string;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int index = 0; index < words.size(); ++index) {
        EXPECT_EQ(results[index], words[index]);
    }
}

}  // namespace
}  // namespace diruzu
