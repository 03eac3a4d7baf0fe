#include "platform/virtual/render/DesktopRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace diruzu::platform::virtualdesktop {

namespace {

// Sizes in points; the painter's transform turns them into pixels.
constexpr int kControlFontSize = 13;
// Bold text is a size larger: DejaVu Sans Bold at 13 pixels runs letters
// together ("id", "li") so that text recognition misreads it at scale 1.
constexpr int kBoldFontSize = 14;
constexpr int kHeadingFontSize = 17;
constexpr double kWindowCornerRadius = 10;
constexpr double kFieldTextInset = 6;
constexpr double kMenuBarItemPadding = 10;
constexpr double kAppleMenuWidth = 36;

const QColor kTextColor(0x1D, 0x1D, 0x1F);
const QColor kSecondaryTextColor(0x86, 0x86, 0x8B);
const QColor kDisabledTextColor(0x98, 0x98, 0x9D);
const QColor kAccentColor(0x00, 0x6E, 0xE6);
const QColor kLinkColor(0x00, 0x5C, 0xC5);
const QColor kControlBorderColor(0xB8, 0xB8, 0xBC);
const QColor kSeparatorColor(0xD2, 0xD2, 0xD6);
const QColor kWindowColor(0xEC, 0xEC, 0xEC);
const QColor kSheetColor(0xF5, 0xF5, 0xF5);
const QColor kTitleBarActiveColor(0xE3, 0xE3, 0xE3);
const QColor kTitleBarInactiveColor(0xF4, 0xF4, 0xF4);
const QColor kSelectionColor(0xB3, 0xD7, 0xFF);
// Prominent controls (the default button, a selected row, a highlighted menu
// item) are tinted with dark text rather than filled with white text: text
// recognition loses white labels on a saturated fill.
const QColor kProminentFillColor(0xC8, 0xDF, 0xFF);
const QColor kProminentBorderColor(0x7F, 0xAE, 0xF0);
const QColor kProminentTextColor(0x00, 0x3C, 0x8F);
const QColor kInactiveSelectionColor(0xDC, 0xDC, 0xDC);

QFont makeFont(int sizeInPoints, bool bold = false)
{
    QFont font(DesktopRenderer::fontFamily());
    font.setPixelSize(bold && sizeInPoints == kControlFontSize ? kBoldFontSize : sizeInPoints);
    font.setBold(bold);
    // Full hinting keeps regular text on the pixel grid at scale 1, which
    // text recognition reads best; bold reads better unhinted.
    font.setHintingPreference(bold ? QFont::PreferDefaultHinting : QFont::PreferFullHinting);
    font.setKerning(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A stable hash (QHash is seeded per process, which would make images differ
// between runs).
std::uint32_t stableHash(const QString& text)
{
    std::uint32_t hash = 2166136261u;
    for (QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

bool hasRole(const RenderElement& element, const char* role)
{
    return element.role == QLatin1String(role);
}

QString secureText(const QString& value)
{
    // One bullet per character the user typed, not per UTF-16 unit.
    const qsizetype count = std::count_if(value.begin(), value.end(), [](QChar c) { return !c.isLowSurrogate(); });
    return QString(count, QChar(0x2022));
}

double sliderKnobRadius(const QRectF& frame)
{
    return std::min(std::min(frame.width(), frame.height()), 16.0) / 2;
}

bool isSearchField(const QString& role, const QString& subrole)
{
    return role == QLatin1String("AXSearchField") || subrole == QLatin1String("AXSearchField");
}

bool isSecureField(const RenderElement& element)
{
    return element.role == QLatin1String("AXSecureTextField") || element.subrole == QLatin1String("AXSecureTextField");
}

bool isWindowButton(const QString& subrole)
{
    return subrole == QLatin1String("AXCloseButton") || subrole == QLatin1String("AXMinimizeButton")
        || subrole == QLatin1String("AXZoomButton") || subrole == QLatin1String("AXFullScreenButton");
}

// A button too narrow for its title shows the title's first letter in bold,
// as a Mac shows a symbol; a check box too narrow for its box and title is
// drawn as such a button (a toolbar toggle).
bool titleFitsButton(const QString& title, const QRectF& frame)
{
    return QFontMetricsF(makeFont(kControlFontSize)).horizontalAdvance(title) <= frame.width() - 4;
}

bool isCheckBoxDrawnAsButton(const RenderElement& element)
{
    return !element.title.isEmpty()
        && QFontMetricsF(makeFont(kControlFontSize)).horizontalAdvance(element.title) + 20
        > element.frameInPoints.width();
}

// Where a field's text goes inside its frame.
QRectF fieldTextRect(const QRectF& frame, bool search, bool multiLine)
{
    // A search field leaves room for its magnifying glass.
    const double leftInset = search ? 22 : kFieldTextInset;
    return frame.adjusted(leftInset, multiLine ? 3 : 0, -kFieldTextInset, multiLine ? -3 : 0);
}

// Lays `text` out in `layout` as a field draws it (unwrapped on one line, or
// wrapped to the text rectangle); returns the text's height.
double layOutFieldText(QTextLayout& layout, QString text, const QRectF& textRect, bool multiLine)
{
    // QTextLayout breaks lines only at line separators; one for one, so
    // offsets into the text still hold.
    text.replace(QLatin1Char('\n'), multiLine ? QChar(QChar::LineSeparator) : QChar(QLatin1Char(' ')));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    layout.setText(text);
    layout.setFont(makeFont(kControlFontSize));
    QTextOption option;
    option.setWrapMode(multiLine ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(multiLine ? textRect.width() : 1e6);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// The top-left corner of the laid-out text before a single-line field
// slides it to keep the caret in view.
QPointF fieldTextOrigin(const QRectF& textRect, bool multiLine, double textHeight, double scrollOffsetY)
{
    return multiLine ? QPointF(textRect.left(), textRect.top() - scrollOffsetY)
                     : QPointF(textRect.left(), textRect.center().y() - textHeight / 2);
}

// What surrounds an element and changes how it is drawn.
struct ElementContext {
    bool windowIsKey = true;
    bool onSelectedRow = false;
    bool inLink = false;
    bool inHeading = false;
};

class DisplayPainter {
public:
    DisplayPainter(QPainter& painter, const DesktopRenderInput& input) : m_painter(painter), m_input(input) {}

    void drawWallpaper(const QRectF& displayRect)
    {
        QLinearGradient gradient(displayRect.topLeft(), displayRect.bottomRight());
        gradient.setColorAt(0, m_input.wallpaper.topColor);
        gradient.setColorAt(1, m_input.wallpaper.bottomColor);
        m_painter.fillRect(displayRect, gradient);
    }

    void drawMenuBar(const QRectF& displayRect)
    {
        const RenderMenuBar& bar = m_input.menuBar;
        if (!bar.isVisible) {
            return;
        }
        const QRectF barRect(displayRect.left(), displayRect.top(), displayRect.width(), bar.heightInPoints);
        m_painter.fillRect(barRect, bar.isActive ? QColor(0xF2, 0xF2, 0xF4) : QColor(0xDA, 0xDA, 0xE0));
        m_painter.fillRect(QRectF(barRect.left(), barRect.bottom() - 0.5, barRect.width(), 0.5),
                           QColor(0xC0, 0xC0, 0xC4));

        const QColor textColor = bar.isActive ? kTextColor : kSecondaryTextColor;
        drawAppleMenu(QRectF(barRect.left(), barRect.top(), kAppleMenuWidth, barRect.height()), textColor);

        const std::vector<QRectF> frames = DesktopRenderer::menuBarItemFrames(m_input);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const bool isAppMenu = index == 0;
            const QString title = isAppMenu ? bar.applicationName : bar.menus[index - 1].title;
            const bool highlighted = !isAppMenu && bar.menus[index - 1].isHighlighted;
            if (highlighted) {
                m_painter.setPen(Qt::NoPen);
                m_painter.setBrush(QColor(0, 0, 0, 36));
                m_painter.drawRoundedRect(frames[index].adjusted(0, 2, 0, -2), 4, 4);
            }
            m_painter.setFont(makeFont(kControlFontSize, isAppMenu));
            m_painter.setPen(textColor);
            m_painter.drawText(frames[index], Qt::AlignCenter | Qt::TextSingleLine, title);
        }

        // The clock at the right edge, then status items leftwards.
        const QFont font = makeFont(kControlFontSize);
        const QFontMetricsF metrics(font);
        m_painter.setFont(font);
        m_painter.setPen(textColor);
        double right = barRect.right() - kMenuBarItemPadding;
        auto drawRightAligned = [&](const QString& text, const std::optional<QRectF>& frame, bool highlightedItem) {
            const QRectF itemRect = frame
                ? *frame
                : QRectF(right - metrics.horizontalAdvance(text) - 2 * kMenuBarItemPadding, barRect.top(),
                         metrics.horizontalAdvance(text) + 2 * kMenuBarItemPadding, barRect.height());
            if (highlightedItem) {
                m_painter.setPen(Qt::NoPen);
                m_painter.setBrush(QColor(0, 0, 0, 36));
                m_painter.drawRoundedRect(itemRect.adjusted(0, 2, 0, -2), 4, 4);
                m_painter.setPen(textColor);
            }
            m_painter.drawText(itemRect, Qt::AlignCenter | Qt::TextSingleLine, text);
            right = itemRect.left();
        };
        auto drawImageItem = [&](const RenderMenuBarItem& item) {
            const QRectF itemRect = *item.frameInPoints;
            if (item.isHighlighted) {
                m_painter.setPen(Qt::NoPen);
                m_painter.setBrush(QColor(0, 0, 0, 36));
                m_painter.drawRoundedRect(itemRect.adjusted(0, 2, 0, -2), 4, 4);
            }
            QImage image = item.image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (item.isTemplate) {
                QPainter tint(&image);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(image.rect(), textColor);
            }
            const QSizeF size = image.deviceIndependentSize();
            m_painter.drawImage(QRectF(itemRect.center().x() - size.width() / 2,
                                       itemRect.center().y() - size.height() / 2, size.width(), size.height()),
                                image);
            right = itemRect.left();
        };
        if (!bar.clockText.isEmpty()) {
            drawRightAligned(bar.clockText, std::nullopt, false);
        }
        for (const RenderMenuBarItem& item : bar.statusItems) {
            if (item.image && item.frameInPoints) {
                drawImageItem(item);
            } else {
                drawRightAligned(item.title, item.frameInPoints, item.isHighlighted);
            }
        }
    }

    void drawWindow(const RenderWindow& window)
    {
        const QRectF frame = window.frameInPoints;
        m_painter.save();
        m_painter.setOpacity(std::clamp(window.alpha, 0.0, 1.0));
        if (window.ownContent && window.chrome == RenderWindowChrome::none) {
            // The application's own panel is exactly the pixels it drew.
            m_painter.drawImage(frame, *window.ownContent);
            m_painter.restore();
            return;
        }

        const bool key = window.isFocused;
        bool hasOwnWindowButtons = false;
        for (const RenderElement& element : window.elements) {
            hasOwnWindowButtons = hasOwnWindowButtons || element.subrole == QLatin1String("AXCloseButton");
        }

        if (window.chrome != RenderWindowChrome::none) {
            drawWindowShadow(frame, key);
            const double radius = std::min({kWindowCornerRadius, frame.width() / 2, frame.height() / 2});
            const QColor body = window.backgroundColor.value_or(kWindowColor);
            if (window.chrome == RenderWindowChrome::titled) {
                const QRectF titleBar(frame.left(), frame.top(), frame.width(),
                                      std::min(DesktopRenderer::kTitleBarHeightInPoints, frame.height()));
                fillRoundedRect(titleBar, radius, key ? kTitleBarActiveColor : kTitleBarInactiveColor, true, false);
                fillRoundedRect(frame.adjusted(0, titleBar.height(), 0, 0), radius, body, false, true);
                m_painter.fillRect(QRectF(frame.left(), titleBar.bottom() - 0.5, frame.width(), 0.5), kSeparatorColor);
                if (!hasOwnWindowButtons) {
                    drawWindowButtons(titleBar, key);
                }
                m_painter.setFont(makeFont(kControlFontSize, true));
                m_painter.setPen(key ? QColor(0x30, 0x30, 0x30) : QColor(0x70, 0x70, 0x70));
                // Leave room for the window buttons on the left.
                const QRectF titleRect = titleBar.adjusted(80, 0, -80, 0);
                const QString title = QFontMetricsF(m_painter.font())
                                          .elidedText(window.title, Qt::ElideRight, std::max(0.0, titleRect.width()));
                m_painter.drawText(titleRect, Qt::AlignCenter | Qt::TextSingleLine, title);
            } else {
                fillRoundedRect(frame, radius, body, true, true);
            }
            strokeRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), radius, QPen(QColor(0, 0, 0, 60), 0.5));
        }

        m_painter.setClipRect(frame, Qt::IntersectClip);
        if (window.ownContent) {
            // The application's own titled window: its pixels below the
            // title bar the desktop drew.
            const double titleBar = window.chrome == RenderWindowChrome::titled
                ? std::min(DesktopRenderer::kTitleBarHeightInPoints, frame.height())
                : 0;
            m_painter.drawImage(frame.adjusted(0, titleBar, 0, 0), *window.ownContent);
        }
        ElementContext context;
        context.windowIsKey = key;
        for (const RenderElement& element : window.elements) {
            drawElement(element, context);
        }
        m_painter.restore();
    }

    // The arrow pointer with its tip at `tip`: black, outlined in white.
    void drawPointer(QPointF tip)
    {
        QPainterPath arrow;
        arrow.moveTo(tip);
        arrow.lineTo(tip + QPointF(0, 17));
        arrow.lineTo(tip + QPointF(4.2, 13));
        arrow.lineTo(tip + QPointF(7, 19.5));
        arrow.lineTo(tip + QPointF(9.6, 18.4));
        arrow.lineTo(tip + QPointF(6.9, 12.1));
        arrow.lineTo(tip + QPointF(12.2, 12.1));
        arrow.closeSubpath();
        m_painter.save();
        m_painter.setOpacity(1);
        m_painter.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        m_painter.setBrush(Qt::black);
        m_painter.drawPath(arrow);
        m_painter.restore();
    }

private:
    void drawAppleMenu(const QRectF& rect, const QColor& color)
    {
        // A small apple: two lobes, a bite and a leaf.
        const QPointF centre(rect.center().x(), rect.center().y() + 1);
        QPainterPath apple;
        apple.addEllipse(QRectF(centre.x() - 6.5, centre.y() - 5, 7.5, 10.5));
        apple.addEllipse(QRectF(centre.x() - 1, centre.y() - 5, 7.5, 10.5));
        apple.setFillRule(Qt::WindingFill);
        QPainterPath bite;
        bite.addEllipse(QRectF(centre.x() + 4, centre.y() - 2.5, 4, 4.5));
        QPainterPath leaf;
        leaf.addEllipse(QRectF(centre.x() - 0.5, centre.y() - 9.5, 3.5, 4.5));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(color);
        m_painter.drawPath(apple.subtracted(bite).united(leaf));
    }

    void drawWindowShadow(const QRectF& frame, bool key)
    {
        // A soft shadow from eight gradient pieces around the body: four
        // edges fading outwards and four corners fading radially. Few large
        // fills cost far less than many thin translucent ones.
        const double spread = key ? 12 : 7;
        const QColor near(0, 0, 0, key ? 46 : 30);
        const QColor far(0, 0, 0, 0);
        const double r = std::min({kWindowCornerRadius, frame.width() / 2, frame.height() / 2});
        const QRectF inner = frame.adjusted(r, r, -r, -r);
        auto edge = [&](const QRectF& area, QPointF from, QPointF to) {
            QLinearGradient gradient(from, to);
            gradient.setColorAt(0, near);
            gradient.setColorAt(1, far);
            m_painter.fillRect(area, gradient);
        };
        edge(QRectF(inner.left(), frame.top() - spread, inner.width(), spread), QPointF(0, frame.top()),
             QPointF(0, frame.top() - spread));
        edge(QRectF(inner.left(), frame.bottom(), inner.width(), spread), QPointF(0, frame.bottom()),
             QPointF(0, frame.bottom() + spread));
        edge(QRectF(frame.left() - spread, inner.top(), spread, inner.height()), QPointF(frame.left(), 0),
             QPointF(frame.left() - spread, 0));
        edge(QRectF(frame.right(), inner.top(), spread, inner.height()), QPointF(frame.right(), 0),
             QPointF(frame.right() + spread, 0));
        const double reach = r + spread;
        for (const QPointF& centre : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
            QRadialGradient gradient(centre, reach);
            gradient.setColorAt(r / reach, near);
            gradient.setColorAt(1, far);
            const double x = centre.x() < frame.center().x() ? centre.x() - reach : centre.x();
            const double y = centre.y() < frame.center().y() ? centre.y() - reach : centre.y();
            m_painter.fillRect(QRectF(x, y, reach, reach), gradient);
        }
    }

    // Large rounded shapes are drawn as straight runs and corner pieces:
    // antialiasing a whole window-sized path costs far more than its edges.
    void fillRoundedRect(const QRectF& rect, double radius, const QColor& colour, bool topCorners, bool bottomCorners)
    {
        if (rect.isEmpty()) {
            return;
        }
        const double top = topCorners ? radius : 0;
        const double bottom = bottomCorners ? radius : 0;
        m_painter.fillRect(QRectF(rect.left() + radius, rect.top(), rect.width() - 2 * radius, rect.height()), colour);
        const QRectF side(rect.left(), rect.top() + top, radius, rect.height() - top - bottom);
        m_painter.fillRect(side, colour);
        m_painter.fillRect(side.translated(rect.width() - radius, 0), colour);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(colour);
        const QSizeF corner(2 * radius, 2 * radius);
        if (topCorners) {
            m_painter.drawPie(QRectF(rect.topLeft(), corner), 90 * 16, 90 * 16);
            m_painter.drawPie(QRectF(QPointF(rect.right() - 2 * radius, rect.top()), corner), 0, 90 * 16);
        }
        if (bottomCorners) {
            m_painter.drawPie(QRectF(QPointF(rect.left(), rect.bottom() - 2 * radius), corner), 180 * 16, 90 * 16);
            m_painter.drawPie(QRectF(QPointF(rect.right() - 2 * radius, rect.bottom() - 2 * radius), corner), 270 * 16,
                              90 * 16);
        }
    }

    void strokeRoundedRect(const QRectF& rect, double radius, const QPen& pen)
    {
        // Straight edges as thin filled strips (stroking long antialiased
        // lines is slow), corners as arcs.
        const double d = 2 * radius;
        const double w = pen.widthF();
        const QColor colour = pen.color();
        m_painter.fillRect(QRectF(rect.left() + radius, rect.top() - w / 2, rect.width() - d, w), colour);
        m_painter.fillRect(QRectF(rect.left() + radius, rect.bottom() - w / 2, rect.width() - d, w), colour);
        m_painter.fillRect(QRectF(rect.left() - w / 2, rect.top() + radius, w, rect.height() - d), colour);
        m_painter.fillRect(QRectF(rect.right() - w / 2, rect.top() + radius, w, rect.height() - d), colour);
        m_painter.setPen(pen);
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawArc(QRectF(rect.left(), rect.top(), d, d), 90 * 16, 90 * 16);
        m_painter.drawArc(QRectF(rect.right() - d, rect.top(), d, d), 0, 90 * 16);
        m_painter.drawArc(QRectF(rect.left(), rect.bottom() - d, d, d), 180 * 16, 90 * 16);
        m_painter.drawArc(QRectF(rect.right() - d, rect.bottom() - d, d, d), 270 * 16, 90 * 16);
    }

    void drawWindowButtons(const QRectF& titleBar, bool key)
    {
        static const QColor colours[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)};
        m_painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
        for (int index = 0; index < 3; ++index) {
            m_painter.setBrush(key ? colours[index] : QColor(0xCF, 0xCF, 0xCF));
            const QPointF centre(titleBar.left() + 20 + 20 * index, titleBar.top() + titleBar.height() / 2);
            m_painter.drawEllipse(centre, 6, 6);
        }
    }

    QColor textColour(const RenderElement& element, const ElementContext& context) const
    {
        if (!element.isEnabled) {
            return kDisabledTextColor;
        }
        if (context.onSelectedRow && context.windowIsKey) {
            return kProminentTextColor;
        }
        if (context.inLink) {
            return kLinkColor;
        }
        return kTextColor;
    }

    QFont textFont(const ElementContext& context) const
    {
        QFont font = context.inHeading ? makeFont(kHeadingFontSize, true) : makeFont(kControlFontSize);
        font.setUnderline(context.inLink);
        return font;
    }

    void drawChildren(const RenderElement& element, const ElementContext& context)
    {
        for (const RenderElement& child : element.children) {
            drawElement(child, context);
        }
    }

    // A moving element: three bands, each a horizontal ramp that runs one
    // way or the other. While playing, picture n sets the bands from the
    // bits of (n mod 7) + 1, so any two pictures up to six apart differ in a
    // whole band whatever the sampling; the still picture (no bit set) is
    // unlike every playing one.
    void drawMotion(const RenderElement& element)
    {
        const QRectF frame = element.frameInPoints;
        const std::int64_t frameNumber = *element.motionFrame;
        const int pattern = frameNumber >= 0 ? static_cast<int>(frameNumber % 7) + 1 : 0;
        const double bandHeight = frame.height() / 3;
        for (int band = 0; band < 3; ++band) {
            const bool lightOnTheLeft = (pattern >> band) & 1;
            const QRectF area(frame.left(), frame.top() + band * bandHeight, frame.width(), bandHeight);
            QLinearGradient gradient(area.topLeft(), area.topRight());
            gradient.setColorAt(0, lightOnTheLeft ? Qt::white : Qt::black);
            gradient.setColorAt(1, lightOnTheLeft ? Qt::black : Qt::white);
            m_painter.fillRect(area, gradient);
        }
    }

    void drawElement(const RenderElement& element, const ElementContext& context)
    {
        if (element.isHidden) {
            return;
        }
        if (element.motionFrame) {
            drawMotion(element);
        }
        const QString& role = element.role;
        if (role == QLatin1String("AXButton")) {
            drawButton(element, context);
        } else if (role == QLatin1String("AXPopUpButton") || role == QLatin1String("AXMenuButton")) {
            drawPopUpButton(element, context);
        } else if (role == QLatin1String("AXTextField") || role == QLatin1String("AXComboBox")
                   || role == QLatin1String("AXSearchField") || role == QLatin1String("AXSecureTextField")) {
            drawTextField(element, context, false);
        } else if (role == QLatin1String("AXTextArea")) {
            drawTextField(element, context, true);
        } else if (role == QLatin1String("AXCheckBox")) {
            drawCheckBox(element, context, false);
        } else if (role == QLatin1String("AXRadioButton")) {
            drawCheckBox(element, context, true);
        } else if (role == QLatin1String("AXStaticText")) {
            drawStaticText(element, context);
        } else if (role == QLatin1String("AXLink") || role == QLatin1String("AXHeading")) {
            ElementContext inner = context;
            (hasRole(element, "AXLink") ? inner.inLink : inner.inHeading) = true;
            drawText(element.frameInPoints, DesktopRenderer::shownText(element), textFont(inner),
                     textColour(element, inner));
            drawChildren(element, inner);
        } else if (role == QLatin1String("AXList") || role == QLatin1String("AXTable")
                   || role == QLatin1String("AXOutline")) {
            m_painter.fillRect(element.frameInPoints, Qt::white);
            drawChildren(element, context);
        } else if (role == QLatin1String("AXWebArea")) {
            // A page scrolls as a scroll area does.
            m_painter.fillRect(element.frameInPoints, Qt::white);
            drawScrollArea(element, context);
        } else if (role == QLatin1String("AXSheet")) {
            drawSheet(element, context);
        } else if (role == QLatin1String("AXRow") || role == QLatin1String("AXMenuItem")) {
            drawRow(element, context);
        } else if (role == QLatin1String("AXCell")) {
            drawText(element.frameInPoints.adjusted(kFieldTextInset, 0, 0, 0), DesktopRenderer::shownText(element),
                     textFont(context), textColour(element, context));
            drawChildren(element, context);
        } else if (role == QLatin1String("AXScrollArea")) {
            drawScrollArea(element, context);
        } else if (role == QLatin1String("AXImage")) {
            drawImage(element);
        } else if (role == QLatin1String("AXSlider")) {
            drawSlider(element, context);
        } else if (role == QLatin1String("AXProgressIndicator")) {
            drawProgress(element);
        } else if (role == QLatin1String("AXMenu")) {
            m_painter.setPen(QPen(QColor(0, 0, 0, 50), 0.5));
            m_painter.setBrush(QColor(0xF6, 0xF6, 0xF6));
            m_painter.drawRoundedRect(element.frameInPoints, 6, 6);
            drawChildren(element, context);
        } else if (role == QLatin1String("AXSplitter")) {
            m_painter.fillRect(element.frameInPoints, kSeparatorColor);
        } else if (role == QLatin1String("AXDisclosureTriangle")) {
            drawDisclosureTriangle(element);
            drawChildren(element, context);
        } else if (role == QLatin1String("AXColumn") || role == QLatin1String("AXScrollBar")
                   || role == QLatin1String("AXValueIndicator")) {
            // Columns repeat the rows' cells; scroll bars are drawn by their area.
        } else {
            // Groups, toolbars, tab groups, split groups and unknown roles
            // draw only what they hold.
            drawChildren(element, context);
        }
    }

    void drawText(const QRectF& rect, const QString& text, const QFont& font, const QColor& colour, bool wrap = false)
    {
        if (text.isEmpty() || rect.isEmpty()) {
            return;
        }
        m_painter.setFont(font);
        m_painter.setPen(colour);
        const QFontMetricsF metrics(font);
        const bool multiLine = wrap || rect.height() >= 2 * metrics.lineSpacing();
        const int flags = multiLine ? (Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap)
                                    : (Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
        m_painter.drawText(rect, flags, text);
    }

    void drawButton(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        const QString& subrole = element.subrole;
        int windowButton = -1;
        if (subrole == QLatin1String("AXCloseButton")) {
            windowButton = 0;
        } else if (subrole == QLatin1String("AXMinimizeButton")) {
            windowButton = 1;
        } else if (subrole == QLatin1String("AXZoomButton") || subrole == QLatin1String("AXFullScreenButton")) {
            windowButton = 2;
        }
        if (windowButton >= 0) {
            static const QColor colours[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E),
                                             QColor(0x28, 0xC8, 0x40)};
            m_painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
            m_painter.setBrush(context.windowIsKey && element.isEnabled ? colours[windowButton]
                                                                        : QColor(0xCF, 0xCF, 0xCF));
            const double radius = std::min({6.0, frame.width() / 2, frame.height() / 2});
            m_painter.drawEllipse(frame.center(), radius, radius);
            return;
        }

        const bool prominent = element.isDefaultButton && element.isEnabled && context.windowIsKey;
        drawLabelledButton(element, context, prominent);
        drawChildren(element, context);
    }

    // A push button, or a toolbar button too small for its label: that one
    // shows the label's first letter as its icon, as a Mac shows a symbol.
    void drawLabelledButton(const RenderElement& element, const ElementContext& context, bool prominent)
    {
        const QRectF frame = element.frameInPoints;
        drawControlBody(frame, prominent ? kProminentFillColor : QColor(Qt::white),
                        prominent ? kProminentBorderColor : kControlBorderColor,
                        element.isFocused && context.windowIsKey);
        const QColor colour = !element.isEnabled ? kDisabledTextColor : prominent ? kProminentTextColor : kTextColor;
        m_painter.setFont(makeFont(kControlFontSize, !titleFitsButton(element.title, frame)));
        m_painter.setPen(colour);
        m_painter.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, DesktopRenderer::shownText(element));
    }

    void drawControlBody(const QRectF& frame, const QColor& fill, const QColor& border, bool focused)
    {
        m_painter.setPen(QPen(border, 0.75));
        m_painter.setBrush(fill);
        m_painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        if (focused) {
            drawFocusRing(frame, 5);
        }
    }

    void drawFocusRing(const QRectF& frame, double radius)
    {
        QColor ring = kAccentColor;
        ring.setAlpha(140);
        m_painter.setPen(QPen(ring, 3));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRoundedRect(frame.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }

    void drawPopUpButton(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        drawControlBody(frame, Qt::white, kControlBorderColor, element.isFocused && context.windowIsKey);
        const double arrowWidth = std::min(18.0, frame.width() / 3);
        const QRectF arrowRect(frame.right() - arrowWidth - 2, frame.top() + 3, arrowWidth, frame.height() - 6);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(element.isEnabled ? kAccentColor : kDisabledTextColor);
        m_painter.drawRoundedRect(arrowRect, 4, 4);
        m_painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = arrowRect.center();
        if (hasRole(element, "AXPopUpButton")) {
            m_painter.drawPolyline(QPolygonF({{c.x() - 3, c.y() - 2}, {c.x(), c.y() - 5}, {c.x() + 3, c.y() - 2}}));
            m_painter.drawPolyline(QPolygonF({{c.x() - 3, c.y() + 2}, {c.x(), c.y() + 5}, {c.x() + 3, c.y() + 2}}));
        } else {
            m_painter.drawPolyline(
                QPolygonF({{c.x() - 3, c.y() - 1.5}, {c.x(), c.y() + 1.5}, {c.x() + 3, c.y() - 1.5}}));
        }
        drawText(QRectF(frame.left() + 8, frame.top(), arrowRect.left() - frame.left() - 10, frame.height()),
                 DesktopRenderer::shownText(element), makeFont(kControlFontSize),
                 element.isEnabled ? kTextColor : kDisabledTextColor);
        drawChildren(element, context);
    }

    void drawTextField(const RenderElement& element, const ElementContext& context, bool multiLine)
    {
        const QRectF frame = element.frameInPoints;
        const bool search = isSearchField(element.role, element.subrole);
        const bool secure = isSecureField(element);
        const double radius = search ? frame.height() / 2 : 3;
        m_painter.setPen(QPen(kControlBorderColor, 0.75));
        m_painter.setBrush(Qt::white);
        m_painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        // Only the key window shows where the keyboard goes.
        const bool focused = element.isFocused && context.windowIsKey;
        if (focused) {
            drawFocusRing(frame, radius);
        }

        if (search) {
            // A magnifying glass before the text.
            const QPointF glass(frame.left() + 11, frame.center().y() - 1);
            m_painter.setPen(QPen(kSecondaryTextColor, 1.3));
            m_painter.setBrush(Qt::NoBrush);
            m_painter.drawEllipse(glass, 4, 4);
            m_painter.drawLine(glass + QPointF(3, 3), glass + QPointF(6, 6));
        }
        const QRectF textRect = fieldTextRect(frame, search, multiLine);
        if (textRect.width() <= 0 || textRect.height() <= 0) {
            drawChildren(element, context);
            return;
        }

        const QFont font = makeFont(kControlFontSize);
        const bool showPlaceholder = element.value.isEmpty();
        QTextLayout layout;
        const double height = layOutFieldText(layout, DesktopRenderer::shownText(element), textRect, multiLine);

        // The selection in the drawn text's units: bullets stand for whole
        // characters, so map through the value when it is secure.
        int selectionStart = 0;
        int selectionLength = 0;
        const bool hasSelection = !showPlaceholder && element.selectedTextRange.has_value();
        if (hasSelection) {
            const int valueLength = static_cast<int>(element.value.size());
            int start = std::clamp(element.selectedTextRange->location, 0, valueLength);
            int end =
                std::clamp(element.selectedTextRange->location + element.selectedTextRange->length, start, valueLength);
            if (secure) {
                start = static_cast<int>(secureText(element.value.left(start)).size());
                end = static_cast<int>(secureText(element.value.left(end)).size());
            }
            selectionStart = start;
            selectionLength = end - start;
        }

        // Keep the caret in view: a single-line field slides its text left,
        // a text area follows its scroll offset.
        QPointF origin = fieldTextOrigin(textRect, multiLine, height, element.scrollOffsetInPoints.y());
        if (!multiLine && focused && hasSelection && layout.lineCount() > 0) {
            const double caretX = layout.lineAt(0).cursorToX(selectionStart + selectionLength);
            if (caretX > textRect.width() - 1) {
                origin.rx() -= caretX - (textRect.width() - 1);
            }
        }

        m_painter.save();
        m_painter.setClipRect(textRect.adjusted(-1, 0, 1, 0), Qt::IntersectClip);
        QList<QTextLayout::FormatRange> selections;
        if (hasSelection && selectionLength > 0 && element.isFocused) {
            QTextLayout::FormatRange range;
            range.start = selectionStart;
            range.length = selectionLength;
            range.format.setBackground(focused ? kSelectionColor : kInactiveSelectionColor);
            selections.append(range);
        }
        m_painter.setPen(showPlaceholder ? kSecondaryTextColor : element.isEnabled ? kTextColor : kDisabledTextColor);
        layout.draw(&m_painter, origin, selections);
        if (focused && element.isEnabled && (!hasSelection || selectionLength == 0)) {
            m_painter.setPen(kTextColor);
            const int caret = showPlaceholder ? 0 : selectionStart;
            if (showPlaceholder) {
                // The caret of an empty field sits before the placeholder.
                m_painter.fillRect(QRectF(origin.x(), origin.y(), 1, QFontMetricsF(font).height()), kTextColor);
            } else {
                layout.drawCursor(&m_painter, origin, caret, 1);
            }
        }
        m_painter.restore();
        drawChildren(element, context);
    }

    void drawCheckBox(const RenderElement& element, const ElementContext& context, bool radio)
    {
        const QRectF frame = element.frameInPoints;
        if (!radio && isCheckBoxDrawnAsButton(element)) {
            // Too narrow for a box and its title: a toolbar toggle, lit when on.
            drawLabelledButton(element, context,
                               element.checkState.value_or(RenderCheckState::off) != RenderCheckState::off);
            drawChildren(element, context);
            return;
        }
        const double side = std::min(14.0, frame.height());
        const QRectF box(frame.left() + 1, frame.center().y() - side / 2, side, side);
        const RenderCheckState state = element.checkState.value_or(RenderCheckState::off);
        const bool on = state != RenderCheckState::off;
        const QColor fill = on ? (element.isEnabled ? kAccentColor : kDisabledTextColor) : QColor(Qt::white);
        m_painter.setPen(QPen(on ? fill.darker(115) : kControlBorderColor, 0.75));
        m_painter.setBrush(fill);
        if (radio) {
            m_painter.drawEllipse(box);
            if (on) {
                m_painter.setPen(Qt::NoPen);
                m_painter.setBrush(Qt::white);
                m_painter.drawEllipse(box.center(), side / 6, side / 6);
            }
        } else {
            m_painter.drawRoundedRect(box, 3, 3);
            m_painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF o = box.topLeft();
            if (state == RenderCheckState::on) {
                m_painter.drawPolyline(
                    QPolygonF({o + QPointF(side * 0.22, side * 0.52), o + QPointF(side * 0.42, side * 0.72),
                               o + QPointF(side * 0.78, side * 0.28)}));
            } else if (state == RenderCheckState::mixed) {
                m_painter.drawLine(o + QPointF(side * 0.25, side * 0.5), o + QPointF(side * 0.75, side * 0.5));
            }
        }
        if (element.isFocused && context.windowIsKey) {
            drawFocusRing(box, radio ? side / 2 : 3);
        }
        drawText(QRectF(box.right() + 6, frame.top(), frame.right() - box.right() - 6, frame.height()),
                 DesktopRenderer::shownText(element), makeFont(kControlFontSize), textColour(element, context));
        drawChildren(element, context);
    }

    void drawStaticText(const RenderElement& element, const ElementContext& context)
    {
        drawText(element.frameInPoints, DesktopRenderer::shownText(element), textFont(context),
                 textColour(element, context));
        drawChildren(element, context);
    }

    void drawRow(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        const bool isMenuItem = hasRole(element, "AXMenuItem");
        ElementContext inner = context;
        if (element.isSelected) {
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(context.windowIsKey ? kProminentFillColor : kInactiveSelectionColor);
            m_painter.drawRoundedRect(frame.adjusted(isMenuItem ? 5 : 0, 0, isMenuItem ? -5 : 0, 0), 4, 4);
            inner.onSelectedRow = true;
        }
        if (element.children.empty()) {
            if (isMenuItem && element.title.isEmpty()) {
                m_painter.fillRect(QRectF(frame.left() + 10, frame.center().y() - 0.5, frame.width() - 20, 1),
                                   kSeparatorColor);
            } else {
                drawText(frame.adjusted(isMenuItem ? 20 : kFieldTextInset, 0, 0, 0),
                         DesktopRenderer::shownText(element), textFont(inner), textColour(element, inner));
            }
        }
        drawChildren(element, inner);
    }

    void drawScrollArea(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        m_painter.save();
        m_painter.setClipRect(frame, Qt::IntersectClip);
        m_painter.translate(-element.scrollOffsetInPoints);
        drawChildren(element, context);
        m_painter.restore();

        // An overlay scroller showing where the content is scrolled to.
        QRectF content;
        for (const RenderElement& child : element.children) {
            if (!hasRole(child, "AXScrollBar")) {
                content = content.isNull() ? child.frameInPoints : content.united(child.frameInPoints);
            }
        }
        const double contentHeight =
            std::max(content.isNull() ? 0 : content.bottom() - frame.top(), element.contentSizeInPoints.height());
        if (contentHeight > frame.height() + 0.5 && frame.height() > 20) {
            const double track = frame.height() - 4;
            const double thumb = std::max(20.0, track * frame.height() / contentHeight);
            const double travel = contentHeight - frame.height();
            const double fraction = std::clamp(element.scrollOffsetInPoints.y() / travel, 0.0, 1.0);
            const QRectF thumbRect(frame.right() - 8, frame.top() + 2 + (track - thumb) * fraction, 5, thumb);
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(QColor(0, 0, 0, 90));
            m_painter.drawRoundedRect(thumbRect, 2.5, 2.5);
        }
    }

    // A sheet: its own surface hanging from the title bar over the content,
    // a shadow below it, and its elements on it (nothing outside it).
    void drawSheet(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        const double radius = std::min({kWindowCornerRadius, frame.width() / 2, frame.height() / 2});
        m_painter.save();
        // The shadow falls on the content, never on the title bar above.
        m_painter.setClipRect(QRectF(frame.left() - 20, frame.top(), frame.width() + 40, frame.height() + 20),
                              Qt::IntersectClip);
        drawWindowShadow(frame, true);
        fillRoundedRect(frame, radius, kSheetColor, false, true);
        strokeRoundedRect(frame.adjusted(0.25, -radius, -0.25, -0.25), radius, QPen(QColor(0, 0, 0, 60), 0.5));
        m_painter.setClipRect(frame, Qt::IntersectClip);
        drawChildren(element, context);
        m_painter.restore();
    }

    void drawImage(const RenderElement& element)
    {
        const QRectF frame = element.frameInPoints;
        const std::uint32_t hash = stableHash(element.title + element.value);
        const QColor base = QColor::fromHsv(static_cast<int>(hash % 360), 110, 210);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(base);
        m_painter.drawRoundedRect(frame, 4, 4);
        if (frame.width() >= 16 && frame.height() >= 16) {
            // A sun and a hill, so an image reads as a picture.
            m_painter.setBrush(base.lighter(140));
            const double unit = std::min(frame.width(), frame.height());
            m_painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.7, frame.top() + frame.height() * 0.32),
                                  unit * 0.12, unit * 0.12);
            m_painter.setBrush(base.darker(130));
            m_painter.drawPolygon(QPolygonF({{frame.left(), frame.bottom()},
                                             {frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.45},
                                             {frame.left() + frame.width() * 0.7, frame.bottom()}}));
        }
    }

    double valueFraction(const RenderElement& element) const
    {
        const double minimum = element.minValue.value_or(0);
        const double maximum = element.maxValue.value_or(1);
        if (!(maximum > minimum)) {
            return 0;
        }
        return std::clamp((element.numberValue.value_or(minimum) - minimum) / (maximum - minimum), 0.0, 1.0);
    }

    void drawSlider(const RenderElement& element, const ElementContext& context)
    {
        const QRectF frame = element.frameInPoints;
        const double fraction = valueFraction(element);
        const bool horizontal = frame.width() >= frame.height();
        const double knob = sliderKnobRadius(frame);
        const QLineF travel = DesktopRenderer::sliderTrackInPoints(frame);
        const QPointF knobCentre = travel.pointAt(fraction);
        m_painter.setPen(Qt::NoPen);
        const QRectF track = horizontal ? QRectF(travel.x1(), frame.center().y() - 2, travel.dx(), 4)
                                        : QRectF(frame.center().x() - 2, travel.y2(), 4, -travel.dy());
        m_painter.setBrush(QColor(0xD0, 0xD0, 0xD4));
        m_painter.drawRoundedRect(track, 2, 2);
        m_painter.setBrush(element.isEnabled ? kAccentColor : kDisabledTextColor);
        const QRectF filled = horizontal ? QRectF(track.left(), track.top(), travel.dx() * fraction, 4)
                                         : QRectF(track.left(), knobCentre.y(), 4, travel.y1() - knobCentre.y());
        m_painter.drawRoundedRect(filled, 2, 2);
        m_painter.setPen(QPen(kControlBorderColor, 0.75));
        m_painter.setBrush(Qt::white);
        m_painter.drawEllipse(knobCentre, knob - 0.5, knob - 0.5);
        if (element.isFocused && context.windowIsKey) {
            drawFocusRing(QRectF(knobCentre.x() - knob, knobCentre.y() - knob, 2 * knob, 2 * knob), knob);
        }
    }

    void drawProgress(const RenderElement& element)
    {
        const QRectF frame = element.frameInPoints;
        const QRectF track(frame.left(), frame.center().y() - 3, frame.width(), 6);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(QColor(0xD8, 0xD8, 0xDC));
        m_painter.drawRoundedRect(track, 3, 3);
        m_painter.setBrush(kAccentColor);
        m_painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * valueFraction(element), 6), 3, 3);
    }

    void drawDisclosureTriangle(const RenderElement& element)
    {
        const QPointF c = element.frameInPoints.center();
        const bool open = element.checkState.value_or(RenderCheckState::off) != RenderCheckState::off;
        m_painter.setPen(QPen(kSecondaryTextColor, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (open) {
            m_painter.drawPolyline(QPolygonF({{c.x() - 4, c.y() - 2}, {c.x(), c.y() + 2}, {c.x() + 4, c.y() - 2}}));
        } else {
            m_painter.drawPolyline(QPolygonF({{c.x() - 2, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 4}}));
        }
    }

    QPainter& m_painter;
    const DesktopRenderInput& m_input;
};

}  // namespace

QString DesktopRenderer::fontFamily()
{
    return QStringLiteral("DejaVu Sans");
}

QString DesktopRenderer::shownText(const RenderElement& element)
{
    const QString& role = element.role;
    const QString titleElseValue = element.title.isEmpty() ? element.value : element.title;
    if (role == QLatin1String("AXButton")) {
        if (isWindowButton(element.subrole)) {
            return {};
        }
        return titleFitsButton(element.title, element.frameInPoints) ? element.title : element.title.left(1);
    }
    if (role == QLatin1String("AXCheckBox")) {
        return !isCheckBoxDrawnAsButton(element) || titleFitsButton(element.title, element.frameInPoints)
            ? element.title
            : element.title.left(1);
    }
    if (role == QLatin1String("AXRadioButton")) {
        return element.title;
    }
    if (role == QLatin1String("AXPopUpButton") || role == QLatin1String("AXMenuButton")) {
        return element.value.isEmpty() ? element.title : element.value;
    }
    if (role == QLatin1String("AXTextField") || role == QLatin1String("AXComboBox")
        || role == QLatin1String("AXSearchField") || role == QLatin1String("AXSecureTextField")
        || role == QLatin1String("AXTextArea")) {
        if (element.value.isEmpty()) {
            return element.placeholder;
        }
        return isSecureField(element) ? secureText(element.value) : element.value;
    }
    if (role == QLatin1String("AXStaticText")) {
        return element.value.isEmpty() ? element.title : element.value;
    }
    // A menu item without a title is a separator line.
    if (role == QLatin1String("AXMenuItem") && element.title.isEmpty()) {
        return {};
    }
    // These draw their own text only when they hold no elements that draw it.
    if (role == QLatin1String("AXLink") || role == QLatin1String("AXHeading") || role == QLatin1String("AXRow")
        || role == QLatin1String("AXMenuItem") || role == QLatin1String("AXCell")) {
        return element.children.empty() ? titleElseValue : QString();
    }
    return {};
}

QLineF DesktopRenderer::sliderTrackInPoints(const QRectF& frame)
{
    const double knob = sliderKnobRadius(frame);
    if (frame.width() >= frame.height()) {
        return QLineF(frame.left() + knob, frame.center().y(), frame.right() - knob, frame.center().y());
    }
    return QLineF(frame.center().x(), frame.bottom() - knob, frame.center().x(), frame.top() + knob);
}

namespace {

// A field's text laid out where it is drawn.
struct PlacedFieldText {
    QTextLayout layout;
    QPointF origin;
};

void placeFieldText(const DesktopRenderer::FieldText& field, PlacedFieldText& placed)
{
    const bool multiLine = field.role == QLatin1String("AXTextArea");
    const QRectF textRect = fieldTextRect(field.frameInPoints, isSearchField(field.role, field.subrole), multiLine);
    const double height = layOutFieldText(placed.layout, field.shownText, textRect, multiLine);
    placed.origin = fieldTextOrigin(textRect, multiLine, height, field.scrollOffsetYInPoints);
}

}  // namespace

QRectF DesktopRenderer::fieldTextBoundsInPoints(const FieldText& field, int start, int length)
{
    PlacedFieldText placed;
    placeFieldText(field, placed);
    const int size = static_cast<int>(field.shownText.size());
    start = std::clamp(start, 0, size);
    const int end = std::clamp(start + std::max(length, 0), start, size);
    QRectF bounds;
    bool first = true;
    for (int index = 0; index < placed.layout.lineCount(); ++index) {
        const QTextLine line = placed.layout.lineAt(index);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        const bool isLastLine = index + 1 == placed.layout.lineCount();
        // An empty range sits on the line that holds its caret.
        const bool touches = start == end ? (start >= lineStart && (start < lineEnd || isLastLine))
                                          : (start < lineEnd && end > lineStart);
        if (!touches) {
            continue;
        }
        const double left = line.cursorToX(std::max(start, lineStart));
        const double right = line.cursorToX(std::min(end, lineEnd));
        const QRectF piece(placed.origin.x() + left, placed.origin.y() + line.y(), right - left, line.height());
        bounds = first ? piece : bounds.united(piece);
        first = false;
        if (start == end) {
            break;
        }
    }
    if (first) {
        // No text at all: the caret at the start of the first line.
        const QFontMetricsF metrics(makeFont(kControlFontSize));
        return QRectF(placed.origin.x(), placed.origin.y(), 0, metrics.height());
    }
    return bounds;
}

int DesktopRenderer::fieldTextIndexAtPoint(const FieldText& field, QPointF pointInPoints, bool caretPosition)
{
    PlacedFieldText placed;
    placeFieldText(field, placed);
    const int lineCount = placed.layout.lineCount();
    if (lineCount == 0) {
        return 0;
    }
    // The line at the point's height; above the text the first, below it the last.
    int lineIndex = 0;
    const double y = pointInPoints.y() - placed.origin.y();
    while (lineIndex + 1 < lineCount && y >= placed.layout.lineAt(lineIndex + 1).y()) {
        ++lineIndex;
    }
    const QTextLine line = placed.layout.lineAt(lineIndex);
    const int index = line.xToCursor(pointInPoints.x() - placed.origin.x(),
                                     caretPosition ? QTextLine::CursorBetweenCharacters : QTextLine::CursorOnCharacter);
    return std::clamp(index, 0, static_cast<int>(field.shownText.size()));
}

std::vector<QRectF> DesktopRenderer::menuBarItemFrames(const DesktopRenderInput& input)
{
    const RenderMenuBar& bar = input.menuBar;
    const QRectF display = input.displayTopLeftFrameInPoints();
    std::vector<QRectF> frames;
    frames.reserve(bar.menus.size() + 1);
    double left = display.left() + kAppleMenuWidth;
    const QFontMetricsF boldMetrics(makeFont(kControlFontSize, true));
    const QFontMetricsF metrics(makeFont(kControlFontSize));
    frames.emplace_back(left, display.top(),
                        boldMetrics.horizontalAdvance(bar.applicationName) + 2 * kMenuBarItemPadding,
                        bar.heightInPoints);
    left = frames.back().right();
    for (const RenderMenuBarItem& menu : bar.menus) {
        if (menu.frameInPoints) {
            frames.push_back(*menu.frameInPoints);
        } else {
            frames.emplace_back(left, display.top(), metrics.horizontalAdvance(menu.title) + 2 * kMenuBarItemPadding,
                                bar.heightInPoints);
        }
        left = frames.back().right();
    }
    return frames;
}

namespace {

// Sets `painter` up on `image` to draw `areaInPoints` (top-left global
// points) scaled onto the whole image, clipped to the area.
void beginPainting(QPainter& painter, QImage& image, const QRectF& areaInPoints)
{
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.scale(image.width() / areaInPoints.width(), image.height() / areaInPoints.height());
    painter.translate(-areaInPoints.topLeft());
    painter.setClipRect(areaInPoints);
}

}  // namespace

QImage DesktopRenderer::renderDisplay(const DesktopRenderInput& input, QSize pixelSize,
                                      const std::set<RenderWindowNumber>& excludedWindows) const
{
    const QRectF display = input.displayTopLeftFrameInPoints();
    if (pixelSize.isEmpty() || !(display.width() > 0) || !(display.height() > 0)) {
        return {};
    }
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    image.fill(Qt::black);
    QPainter painter;
    beginPainting(painter, image, display);

    DisplayPainter displayPainter(painter, input);
    displayPainter.drawWallpaper(display);

    auto visible = [&](const RenderWindow& window) {
        return window.isOnScreen && !window.isMinimised && window.alpha > 0
            && !excludedWindows.contains(window.windowNumber) && window.frameInPoints.intersects(display);
    };
    // Windows below the menu bar's level, the menu bar, then the ones above.
    for (const RenderWindow& window : input.windows) {
        if (window.layer < kMainMenuWindowLevel && visible(window)) {
            displayPainter.drawWindow(window);
        }
    }
    displayPainter.drawMenuBar(display);
    for (const RenderWindow& window : input.windows) {
        if (window.layer >= kMainMenuWindowLevel && visible(window)) {
            displayPainter.drawWindow(window);
        }
    }
    if (input.pointerInPoints) {
        displayPainter.drawPointer(*input.pointerInPoints);
    }
    painter.end();
    return image;
}

QImage DesktopRenderer::renderWindow(const DesktopRenderInput& input, RenderWindowNumber windowNumber,
                                     const QRectF& areaInPoints, QSize pixelSize) const
{
    const auto found = std::find_if(input.windows.begin(), input.windows.end(),
                                    [windowNumber](const RenderWindow& w) { return w.windowNumber == windowNumber; });
    const QRectF area = areaInPoints.normalized();
    if (found == input.windows.end() || pixelSize.isEmpty() || !(area.width() > 0) || !(area.height() > 0)) {
        return {};
    }
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    image.fill(Qt::transparent);
    QPainter painter;
    beginPainting(painter, image, area);
    DisplayPainter windowPainter(painter, input);
    // Only the window's own body: its shadow falls outside the frame.
    painter.setClipRect(found->frameInPoints, Qt::IntersectClip);
    windowPainter.drawWindow(*found);
    painter.setClipRect(area);
    if (input.pointerInPoints && found->frameInPoints.contains(*input.pointerInPoints)) {
        windowPainter.drawPointer(*input.pointerInPoints);
    }
    painter.end();
    return image;
}

}  // namespace diruzu::platform::virtualdesktop
