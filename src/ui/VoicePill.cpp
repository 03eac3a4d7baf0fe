#include "ui/VoicePill.h"

#include "core/Text.h"
#include "ui/AnimationModel.h"
#include "ui/CompanionText.h"
#include "ui/CursorShapes.h"
#include "ui/PanelPalette.h"

#include <QConicalGradient>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace diruzu {

double MiniAudioGlyph::barHeight(int bar, double pulseProgress) const
{
    const double above = audioPowerLevel - 0.008;
    const double level = above <= 0 ? 0 : std::min(1.0, above * 2.85);
    const std::size_t index = std::size_t(std::clamp(bar, 0, 2));
    const double pulse = interpolate(kNotPulsing[index], kPulsing[index], pulseProgress);
    // A short profile is the caller's slip; the missing bars just do not move.
    const double profile = index < barProfile.size() ? barProfile[index] : 0;
    return 1.8 * pulse + 3 + 11 * profile * std::pow(level, 0.76);
}

void MiniAudioGlyph::paint(QPainter& painter, Point topLeft, double pulseProgress) const
{
    constexpr double barWidth = 3;
    constexpr double spacing = 3;
    const double left = topLeft.x + (kFrameSize - 3 * barWidth - 2 * spacing) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const double opacity = painter.opacity();
    for (int bar = 0; bar < 3; ++bar) {
        const double height = barHeight(bar, pulseProgress);
        painter.setOpacity(opacity * (bar == 0 ? 0.42 : 1.0));
        painter.setBrush(PanelPalette::coral().light);
        painter.drawRoundedRect(
            QRectF(left + bar * (barWidth + spacing), topLeft.y + (kFrameSize - height) / 2, barWidth, height),
            barWidth / 2, barWidth / 2);
    }
    painter.restore();
}

QString BlueCursorWaveformView::displayText() const
{
    QString t = transcript.value_or(QString()).trimmed();
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (t.isEmpty()) {
        return kListeningText;
    }
    const int count = text::graphemeCount(t);
    if (isQuestion) {
        if (count > kQuestionCharacterLimit) {
            t = text::graphemePrefix(t, kQuestionCharacterLimit) + QStringLiteral("…");
        }
        return t + kAnswerHint;
    }
    if (showsTailOfLiveTranscript) {
        if (count <= kLiveTailCharacterCount) {
            return t;
        }
        QStringList tail = text::graphemeClusters(text::graphemeSuffix(t, kLiveTailCharacterCount));
        const qsizetype space = tail.indexOf(QStringLiteral(" "));
        if (space >= 0 && space <= kLiveTailWordSearchCharacters) {
            tail.erase(tail.begin(), tail.begin() + space + 1);
        }
        return QStringLiteral("…") + tail.join(QString());
    }
    if (count > kStatusCharacterLimit) {
        return text::graphemePrefix(t, kStatusCharacterLimit) + QStringLiteral("…");
    }
    return t;
}

namespace {

constexpr double kPillLeadingPadding = 14;
constexpr double kPillTrailingPadding = 16;
constexpr double kPillVerticalPadding = 7;
constexpr double kPillSpacing = 9;
constexpr double kPillCornerRadius = 17;
const WrappingTextWidthLayout kPillTextLayout{340, 70};
const RoundedShadow kPillShadow{0.16, 8, {0, 3}};

const QFont& pillFont()
{
    static const QFont font = companionFont(13, QFont::DemiBold);
    return font;
}

struct PillLayout {
    LaidOutText text;
    Size contentSize;
    Size size;
};

PillLayout layoutPill(const BlueCursorWaveformView& pill)
{
    PillLayout layout;
    layout.text = layoutTextInWrappingWidth(pill.displayText(), pillFont(), kPillTextLayout,
                                            pill.showsTailOfLiveTranscript
                                                ? std::optional<int>(BlueCursorWaveformView::kLiveTranscriptLineLimit)
                                                : std::nullopt);
    layout.contentSize = {MiniAudioGlyph::kFrameSize + kPillSpacing + layout.text.size.width,
                          std::max(MiniAudioGlyph::kFrameSize, layout.text.size.height)};
    layout.size = {
        kPillLeadingPadding + layout.contentSize.width + kPillTrailingPadding,
        std::max(BlueCursorWaveformView::kMinimumHeight, layout.contentSize.height + 2 * kPillVerticalPadding)};
    return layout;
}

}  // namespace

Size BlueCursorWaveformView::idealSize() const
{
    return layoutPill(*this).size;
}

void BlueCursorWaveformView::paint(QPainter& painter, Point center, double opacity, double pulseProgress) const
{
    if (opacity <= 0) {
        return;
    }
    const PillLayout layout = layoutPill(*this);
    const QRectF rect(center.x - layout.size.width / 2, center.y - layout.size.height / 2, layout.size.width,
                      layout.size.height);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    QColor fill = PanelPalette::cream().light;
    fill.setAlphaF(0.97f);
    paintShadowedRoundedRect(painter, rect, kPillCornerRadius, fill, PanelPalette::coral().light, 1.2, kPillShadow);
    const double contentTop = rect.top() + (layout.size.height - layout.contentSize.height) / 2;
    const double contentLeft = rect.left() + kPillLeadingPadding;
    MiniAudioGlyph{audioPowerLevel, kBarProfile}.paint(painter, {contentLeft, contentTop}, pulseProgress);
    paintWrappedText(painter, layout.text.text, pillFont(),
                     {contentLeft + MiniAudioGlyph::kFrameSize + kPillSpacing, contentTop},
                     PanelPalette::brick().light);
    painter.restore();
}

void BlueCursorSpinnerView::paint(QPainter& painter, Point center, double opacity, double rotationDegrees)
{
    if (opacity <= 0) {
        return;
    }
    constexpr double lineWidth = 2.5;
    constexpr double shadowRadius = 6;
    const double margin = std::ceil(1.5 * shadowRadius) + lineWidth;
    const double side = kFrameSize + 2 * margin;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage ring(QSizeF(side * ratio, side * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    {
        QPainter ringPainter(&ring);
        ringPainter.setRenderHint(QPainter::Antialiasing, true);
        ringPainter.scale(ratio, ratio);
        ringPainter.translate(side / 2, side / 2);
        ringPainter.rotate(rotationDegrees);
        // Clockwise on screen from three o'clock, from clear coral to coral:
        // Qt's angles turn the other way.
        QColor clear = PanelPalette::coral().light;
        clear.setAlphaF(0);
        QConicalGradient gradient(QPointF(0, 0), 0);
        gradient.setColorAt(0, PanelPalette::coral().light);
        gradient.setColorAt(1, clear);
        QPen pen(QBrush(gradient), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        ringPainter.setPen(pen);
        const double radius = kFrameSize / 2;
        QPainterPath arc;
        arc.arcMoveTo(QRectF(-radius, -radius, 2 * radius, 2 * radius), -0.15 * 360);
        arc.arcTo(QRectF(-radius, -radius, 2 * radius, 2 * radius), -0.15 * 360, -0.7 * 360);
        ringPainter.drawPath(arc);
    }
    ring.setDevicePixelRatio(ratio);
    QImage shadow = ring;
    {
        QPainter shadowPainter(&shadow);
        shadowPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        shadowPainter.fillRect(shadow.rect(), PanelPalette::coral().light);
    }
    shadow = gaussianBlurred(shadow, shadowRadius * ratio);
    const QRectF area(center.x - side / 2, center.y - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const double base = painter.opacity() * opacity;
    painter.setOpacity(base * 0.6);
    painter.drawImage(area, shadow);
    painter.setOpacity(base);
    painter.drawImage(area, ring);
    painter.restore();
}

}  // namespace diruzu
