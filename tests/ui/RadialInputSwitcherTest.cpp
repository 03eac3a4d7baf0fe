// The radial input switcher: its layout, the spring of the highlight and the
// scale-and-fade of its presentation on the manual clock, and its pixels as
// text recognition reads them.

#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "ui/PanelPalette.h"
#include "ui/RadialInputSwitcherView.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace rsr = RadialInputSwitcherRenderer;
using namespace Qt::StringLiterals;

const QColor kSwitcherBackdrop(128, 128, 128);

QImage switcherRender(const RadialInputSwitcherFrame& frame)
{
    const Rect rect = rsr::widgetRectInView({0, 0});
    QImage image(static_cast<int>(rect.width()), static_cast<int>(rect.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(kSwitcherBackdrop);
    QPainter painter(&image);
    painter.translate(image.width() / 2.0, image.height() / 2.0);
    rsr::renderSwitcher(painter, frame);
    return image;
}

// A point of the bubble's fill beside its symbol, in image pixels.
QPoint switcherFillPoint(RadialInputOption option)
{
    const Rect rect = rsr::widgetRectInView({0, 0});
    const Rect bubble = rsr::bubbleRect(option);
    return QPoint(static_cast<int>(rect.width() / 2 + bubble.minX() + bubble.height() / 2),
                  static_cast<int>(rect.height() / 2 + bubble.midY() - bubble.height() / 2 + 3));
}

RadialInputSwitcherFrame switcherFrameHighlighting(std::optional<RadialInputOption> option)
{
    RadialInputSwitcherFrame frame = rsr::plainFrame();
    for (std::size_t index = 0; index < std::size(kAllRadialInputOptions); ++index) {
        frame.highlightAmounts[index] = option == kAllRadialInputOptions[index] ? 1.0 : 0.0;
    }
    return frame;
}

int switcherColourDistance(QRgb a, const QColor& b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// `color` at `opacity` over the backdrop.
QColor switcherBlend(const QColor& color, double opacity)
{
    const auto channel = [opacity](int top, int below) {
        return static_cast<int>(std::lround(top * opacity + below * (1 - opacity)));
    };
    return QColor(channel(color.red(), kSwitcherBackdrop.red()), channel(color.green(), kSwitcherBackdrop.green()),
                  channel(color.blue(), kSwitcherBackdrop.blue()));
}

TEST(RadialInputSwitcherLayout, BubblesSitAtTheirOffsetsWhateverTheirWidthAndAreAtLeast86Wide)
{
    struct LayoutCase {
        RadialInputOption option;
        QString title;
        Point centre;
    };
    const LayoutCase cases[] = {
        {RadialInputOption::speak, u"Speak"_s, {0, -76}},
        {RadialInputOption::type, u"Type"_s, {74, 46}},
        {RadialInputOption::highlight, u"Highlight"_s, {-74, 46}},
    };
    for (const LayoutCase& testCase : cases) {
        EXPECT_EQ(radialInputBubbleAttributes(testCase.option).title, testCase.title);
        const Rect bubble = rsr::bubbleRect(testCase.option);
        EXPECT_NEAR(bubble.midX(), testCase.centre.x, 1e-9) << testCase.title.toStdString();
        EXPECT_NEAR(bubble.midY(), testCase.centre.y, 1e-9) << testCase.title.toStdString();
        EXPECT_GE(bubble.width(), rsr::kBubbleMinimumWidth) << testCase.title.toStdString();
        // Padding 8 above and below the 12-point row.
        EXPECT_GE(bubble.height(), 12 + 16) << testCase.title.toStdString();
    }
    // "Type" is short: the minimum width holds; "Highlight" is wider, yet
    // stays centred on its offset.
    EXPECT_DOUBLE_EQ(rsr::bubbleRect(RadialInputOption::type).width(), rsr::kBubbleMinimumWidth);
    EXPECT_GT(rsr::bubbleRect(RadialInputOption::highlight).width(), rsr::kBubbleMinimumWidth);
    // The widget holds the whole switcher, bubbles and shadows reaching past
    // the 220 × 190 frame.
    const Rect widget = rsr::widgetRectInView({0, 0});
    for (RadialInputOption option : kAllRadialInputOptions) {
        const Rect bubble = rsr::bubbleRect(option);
        EXPECT_TRUE(widget.contains(bubble.insetBy(-12, -12))) << radialInputOptionRawValue(option).toStdString();
    }
}

TEST(RadialInputSwitcherMotion, TheHighlightSpringsOnTheClockAndSettles)
{
    ManualClock clock;
    RadialInputSwitcherView view(clock);
    EXPECT_EQ(view.presentedFrame().highlightAmounts, (std::array<double, 3>{0, 0, 0}));
    view.setHighlightedOption(RadialInputOption::speak);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(view.presentedFrame().highlightAmounts, (std::array<double, 3>{1, 0, 0}));
    // Settled: no frame timer is left running.
    EXPECT_EQ(clock.pendingTimerCount(), 0U);

    view.setHighlightedOption(RadialInputOption::type);
    EXPECT_EQ(view.highlightedOption(), RadialInputOption::type);
    clock.advance(std::chrono::milliseconds(90));
    const std::array<double, 3> mid = view.presentedFrame().highlightAmounts;
    EXPECT_GT(mid[0], 0.05);
    EXPECT_LT(mid[0], 0.95);
    EXPECT_GT(mid[1], 0.05);
    EXPECT_LT(mid[1], 0.95);
    EXPECT_DOUBLE_EQ(mid[2], 0);
    EXPECT_GT(clock.pendingTimerCount(), 0U);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(view.presentedFrame().highlightAmounts, (std::array<double, 3>{0, 1, 0}));

    view.setHighlightedOption(std::nullopt);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(view.presentedFrame().highlightAmounts, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(clock.pendingTimerCount(), 0U);
}

TEST(RadialInputSwitcherMotion, PresentScalesInAndDismissScalesOutThenHides)
{
    ManualClock clock;
    RadialInputSwitcherView view(clock);
    int dismissedCount = 0;
    QObject::connect(&view, &RadialInputSwitcherView::dismissed, &view, [&dismissedCount] { ++dismissedCount; });
    view.present();
    EXPECT_TRUE(view.isVisible());
    EXPECT_DOUBLE_EQ(view.presentedFrame().presence, 0);
    clock.advance(std::chrono::milliseconds(60));
    const double partway = view.presentedFrame().presence;
    EXPECT_GT(partway, 0.05);
    EXPECT_LT(partway, 0.95);
    clock.advance(std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(view.presentedFrame().presence, 1);

    view.dismiss();
    EXPECT_TRUE(view.isDismissing());
    clock.advance(std::chrono::milliseconds(60));
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(dismissedCount, 0);
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(dismissedCount, 1);
    EXPECT_EQ(clock.pendingTimerCount(), 0U);

    // Presented again mid-dismissal, it stays and comes back.
    view.present();
    clock.advance(std::chrono::seconds(1));
    view.dismiss();
    clock.advance(std::chrono::milliseconds(60));
    view.present();
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(view.isVisible());
    EXPECT_DOUBLE_EQ(view.presentedFrame().presence, 1);
    EXPECT_EQ(dismissedCount, 1);
}

TEST(RadialInputSwitcherPixels, PlainBubblesWithoutAHighlightAndAccentBehindTheHighlightedOne)
{
    const QColor accent = PanelPalette::accent().light;
    const QColor plainFill = switcherBlend(PanelPalette::windowBackground().light, 0.94);
    for (const std::optional<RadialInputOption>& highlighted :
         {std::optional<RadialInputOption>(), std::optional<RadialInputOption>(RadialInputOption::type)}) {
        const QImage image = switcherRender(switcherFrameHighlighting(highlighted));
        for (RadialInputOption option : kAllRadialInputOptions) {
            const QRgb fill = image.pixel(switcherFillPoint(option));
            const bool isHighlighted = highlighted == option;
            EXPECT_LT(switcherColourDistance(fill, isHighlighted ? accent : plainFill), 30)
                << radialInputOptionRawValue(option).toStdString() << " " << QColor(fill).name().toStdString();
        }
    }
    // The disc in the middle.
    const QImage plain = switcherRender(switcherFrameHighlighting(std::nullopt));
    EXPECT_LT(switcherColourDistance(plain.pixel(plain.width() / 2, plain.height() / 2),
                                     switcherBlend(PanelPalette::windowBackground().light, 0.9)),
              30);
    // Nothing is drawn once the switcher is gone.
    RadialInputSwitcherFrame gone = rsr::plainFrame();
    gone.presence = 0;
    const QImage empty = switcherRender(gone);
    EXPECT_EQ(empty.pixel(empty.width() / 2, empty.height() / 2), kSwitcherBackdrop.rgb());
}

TEST(RadialInputSwitcherPixels, TextRecognitionReadsTheThreeTitles)
{
    // Dark on light and white on the accent: each title is read on its own
    // (beside its symbol), enlarged, as a reader of a small label would.
    const QImage image = switcherRender(switcherFrameHighlighting(RadialInputOption::type));
    const Rect widget = rsr::widgetRectInView({0, 0});
    const QFontMetricsF metrics(rsr::titleFont());
    TesseractTextRecognizer recognizer;
    for (RadialInputOption option : kAllRadialInputOptions) {
        const QString title = radialInputBubbleAttributes(option).title;
        const Rect bubble = rsr::bubbleRect(option).offsetBy(widget.width() / 2, widget.height() / 2);
        const double titleWidth = metrics.horizontalAdvance(title);
        const double titleLeft = bubble.midX() - (rsr::kSymbolSize.width + rsr::kBubbleContentSpacing + titleWidth) / 2
            + rsr::kSymbolSize.width + rsr::kBubbleContentSpacing;
        const QRect area =
            QRectF(titleLeft - 3, bubble.minY() + 2, titleWidth + 6, bubble.height() - 4).toAlignedRect();
        QImage crop = image.copy(area)
                          .scaled(area.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_Grayscale8);
        if (option == RadialInputOption::type) {
            // White on the accent: read as dark text on light.
            crop.invertPixels();
        }
        QStringList read;
        for (const RecognizedTextObservation& line : recognizer.recognizeText(crop, TextRecognitionRequest())) {
            if (!line.topCandidates.empty()) {
                read << line.topCandidates.front().string;
            }
        }
        EXPECT_TRUE(read.join(u' ').contains(title))
            << title.toStdString() << " read as: " << read.join(u' ').toStdString();
    }
}

TEST(RadialInputSwitcherPixels, MidSpringDiffersFromBothEnds)
{
    ManualClock clock;
    RadialInputSwitcherView view(clock);
    view.setHighlightedOption(RadialInputOption::speak);
    clock.advance(std::chrono::seconds(1));
    const QImage speak = view.grab().toImage();
    view.setHighlightedOption(RadialInputOption::type);
    clock.advance(std::chrono::milliseconds(90));
    const QImage mid = view.grab().toImage();
    clock.advance(std::chrono::seconds(1));
    const QImage type = view.grab().toImage();
    EXPECT_NE(mid, speak);
    EXPECT_NE(mid, type);
    EXPECT_NE(speak, type);
    // Halfway: the Type bubble's fill lies between the plain and accent fills.
    const QPoint fillPoint = switcherFillPoint(RadialInputOption::type);
    const int midBlue = qBlue(mid.pixel(fillPoint));
    const int midRed = qRed(mid.pixel(fillPoint));
    EXPECT_LT(midRed, qRed(speak.pixel(fillPoint)) - 20);
    EXPECT_GT(midRed, qRed(type.pixel(fillPoint)) + 20);
    EXPECT_GT(midBlue, 100);
}

}  // namespace
}  // namespace diruzu
