// The desktop renderer, checked on its pixels: what a reader of the screen
// (Tesseract) finds, where it finds it, and what must not be there.

#include "RenderTestSupport.h"

#include "platform/virtual/render/DesktopRenderer.h"

#include <gtest/gtest.h>

#include <functional>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::joinedWords;
using testing::labelReadAnywhere;
using testing::labelReadInArea;
using testing::pixelArea;
using testing::RecognisedWord;
using testing::recogniseWords;

constexpr RenderWindowNumber kNotesWindow = 11;
constexpr RenderWindowNumber kMessageWindow = 12;

RenderElement element(const char* role, QRectF frame, const char* title = "", const char* value = "")
{
    RenderElement result;
    result.role = QString::fromLatin1(role);
    result.frameInPoints = frame;
    result.title = QString::fromUtf8(title);
    result.value = QString::fromUtf8(value);
    return result;
}

RenderElement row(double top, const char* title, bool selected = false)
{
    RenderElement result = element("AXRow", QRectF(52, top, 150, 24));
    result.isSelected = selected;
    result.children.push_back(element("AXStaticText", QRectF(60, top, 140, 24), "", title));
    return result;
}

// A notes window at the back, partly covered by a message window in front
// that holds the usual controls.
DesktopRenderInput sampleDesktop(double scaleFactor)
{
    DesktopRenderInput input;
    input.displayFrameInPoints = QRectF(0, 0, 900, 560);
    input.primaryDisplayHeightInPoints = 560;
    input.scaleFactor = scaleFactor;
    input.menuBar.applicationName = QStringLiteral("TextEdit");
    for (const char* title : {"File", "Edit", "Format", "Window", "Help"}) {
        input.menuBar.menus.push_back({QString::fromLatin1(title), std::nullopt, false, std::nullopt, false});
    }
    input.menuBar.clockText = QStringLiteral("Monday 9:41");

    RenderWindow notes;
    notes.windowNumber = kNotesWindow;
    notes.ownerPid = 501;
    notes.ownerName = QStringLiteral("Notes");
    notes.title = QStringLiteral("Notes");
    notes.frameInPoints = QRectF(40, 60, 420, 330);
    RenderElement list = element("AXList", QRectF(48, 96, 170, 280));
    list.children = {row(100, "Groceries"), row(126, "Holidays", true), row(152, "Recipes")};
    notes.elements.push_back(list);
    input.windows.push_back(notes);

    RenderWindow message;
    message.windowNumber = kMessageWindow;
    message.ownerPid = 502;
    message.ownerName = QStringLiteral("TextEdit");
    message.title = QStringLiteral("Invoice");
    message.frameInPoints = QRectF(300, 150, 520, 330);
    message.isFocused = true;
    message.isMain = true;
    message.elements.push_back(element("AXStaticText", QRectF(320, 195, 100, 22), "", "Recipient"));
    RenderElement recipient = element("AXTextField", QRectF(430, 195, 360, 24), "", "Margaret Hamilton");
    recipient.isFocused = true;
    recipient.selectedTextRange = RenderTextRange{17, 0};
    message.elements.push_back(recipient);
    RenderElement subject = element("AXTextField", QRectF(430, 235, 360, 24));
    subject.placeholder = QStringLiteral("Subject");
    message.elements.push_back(subject);
    RenderElement remember = element("AXCheckBox", QRectF(430, 275, 200, 22), "Remember");
    remember.checkState = RenderCheckState::on;
    message.elements.push_back(remember);
    message.elements.push_back(element("AXLink", QRectF(430, 310, 120, 22), "Privacy"));
    message.elements.push_back(element("AXButton", QRectF(600, 430, 90, 26), "Cancel"));
    RenderElement send = element("AXButton", QRectF(705, 430, 90, 26), "Send");
    send.isDefaultButton = true;
    message.elements.push_back(send);
    input.windows.push_back(message);
    return input;
}

QImage render(const DesktopRenderInput& input, const std::set<RenderWindowNumber>& excluded = {})
{
    return DesktopRenderer().renderDisplay(input, input.displayPixelSize(), excluded);
}

// The bounding box of the pixels that differ between two images.
QRect differingArea(const QImage& a, const QImage& b)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (lineA[x] != lineB[x]) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

RenderWindow& windowNumbered(DesktopRenderInput& input, RenderWindowNumber number)
{
    for (RenderWindow& window : input.windows) {
        if (window.windowNumber == number) {
            return window;
        }
    }
    throw std::logic_error("no such window");
}

class RenderedLabels : public ::testing::TestWithParam<double> {};

TEST_P(RenderedLabels, TextRecognitionReadsEachVisibleLabelWhereItIsDrawn)
{
    const DesktopRenderInput input = sampleDesktop(GetParam());
    const QImage image = render(input);
    ASSERT_EQ(image.size(), input.displayPixelSize());
    const std::vector<RecognisedWord> words = recogniseWords(image);

    const std::vector<QRectF> menuFrames = DesktopRenderer::menuBarItemFrames(input);
    const QRectF messageTitleBar(300, 150, 520, DesktopRenderer::kTitleBarHeightInPoints);
    const struct {
        const char* label;
        QRectF frameInPoints;
    } cases[] = {
        {"TextEdit", menuFrames[0]},
        {"File", menuFrames[1]},
        {"Format", menuFrames[3]},
        {"Help", menuFrames[5]},
        {"Monday 9:41", QRectF(700, 0, 200, 24)},
        {"Notes", QRectF(40, 60, 260, DesktopRenderer::kTitleBarHeightInPoints)},
        {"Groceries", QRectF(52, 100, 150, 24)},
        {"Holidays", QRectF(52, 126, 150, 24)},
        {"Invoice", messageTitleBar},
        {"Recipient", QRectF(320, 195, 100, 22)},
        {"Margaret Hamilton", QRectF(430, 195, 360, 24)},
        {"Subject", QRectF(430, 235, 360, 24)},
        {"Remember", QRectF(430, 275, 200, 22)},
        {"Privacy", QRectF(430, 310, 120, 22)},
        {"Cancel", QRectF(600, 430, 90, 26)},
        {"Send", QRectF(705, 430, 90, 26)},
    };
    for (const auto& expected : cases) {
        EXPECT_TRUE(labelReadInArea(words, QString::fromUtf8(expected.label), pixelArea(input, expected.frameInPoints)))
            << "label \"" << expected.label << "\" not read in its frame; read: " << joinedWords(words).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderedLabels, ::testing::Values(1.0, 2.0),
                         [](const auto& param) { return "scale" + std::to_string(static_cast<int>(param.param)); });

TEST(DesktopRenderer, FrontWindowHidesWhatItCovers)
{
    DesktopRenderInput input = sampleDesktop(2);
    // "Meeting" sits in the notes list where the message window covers it.
    RenderWindow& notes = windowNumbered(input, kNotesWindow);
    notes.elements.push_back(element("AXStaticText", QRectF(330, 330, 120, 22), "", "Meeting"));
    const QImage image = render(input);
    const std::vector<RecognisedWord> words = recogniseWords(image);
    EXPECT_FALSE(labelReadAnywhere(words, QStringLiteral("Meeting"))) << joinedWords(words).toStdString();
    EXPECT_TRUE(labelReadAnywhere(words, QStringLiteral("Cancel"))) << joinedWords(words).toStdString();

    // Raising the notes window brings it to the front.
    std::swap(input.windows[0], input.windows[1]);
    const std::vector<RecognisedWord> raisedWords = recogniseWords(render(input));
    EXPECT_TRUE(labelReadAnywhere(raisedWords, QStringLiteral("Meeting"))) << joinedWords(raisedWords).toStdString();
}

TEST(DesktopRenderer, ExcludedWindowLeavesThePixelsOfADesktopWithoutIt)
{
    const DesktopRenderInput input = sampleDesktop(2);
    DesktopRenderInput withoutMessage = input;
    withoutMessage.windows.pop_back();

    const QImage excluded = render(input, {kMessageWindow});
    EXPECT_EQ(excluded, render(withoutMessage));
    EXPECT_NE(excluded, render(input));
    const std::vector<RecognisedWord> words = recogniseWords(excluded);
    EXPECT_FALSE(labelReadAnywhere(words, QStringLiteral("Invoice"))) << joinedWords(words).toStdString();
    EXPECT_TRUE(labelReadAnywhere(words, QStringLiteral("Recipes"))) << joinedWords(words).toStdString();
}

// Windows that must leave no pixel: each case changes the front window.
TEST(DesktopRenderer, WindowsThatAreNotShownDrawNothing)
{
    const struct {
        const char* name;
        std::function<void(RenderWindow&)> change;
    } cases[] = {
        {"minimised", [](RenderWindow& w) { w.isMinimised = true; }},
        {"off screen", [](RenderWindow& w) { w.isOnScreen = false; }},
        {"fully transparent", [](RenderWindow& w) { w.alpha = 0; }},
        {"on another display", [](RenderWindow& w) { w.frameInPoints.moveLeft(1200); }},
    };
    const DesktopRenderInput input = sampleDesktop(1);
    DesktopRenderInput withoutMessage = input;
    withoutMessage.windows.pop_back();
    const QImage expected = render(withoutMessage);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DesktopRenderInput changed = input;
        testCase.change(windowNumbered(changed, kMessageWindow));
        EXPECT_EQ(render(changed), expected);
    }
}

TEST(DesktopRenderer, SameInputGivesSamePixels)
{
    const DesktopRenderInput input = sampleDesktop(2);
    const QImage first = DesktopRenderer().renderDisplay(input, input.displayPixelSize(), {});
    const QImage second = DesktopRenderer().renderDisplay(input, input.displayPixelSize(), {});
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
}

// A change to one element must show inside that element and nowhere else, so
// change detection sees it and locates it.
TEST(DesktopRenderer, ElementChangesShowOnlyInTheirFrame)
{
    const struct {
        const char* name;
        QRectF frameInPoints;
        std::function<void(RenderWindow&)> change;
    } cases[] = {
        {"typed text", QRectF(430, 195, 360, 24),
         [](RenderWindow& w) {
             w.elements[1].value += QStringLiteral(" Jr");
             w.elements[1].selectedTextRange = RenderTextRange{20, 0};
         }},
        {"caret moved", QRectF(430, 195, 360, 24),
         [](RenderWindow& w) {
             w.elements[1].selectedTextRange = RenderTextRange{3, 0};
         }},
        {"text selected", QRectF(430, 195, 360, 24),
         [](RenderWindow& w) {
             w.elements[1].selectedTextRange = RenderTextRange{0, 8};
         }},
        {"unchecked", QRectF(430, 275, 200, 22),
         [](RenderWindow& w) { w.elements[3].checkState = RenderCheckState::off; }},
        {"button disabled", QRectF(600, 430, 90, 26), [](RenderWindow& w) { w.elements[5].isEnabled = false; }},
        {"default button", QRectF(600, 430, 90, 26), [](RenderWindow& w) { w.elements[5].isDefaultButton = true; }},
    };
    const DesktopRenderInput input = sampleDesktop(2);
    const QImage before = render(input);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DesktopRenderInput changed = input;
        testCase.change(windowNumbered(changed, kMessageWindow));
        const QRect area = differingArea(before, render(changed));
        EXPECT_FALSE(area.isEmpty());
        EXPECT_TRUE(pixelArea(input, testCase.frameInPoints).contains(area))
            << "changed pixels " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    }
}

TEST(DesktopRenderer, SecureFieldShowsBulletsNotItsValue)
{
    DesktopRenderInput input = sampleDesktop(2);
    RenderElement& field = windowNumbered(input, kMessageWindow).elements[1];
    field.subrole = QStringLiteral("AXSecureTextField");
    field.value = QStringLiteral("Swordfish");
    const std::vector<RecognisedWord> words = recogniseWords(render(input));
    EXPECT_FALSE(labelReadAnywhere(words, QStringLiteral("Swordfish"))) << joinedWords(words).toStdString();
}

TEST(DesktopRenderer, ScrollAreaClipsItsContentAndFollowsItsOffset)
{
    DesktopRenderInput input = sampleDesktop(2);
    RenderWindow& notes = windowNumbered(input, kNotesWindow);
    // A 60-point-high area over a list twice as tall: "Harbour" sits below
    // the visible part until the area scrolls by 60 points.
    RenderElement area = element("AXScrollArea", QRectF(225, 100, 70, 60));
    RenderElement list = element("AXList", QRectF(225, 100, 70, 120));
    list.children.push_back(element("AXStaticText", QRectF(227, 100, 66, 20), "", "Tide"));
    list.children.push_back(element("AXStaticText", QRectF(227, 172, 66, 20), "", "Harbour"));
    area.children.push_back(list);
    notes.elements.push_back(area);
    const QImage unscrolled = render(input);

    // Nothing of the hidden row leaks below the area.
    DesktopRenderInput withoutHiddenRow = input;
    windowNumbered(withoutHiddenRow, kNotesWindow).elements.back().children[0].children.pop_back();
    EXPECT_EQ(differingArea(unscrolled, render(withoutHiddenRow)), QRect());

    windowNumbered(input, kNotesWindow).elements.back().scrollOffsetInPoints = QPointF(0, 60);
    const QImage scrolled = render(input);
    const QRect changed = differingArea(unscrolled, scrolled);
    EXPECT_TRUE(pixelArea(input, QRectF(225, 100, 70, 60)).contains(changed));
    const std::vector<RecognisedWord> words = recogniseWords(scrolled.copy(pixelArea(input, QRectF(225, 100, 70, 60))));
    EXPECT_TRUE(labelReadAnywhere(words, QStringLiteral("Harbour"))) << joinedWords(words).toStdString();
    EXPECT_FALSE(labelReadAnywhere(words, QStringLiteral("Tide"))) << joinedWords(words).toStdString();
}

// Displays other than the primary one: the display frame is bottom-left
// global, the windows top-left global, and the image must line them up.
TEST(DesktopRenderer, SecondaryDisplaysDrawTheWindowsOnThem)
{
    const struct {
        const char* name;
        QRectF displayFrameInPoints;
        QPointF windowTopLeftInPoints;
    } cases[] = {
        {"right of the primary", QRectF(900, 100, 640, 400), QPointF(1000, 120)},
        {"above the primary", QRectF(-200, 560, 640, 400), QPointF(-100, -380)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DesktopRenderInput input = sampleDesktop(1);
        input.displayFrameInPoints = testCase.displayFrameInPoints;
        input.menuBar.isActive = false;
        RenderWindow& message = windowNumbered(input, kMessageWindow);
        const QPointF shift = testCase.windowTopLeftInPoints - message.frameInPoints.topLeft();
        message.frameInPoints.translate(shift);
        message.elements.resize(6);
        for (RenderElement& e : message.elements) {
            e.frameInPoints.translate(shift);
        }
        const QImage image = render(input);
        ASSERT_EQ(image.size(), QSize(640, 400));
        const std::vector<RecognisedWord> words = recogniseWords(image);
        EXPECT_TRUE(
            labelReadInArea(words, QStringLiteral("Cancel"), pixelArea(input, message.elements[5].frameInPoints)))
            << joinedWords(words).toStdString();
        EXPECT_FALSE(labelReadAnywhere(words, QStringLiteral("Groceries"))) << joinedWords(words).toStdString();
    }
}

TEST(DesktopRenderer, MenuBarCoversNormalWindowsButNotOverlays)
{
    DesktopRenderInput input = sampleDesktop(2);
    RenderWindow cover;
    cover.windowNumber = 40;
    cover.chrome = RenderWindowChrome::plain;
    cover.frameInPoints = QRectF(0, 0, 900, 200);
    cover.backgroundColor = QColor(0x30, 0x30, 0x30);
    input.windows.push_back(cover);
    const std::vector<RecognisedWord> below = recogniseWords(render(input));
    EXPECT_TRUE(labelReadAnywhere(below, QStringLiteral("Format"))) << joinedWords(below).toStdString();

    input.windows.back().layer = 101;
    const std::vector<RecognisedWord> above = recogniseWords(render(input));
    EXPECT_FALSE(labelReadAnywhere(above, QStringLiteral("Format"))) << joinedWords(above).toStdString();
}

TEST(DesktopRenderer, CapturesAtARequestedPixelSize)
{
    const DesktopRenderInput input = sampleDesktop(2);
    const QImage half = DesktopRenderer().renderDisplay(input, QSize(900, 560), {});
    EXPECT_EQ(half.size(), QSize(900, 560));
    EXPECT_EQ(half, render(sampleDesktop(1)));
}

TEST(DesktopRenderer, DegenerateRequestsGiveANullImage)
{
    DesktopRenderInput noDisplay = sampleDesktop(1);
    noDisplay.displayFrameInPoints = QRectF(0, 0, 0, 0);
    const struct {
        const char* name;
        DesktopRenderInput input;
        QSize pixelSize;
    } cases[] = {
        {"empty pixel size", sampleDesktop(1), QSize(0, 0)},
        {"negative pixel size", sampleDesktop(1), QSize(-5, 100)},
        {"empty display frame", noDisplay, QSize(100, 100)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_TRUE(DesktopRenderer().renderDisplay(testCase.input, testCase.pixelSize, {}).isNull());
    }
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
