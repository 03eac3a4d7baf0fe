// Tesseract as the text recogniser: labels with boxes normalised with the
// origin at the bottom left, the minimum height, the errors a caller must
// see, and small crops of interface text drawn as the virtual desktop draws
// it, where each label must come back whole and on its own.
#include "platform/linux/vision/TesseractTextRecognizer.h"

#include "core/Text.h"
#include "platform/virtual/render/DesktopRenderer.h"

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

// ---- small crops of interface text ----------------------------------------------

namespace vd = diruzu::platform::virtualdesktop;

struct ExpectedLabel {
    QString text;
    // Where the label's element sits, image pixels, top-left origin.
    QRectF frame;
};

struct CropCase {
    const char* name;
    QImage (*draw)();
    std::vector<ExpectedLabel> labels;
};

void PrintTo(const CropCase& c, std::ostream* out)
{
    *out << c.name;
}

vd::RenderElement renderElement(const char* role, QRectF frame, QString title, QString value = {},
                                QString placeholder = {})
{
    vd::RenderElement element;
    element.role = QString::fromLatin1(role);
    element.frameInPoints = frame;
    element.title = std::move(title);
    element.value = std::move(value);
    element.placeholder = std::move(placeholder);
    return element;
}

// The elements in the key window of a display of `size` points, drawn at one
// pixel per point as the detector's capture is.
QImage renderedCrop(QSize size, std::vector<vd::RenderElement> elements)
{
    vd::DesktopRenderInput input;
    input.displayFrameInPoints = QRectF(QPointF(0, 0), QSizeF(size));
    input.primaryDisplayHeightInPoints = size.height();
    input.scaleFactor = 1;
    input.menuBar.isVisible = false;
    vd::RenderWindow window;
    window.windowNumber = 1;
    // The window's edge shows, as beside a toolbar at its start.
    window.frameInPoints = input.displayFrameInPoints;
    window.chrome = vd::RenderWindowChrome::plain;
    window.isFocused = true;
    window.elements = std::move(elements);
    input.windows.push_back(std::move(window));
    return vd::DesktopRenderer().renderDisplay(input, size);
}

QImage toolbarOfFourButtons()
{
    return renderedCrop({360, 42},
                        {renderElement("AXButton", {8, 8, 64, 26}, QStringLiteral("Save")),
                         renderElement("AXButton", {76, 8, 84, 26}, QStringLiteral("Save As…")),
                         renderElement("AXButton", {164, 8, 80, 26}, QStringLiteral("Save All")),
                         renderElement("AXButton", {248, 8, 104, 26}, QStringLiteral("Save a Copy"))});
}

QImage focusedFieldWithItsCaret()
{
    vd::RenderElement field =
        renderElement("AXTextField", {10, 10, 240, 24}, QStringLiteral("Full name"), QStringLiteral("Ana Silva"));
    field.isFocused = true;
    field.selectedTextRange = vd::RenderTextRange{9, 0};
    return renderedCrop({260, 44}, {field});
}

QImage placeholders()
{
    return renderedCrop({260, 78},
                        {renderElement("AXTextField", {10, 10, 240, 24}, QStringLiteral("Email"), {},
                                       QStringLiteral("you@example.org")),
                         renderElement("AXSecureTextField", {10, 44, 240, 24}, QStringLiteral("Password"), {},
                                       QStringLiteral("At least 10 characters"))});
}

// Toolbar buttons too narrow for their titles show one bold letter each
// ("B" and "R" a few points apart used to come back as one word "br"), and a
// toolbar toggle whose one-letter title fits shows it as it is (used to be
// missed: the sparse-text pass finds no line in one glyph).
QImage oneLetterToolbarButtons()
{
    return renderedCrop({260, 40},
                        {renderElement("AXButton", {12, 8, 28, 24}, QStringLiteral("Back")),
                         renderElement("AXButton", {44, 8, 28, 24}, QStringLiteral("Reload")),
                         renderElement("AXCheckBox", {200, 9, 28, 22}, QStringLiteral("B"))});
}

// A status bar of two 10-pixel labels, one grey, a little apart.
QImage tenPointLabels()
{
    QImage image(320, 30, QImage::Format_RGB32);
    image.fill(QColor(0xEC, 0xEC, 0xEC));
    QPainter painter(&image);
    QFont font(vd::DesktopRenderer::fontFamily());
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QColor(0x1D, 0x1D, 0x1F));
    painter.drawText(QRectF(8, 8, 150, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Last synced 5 minutes ago"));
    painter.setPen(QColor(0x86, 0x86, 0x8B));
    painter.drawText(QRectF(200, 8, 112, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Page 2 of 5"));
    return image;
}

// A page's navigation as the virtual desktop draws it: short links (one word,
// two words) underlined in the link colour, which went unread while a longer
// link beside them was read: their underline, broken by the descenders it
// crosses, was too short to be taken for a line and joined the letters.
QImage pageNavigationLinks()
{
    vd::RenderElement page = renderElement("AXWebArea", {0, 0, 480, 44}, {});
    page.children = {renderElement("AXLink", {12, 12, 70, 20}, QStringLiteral("Pricing")),
                     renderElement("AXLink", {110, 12, 70, 20}, QStringLiteral("Sign in")),
                     renderElement("AXLink", {208, 12, 60, 20}, QStringLiteral("Log in")),
                     renderElement("AXLink", {300, 12, 150, 20}, QStringLiteral("Download the app"))};
    return renderedCrop({480, 44}, {page});
}

// The same kind of links at 12 and 14 pixels, drawn as a page draws them.
QImage underlinedLinksOfTwoSizes()
{
    QImage image(420, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QColor(0x00, 0x5C, 0xC5));
    const auto draw = [&](int pixelSize, QRectF frame, const QString& text) {
        QFont font(vd::DesktopRenderer::fontFamily());
        font.setPixelSize(pixelSize);
        font.setUnderline(true);
        painter.setFont(font);
        painter.drawText(frame, Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    draw(12, {10, 6, 80, 20}, QStringLiteral("Pricing"));
    draw(12, {120, 6, 80, 20}, QStringLiteral("Sign in"));
    draw(14, {10, 34, 90, 22}, QStringLiteral("Pricing"));
    draw(14, {120, 34, 90, 22}, QStringLiteral("Sign in"));
    draw(14, {240, 34, 90, 22}, QStringLiteral("Support"));
    return image;
}

// Light titles on filled buttons and bars, as the companion panel and dark
// bars draw them: the region around such a title is all fill, which the
// text is read against (went unread: only dark text on light was read).
void drawLabel(QPainter& painter, QRectF frame, const QColor& colour, const QString& text,
               Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    QFont font(vd::DesktopRenderer::fontFamily());
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(frame, alignment | Qt::TextSingleLine, text);
}

void drawFilledButton(QPainter& painter, QRectF frame, const QColor& fill, const QString& title)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 6, 6);
    drawLabel(painter, frame, Qt::white, title, Qt::AlignCenter);
}

QImage whiteOnAccentButtons()
{
    QImage image(320, 44, QImage::Format_RGB32);
    image.fill(QColor(0xEC, 0xEC, 0xEC));
    QPainter painter(&image);
    drawFilledButton(painter, {10, 8, 110, 28}, QColor(0, 122, 255), QStringLiteral("Continue"));
    drawFilledButton(painter, {180, 8, 130, 28}, QColor(0, 122, 255), QStringLiteral("Get Started"));
    return image;
}

QImage whiteOnDarkGrey()
{
    QImage image(360, 36, QImage::Format_RGB32);
    image.fill(QColor(0x3A, 0x3A, 0x3C));
    QPainter painter(&image);
    drawLabel(painter, {10, 8, 180, 20}, Qt::white, QStringLiteral("Downloads finished"));
    drawLabel(painter, {250, 8, 100, 20}, QColor(0xC7, 0xC7, 0xCC), QStringLiteral("3 items"));
    return image;
}

// A line of dark text with a filled button a few points after it: one region.
QImage lightButtonBesideDarkText()
{
    QImage image(340, 44, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawLabel(painter, {10, 8, 150, 28}, QColor(0x1D, 0x1D, 0x1F), QStringLiteral("Ready to install"));
    drawFilledButton(painter, {176, 8, 110, 28}, QColor(0x2F, 0x8A, 0x63), QStringLiteral("Install"));
    return image;
}

// A filled button at twice the interface size, as a display at full scale
// shows the panel's last setup step: the bowl of the "D" is a small shape of
// the fill's colour, which was cleared as a coloured icon.
QImage filledButtonAtTwiceTheSize()
{
    QImage image(400, 88, QImage::Format_RGB32);
    image.fill(QColor(0xF5, 0xF5, 0xF5));
    QPainter painter(&image);
    painter.scale(2, 2);
    drawFilledButton(painter, {10, 8, 180, 28}, QColor(0, 122, 255), QStringLiteral("Start Using Diruzu"));
    return image;
}

// Titles enlarged four times for reading, as a reader of a small label
// enlarges its crop: dark on light beside white on the accent. Their stems,
// wider than a stroke at interface sizes, were cleared as background.
QImage titlesEnlargedFourTimes()
{
    QImage image(160, 30, QImage::Format_RGB32);
    image.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(vd::DesktopRenderer::fontFamily());
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QColor(0x1D, 0x1D, 0x1F));
    painter.drawText(QRectF(4, 0, 60, 30), Qt::AlignCenter, QStringLiteral("Speak"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 122, 255));
    painter.drawRoundedRect(QRectF(84, 2, 70, 26), 13, 13);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(84, 0, 70, 30), Qt::AlignCenter, QStringLiteral("Type"));
    painter.end();
    return image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Case, accents, compatibility forms ("…" is "...") and spaces folded.
QString folded(const QString& text)
{
    return text::collapsingWhitespace(
        text::lowercased(text::foldingDiacritics(text.normalized(QString::NormalizationForm_KC))));
}

class TesseractCropRecognition : public ::testing::TestWithParam<CropCase> {};

TEST_P(TesseractCropRecognition, readsEveryLabelWholeAndOnItsOwnInsideItsElement)
{
    const CropCase& c = GetParam();
    const QImage image = c.draw();
    ASSERT_FALSE(image.isNull());
    TesseractTextRecognizer recognizer;
    const auto observations = recognizer.recognizeText(image, screenRequest(0.008));
    QStringList read;
    std::vector<QRectF> boxes;
    for (const auto& observation : observations) {
        ASSERT_FALSE(observation.topCandidates.empty());
        read << observation.topCandidates.front().string;
        const Rect& box = observation.boundingBox;
        boxes.emplace_back(box.origin.x * image.width(), (1 - box.origin.y - box.size.height) * image.height(),
                           box.size.width * image.width(), box.size.height * image.height());
    }
    const std::string seen = read.join(QStringLiteral(" | ")).toStdString();
    for (const ExpectedLabel& label : c.labels) {
        bool found = false;
        for (std::size_t index = 0; index < boxes.size(); ++index) {
            found = found
                || (folded(read[static_cast<qsizetype>(index)]) == folded(label.text)
                    && label.frame.contains(boxes[index].center())
                    && observations[index].topCandidates.front().confidence >= 0.4f);
        }
        EXPECT_TRUE(found) << "\"" << label.text.toStdString() << "\" not read inside its element; read: " << seen;
    }
    // Nothing else is read: the controls' edges and the caret are no text.
    for (std::size_t index = 0; index < boxes.size(); ++index) {
        const bool isLabel = std::any_of(c.labels.begin(), c.labels.end(), [&](const ExpectedLabel& label) {
            return label.frame.contains(boxes[index].center())
                && folded(read[static_cast<qsizetype>(index)]) == folded(label.text);
        });
        EXPECT_TRUE(isLabel || observations[index].topCandidates.front().confidence < 0.4f)
            << "stray observation \"" << read[static_cast<qsizetype>(index)].toStdString() << "\"; read: " << seen;
    }
    // Two elements side by side never share one observation.
    for (const QRectF& box : boxes) {
        int covered = 0;
        for (const ExpectedLabel& label : c.labels) {
            covered += box.intersects(label.frame) ? 1 : 0;
        }
        EXPECT_LE(covered, 1) << "an observation spans two elements; read: " << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(InterfaceText, TesseractCropRecognition,
                         ::testing::Values(CropCase{"toolbarOfFourButtons",
                                                    toolbarOfFourButtons,
                                                    {{QStringLiteral("Save"), {8, 8, 64, 26}},
                                                     {QStringLiteral("Save As…"), {76, 8, 84, 26}},
                                                     {QStringLiteral("Save All"), {164, 8, 80, 26}},
                                                     {QStringLiteral("Save a Copy"), {248, 8, 104, 26}}}},
                                           CropCase{"focusedFieldWithItsCaret",
                                                    focusedFieldWithItsCaret,
                                                    {{QStringLiteral("Ana Silva"), {10, 10, 240, 24}}}},
                                           CropCase{"placeholders",
                                                    placeholders,
                                                    {{QStringLiteral("you@example.org"), {10, 10, 240, 24}},
                                                     {QStringLiteral("At least 10 characters"), {10, 44, 240, 24}}}},
                                           CropCase{"oneLetterToolbarButtons",
                                                    oneLetterToolbarButtons,
                                                    {{QStringLiteral("B"), {12, 8, 28, 24}},
                                                     {QStringLiteral("R"), {44, 8, 28, 24}},
                                                     {QStringLiteral("B"), {200, 9, 28, 22}}}},
                                           CropCase{"tenPointLabels",
                                                    tenPointLabels,
                                                    {{QStringLiteral("Last synced 5 minutes ago"), {8, 8, 150, 14}},
                                                     {QStringLiteral("Page 2 of 5"), {200, 8, 112, 14}}}},
                                           CropCase{"pageNavigationLinks",
                                                    pageNavigationLinks,
                                                    {{QStringLiteral("Pricing"), {12, 12, 70, 20}},
                                                     {QStringLiteral("Sign in"), {110, 12, 70, 20}},
                                                     {QStringLiteral("Log in"), {208, 12, 60, 20}},
                                                     {QStringLiteral("Download the app"), {300, 12, 150, 20}}}},
                                           CropCase{"underlinedLinksOfTwoSizes",
                                                    underlinedLinksOfTwoSizes,
                                                    {{QStringLiteral("Pricing"), {10, 6, 80, 20}},
                                                     {QStringLiteral("Sign in"), {120, 6, 80, 20}},
                                                     {QStringLiteral("Pricing"), {10, 34, 90, 22}},
                                                     {QStringLiteral("Sign in"), {120, 34, 90, 22}},
                                                     {QStringLiteral("Support"), {240, 34, 90, 22}}}},
                                           CropCase{"whiteOnAccentButtons",
                                                    whiteOnAccentButtons,
                                                    {{QStringLiteral("Continue"), {10, 8, 110, 28}},
                                                     {QStringLiteral("Get Started"), {180, 8, 130, 28}}}},
                                           CropCase{"whiteOnDarkGrey",
                                                    whiteOnDarkGrey,
                                                    {{QStringLiteral("Downloads finished"), {10, 8, 180, 20}},
                                                     {QStringLiteral("3 items"), {250, 8, 100, 20}}}},
                                           CropCase{"lightButtonBesideDarkText",
                                                    lightButtonBesideDarkText,
                                                    {{QStringLiteral("Ready to install"), {10, 8, 150, 28}},
                                                     {QStringLiteral("Install"), {176, 8, 110, 28}}}},
                                           CropCase{"filledButtonAtTwiceTheSize",
                                                    filledButtonAtTwiceTheSize,
                                                    {{QStringLiteral("Start Using Diruzu"), {20, 16, 360, 56}}}},
                                           CropCase{"titlesEnlargedFourTimes",
                                                    titlesEnlargedFourTimes,
                                                    {{QStringLiteral("Speak"), {16, 0, 240, 120}},
                                                     {QStringLiteral("Type"), {336, 8, 280, 104}}}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace diruzu
