#include "ui/RadialInputSwitcherView.h"

#include "ui/PanelPalette.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace diruzu {

namespace {

constexpr double kDiscOpacity = 0.9;
constexpr double kPlainBubbleOpacity = 0.94;
constexpr double kHairlineOpacity = 0.1;
constexpr double kHighlightedBorderOpacity = 0.8;

QColor switcherColorWithOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

// The colour `amount` of the way from `from` to `to` (held to the two ends:
// a spring's overshoot does not run past the highlighted style).
QColor mixedSwitcherColor(const QColor& from, const QColor& to, double amount)
{
    const double t = std::clamp(amount, 0.0, 1.0);
    const auto channel = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

QRectF switcherQRect(const Rect& rect)
{
    return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height());
}

// One pass of a box blur of half-width `radius` along the rows (or the
// columns) of a premultiplied image, every channel alike.
void boxBlurPass(QImage& image, int radius, bool alongRows)
{
    const int lines = alongRows ? image.height() : image.width();
    const int length = alongRows ? image.width() : image.height();
    const int window = 2 * radius + 1;
    std::vector<QRgb> source(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto pixel = [&](int index) -> QRgb& {
            const int x = alongRows ? index : line;
            const int y = alongRows ? line : index;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int index = 0; index < length; ++index) {
            source[static_cast<std::size_t>(index)] = pixel(index);
        }
        int sums[4] = {0, 0, 0, 0};
        const auto add = [&](int index, int sign) {
            if (index < 0 || index >= length) {
                return;
            }
            const QRgb value = source[static_cast<std::size_t>(index)];
            sums[0] += sign * qAlpha(value);
            sums[1] += sign * qRed(value);
            sums[2] += sign * qGreen(value);
            sums[3] += sign * qBlue(value);
        };
        for (int index = -radius; index < radius; ++index) {
            add(index, 1);
        }
        for (int index = 0; index < length; ++index) {
            add(index + radius, 1);
            pixel(index) = qRgba(sums[1] / window, sums[2] / window, sums[3] / window, sums[0] / window);
            add(index - radius, -1);
        }
    }
}

// A soft shadow of `shape`: the shape filled in `color`, blurred about as
// much as a Gaussian of standard deviation radius / 2, moved by `offset`.
void paintSoftShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset)
{
    const int boxRadius = std::max(1, static_cast<int>(std::lround(radius / 2 - 0.5)));
    // Three box passes reach three box radii past the shape.
    const int pad = 3 * boxRadius + 2;
    const QRectF bounds = shape.boundingRect();
    QImage image(static_cast<int>(std::ceil(bounds.width())) + 2 * pad,
                 static_cast<int>(std::ceil(bounds.height())) + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter shapePainter(&image);
        shapePainter.setRenderHint(QPainter::Antialiasing, true);
        shapePainter.translate(pad - bounds.left(), pad - bounds.top());
        shapePainter.fillPath(shape, color);
    }
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, boxRadius, true);
        boxBlurPass(image, boxRadius, false);
    }
    painter.drawImage(bounds.topLeft() - QPointF(pad, pad) + offset, image);
}

// A stroke drawn inside the shape's edge (half its width in from the edge).
void strokeSwitcherBorder(QPainter& painter, const Rect& rect, double cornerRadius, const QColor& color)
{
    constexpr double kBorderWidth = 1;
    const Rect inset = rect.insetBy(kBorderWidth / 2, kBorderWidth / 2);
    QPainterPath path;
    const double radius = std::max(0.0, cornerRadius - kBorderWidth / 2);
    path.addRoundedRect(switcherQRect(inset), radius, radius);
    painter.strokePath(path, QPen(color, kBorderWidth));
}

}  // namespace

RadialInputBubbleAttributes radialInputBubbleAttributes(RadialInputOption option)
{
    switch (option) {
    case RadialInputOption::speak: return {QStringLiteral("Speak"), RadialInputSymbol::waveform, {0, -76}};
    case RadialInputOption::type: return {QStringLiteral("Type"), RadialInputSymbol::textCursor, {74, 46}};
    case RadialInputOption::highlight: return {QStringLiteral("Highlight"), RadialInputSymbol::highlighter, {-74, 46}};
    }
    return {};
}

QFont RadialInputSwitcherRenderer::titleFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(kTitleFontSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

Rect RadialInputSwitcherRenderer::bubbleRect(RadialInputOption option)
{
    const RadialInputBubbleAttributes attributes = radialInputBubbleAttributes(option);
    const QFontMetricsF metrics(titleFont());
    const double contentWidth = kSymbolSize.width + kBubbleContentSpacing + metrics.horizontalAdvance(attributes.title);
    const double contentHeight = std::max(kSymbolSize.height, metrics.height());
    const double width = std::max(kBubbleMinimumWidth, contentWidth + 2 * kBubbleHorizontalPadding);
    const double height = contentHeight + 2 * kBubbleVerticalPadding;
    return Rect(attributes.offset.x - width / 2, attributes.offset.y - height / 2, width, height);
}

RadialInputSwitcherFrame RadialInputSwitcherRenderer::plainFrame(Appearance appearance)
{
    RadialInputSwitcherFrame frame;
    frame.appearance = appearance;
    return frame;
}

void RadialInputSwitcherRenderer::drawSymbol(QPainter& painter, RadialInputSymbol symbol, const Rect& box,
                                             const QColor& color)
{
    painter.save();
    painter.translate(box.minX(), box.minY());
    painter.scale(box.width() / kSymbolSize.width, box.height() / kSymbolSize.height);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    QPainterPath path;
    switch (symbol) {
    case RadialInputSymbol::waveform: {
        // Five bars of a sound wave, tallest in the middle.
        constexpr std::array<double, 5> kBarHeights{4.5, 9, 13, 7.5, 3.5};
        for (std::size_t index = 0; index < kBarHeights.size(); ++index) {
            const double x = 1.8 + 2.6 * double(index);
            path.moveTo(x, 7 - kBarHeights[index] / 2);
            path.lineTo(x, 7 + kBarHeights[index] / 2);
        }
        painter.strokePath(path, pen);
        break;
    }
    case RadialInputSymbol::textCursor: {
        // An I-beam: a stem with curled serifs at both ends.
        path.moveTo(7, 2.5);
        path.lineTo(7, 11.5);
        path.moveTo(4, 1);
        path.quadTo(7, 1, 7, 2.5);
        path.quadTo(7, 1, 10, 1);
        path.moveTo(4, 13);
        path.quadTo(7, 13, 7, 11.5);
        path.quadTo(7, 13, 10, 13);
        path.moveTo(5.2, 7);
        path.lineTo(8.8, 7);
        painter.strokePath(path, pen);
        break;
    }
    case RadialInputSymbol::highlighter: {
        // A marker held at 45°: its body, a filled chisel tip and a line of ink.
        pen.setWidthF(1.3);
        QPainterPath body;
        body.moveTo(5.5, 8.5);
        body.lineTo(11, 3);
        body.lineTo(13, 5);
        body.lineTo(7.5, 10.5);
        body.closeSubpath();
        painter.strokePath(body, pen);
        QPainterPath tip;
        tip.moveTo(5.5, 8.5);
        tip.lineTo(7.5, 10.5);
        tip.lineTo(4, 12);
        tip.closeSubpath();
        painter.fillPath(tip, color);
        painter.strokePath(tip, pen);
        path.moveTo(1.5, 13.2);
        path.lineTo(6.5, 13.2);
        painter.strokePath(path, pen);
        break;
    }
    }
    painter.restore();
}

void RadialInputSwitcherRenderer::renderSwitcher(QPainter& painter, const RadialInputSwitcherFrame& frame)
{
    const double presence = std::clamp(frame.presence, 0.0, 1.0);
    if (presence <= 0) {
        return;
    }
    const QColor background = PanelPalette::windowBackground().resolved(frame.appearance);
    const QColor label = PanelPalette::primaryText().resolved(frame.appearance);
    const QColor accent = PanelPalette::accent().resolved(frame.appearance);
    const QColor white = PanelPalette::white().resolved(frame.appearance);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const double scale = kPresentedScaleFrom + (1 - kPresentedScaleFrom) * frame.presence;
    painter.scale(scale, scale);
    painter.setOpacity(painter.opacity() * presence);

    const Rect disc(-kDiscDiameter / 2, -kDiscDiameter / 2, kDiscDiameter, kDiscDiameter);
    QPainterPath discPath;
    discPath.addEllipse(switcherQRect(disc));
    paintSoftShadow(painter, discPath, QColor::fromRgbF(0, 0, 0, 0.18f), 14, QPointF(0, 6));
    painter.fillPath(discPath, switcherColorWithOpacity(background, kDiscOpacity));
    strokeSwitcherBorder(painter, disc, kDiscDiameter / 2, switcherColorWithOpacity(label, kHairlineOpacity));

    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    for (std::size_t index = 0; index < std::size(kAllRadialInputOptions); ++index) {
        const RadialInputOption option = kAllRadialInputOptions[index];
        const double amount = std::clamp(frame.highlightAmounts[index], 0.0, 1.0);
        const RadialInputBubbleAttributes attributes = radialInputBubbleAttributes(option);
        const Rect bubble = bubbleRect(option);
        const double cornerRadius = bubble.height() / 2;
        QPainterPath capsule;
        capsule.addRoundedRect(switcherQRect(bubble), cornerRadius, cornerRadius);

        const QColor shadow =
            mixedSwitcherColor(QColor::fromRgbF(0, 0, 0, 0.14f), switcherColorWithOpacity(accent, 0.3), amount);
        paintSoftShadow(painter, capsule, shadow, 7 + (12 - 7) * amount, QPointF(0, 5));
        painter.fillPath(capsule,
                         mixedSwitcherColor(switcherColorWithOpacity(background, kPlainBubbleOpacity), accent, amount));
        strokeSwitcherBorder(painter, bubble, cornerRadius,
                             mixedSwitcherColor(switcherColorWithOpacity(label, kHairlineOpacity),
                                                switcherColorWithOpacity(accent, kHighlightedBorderOpacity), amount));

        const QColor foreground = mixedSwitcherColor(label, white, amount);
        const double titleWidth = metrics.horizontalAdvance(attributes.title);
        const double contentWidth = kSymbolSize.width + kBubbleContentSpacing + titleWidth;
        const double left = bubble.midX() - contentWidth / 2;
        drawSymbol(painter, attributes.symbol,
                   Rect(left, bubble.midY() - kSymbolSize.height / 2, kSymbolSize.width, kSymbolSize.height),
                   foreground);
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(
            QRectF(left + kSymbolSize.width + kBubbleContentSpacing, bubble.minY(), titleWidth + 1, bubble.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, attributes.title);
    }
    painter.restore();
}

bool RadialInputSwitcherRenderer::isShownOnScreen(bool isRadialInputSwitcherVisible,
                                                  const std::optional<Point>& radialInputSwitcherCenter,
                                                  const Rect& screenFrame)
{
    return isRadialInputSwitcherVisible && radialInputSwitcherCenter
        && screenFrame.contains(*radialInputSwitcherCenter);
}

bool RadialInputSwitcherRenderer::isShownOnScreen(const CompanionManager& companionManager, const Rect& screenFrame)
{
    return isShownOnScreen(companionManager.isRadialInputSwitcherVisible(),
                           companionManager.radialInputSwitcherCenter(), screenFrame);
}

Point RadialInputSwitcherRenderer::viewCenter(Point radialInputSwitcherCenter, const Rect& screenFrame)
{
    return {radialInputSwitcherCenter.x - screenFrame.minX(),
            screenFrame.minY() + screenFrame.height() - radialInputSwitcherCenter.y};
}

Rect RadialInputSwitcherRenderer::widgetRectInView(Point center)
{
    const double width = kFrameSize.width + 2 * kOverflowMargin;
    const double height = kFrameSize.height + 2 * kOverflowMargin;
    return Rect(center.x - width / 2, center.y - height / 2, width, height);
}

RadialInputSwitcherView::RadialInputSwitcherView(Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_presence(1), m_animationTimer(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The pointer passes through to whatever lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    const Rect rect = RadialInputSwitcherRenderer::widgetRectInView({0, 0});
    setFixedSize(static_cast<int>(rect.width()), static_cast<int>(rect.height()));
}

RadialInputSwitcherView::~RadialInputSwitcherView() = default;

Animation RadialInputSwitcherView::spring() const
{
    return Animation::spring(kSpringResponseSeconds, kSpringDampingFraction);
}

void RadialInputSwitcherView::setHighlightedOption(std::optional<RadialInputOption> option)
{
    if (option == m_highlightedOption) {
        return;
    }
    m_highlightedOption = option;
    const MonotonicTime now = m_clock.now();
    for (std::size_t index = 0; index < m_highlightAmounts.size(); ++index) {
        const double target = option == kAllRadialInputOptions[index] ? 1.0 : 0.0;
        if (m_highlightAmounts[index].value() != target) {
            m_highlightAmounts[index].animate(target, spring(), now);
        }
    }
    startAnimationFrames();
}

void RadialInputSwitcherView::setAppearance(Appearance appearance)
{
    if (m_appearance != appearance) {
        m_appearance = appearance;
        update();
    }
}

void RadialInputSwitcherView::present()
{
    m_isDismissing = false;
    if (!isVisible()) {
        m_presence.set(0);
    }
    m_presence.animate(1, spring(), m_clock.now());
    show();
    startAnimationFrames();
}

void RadialInputSwitcherView::dismiss()
{
    m_isDismissing = true;
    m_presence.animate(0, spring(), m_clock.now());
    startAnimationFrames();
}

RadialInputSwitcherFrame RadialInputSwitcherView::presentedFrame() const
{
    const MonotonicTime now = m_clock.now();
    RadialInputSwitcherFrame frame;
    for (std::size_t index = 0; index < m_highlightAmounts.size(); ++index) {
        frame.highlightAmounts[index] = m_highlightAmounts[index].presented(now);
    }
    frame.presence = m_presence.presented(now);
    frame.appearance = m_appearance;
    return frame;
}

void RadialInputSwitcherView::startAnimationFrames()
{
    update();
    if (!m_animationTimer.isActive()) {
        m_animationTimer.start(kAnimationFrameInterval, true, [this] { animationTick(); });
    }
}

void RadialInputSwitcherView::animationTick()
{
    update();
    const MonotonicTime now = m_clock.now();
    const bool isMoving = m_presence.isAnimating(now)
        || std::any_of(m_highlightAmounts.begin(), m_highlightAmounts.end(),
                       [now](const AnimatedValue<double>& amount) { return amount.isAnimating(now); });
    if (isMoving) {
        return;
    }
    m_animationTimer.stop();
    if (m_isDismissing) {
        m_isDismissing = false;
        hide();
        emit dismissed();
    }
}

void RadialInputSwitcherView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.translate(width() / 2.0, height() / 2.0);
    RadialInputSwitcherRenderer::renderSwitcher(painter, presentedFrame());
}

}  // namespace diruzu
