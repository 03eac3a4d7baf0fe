// The default desktop as a screenshot shows it: every label that is in view
// (not covered by a window in front, not scrolled away) is read back by text
// recognition where it is drawn, and Diruzu's own windows are left out.
// Which labels are in view is worked out from the desktop itself, so the
// test follows the default desktop as it changes.

#include "RenderTestSupport.h"

#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QFontMetricsF>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::joinedWords;
using testing::labelReadAnywhere;
using testing::labelReadInArea;
using testing::pixelArea;
using testing::recogniseWords;

struct VisibleLabel {
    QString text;
    QRectF frameInPoints;
};

bool isDrawn(const RenderWindow& window, const std::set<RenderWindowNumber>& excluded)
{
    return window.isOnScreen && !window.isMinimised && window.alpha > 0 && !excluded.contains(window.windowNumber);
}

// The text an element shows, or nothing for roles that show none.
QString shownText(const RenderElement& element)
{
    const QString& role = element.role;
    const QString titleOrValue = element.title.isEmpty() ? element.value : element.title;
    const QString valueOrTitle = element.value.isEmpty() ? element.title : element.value;
    if (role == QLatin1String("AXStaticText") || role == QLatin1String("AXPopUpButton")) {
        return valueOrTitle;
    }
    if (role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea")
        || role == QLatin1String("AXComboBox")) {
        if (element.subrole == QLatin1String("AXSecureTextField")) {
            return element.value.isEmpty() ? element.placeholder : QString();
        }
        return element.value.isEmpty() ? element.placeholder : element.value;
    }
    if (role == QLatin1String("AXButton") && !element.subrole.isEmpty()) {
        return {};  // window buttons show no text
    }
    if (element.children.empty()
        && (role == QLatin1String("AXButton") || role == QLatin1String("AXCheckBox")
            || role == QLatin1String("AXRadioButton") || role == QLatin1String("AXLink")
            || role == QLatin1String("AXHeading") || role == QLatin1String("AXRow") || role == QLatin1String("AXCell")
            || role == QLatin1String("AXMenuItem") || role == QLatin1String("AXMenuButton"))) {
        return titleOrValue;
    }
    return {};
}

// Labels whose frame lies wholly inside what is in view and clear of every
// window in front; a single-line label must also fit its frame.
class VisibleLabelCollector {
public:
    VisibleLabelCollector(const DesktopRenderInput& input, const std::set<RenderWindowNumber>& excluded)
        : m_input(input), m_excluded(excluded)
    {
        QFont font(DesktopRenderer::fontFamily());
        font.setPixelSize(13);
        m_metrics = std::make_unique<QFontMetricsF>(font);
    }

    std::vector<VisibleLabel> collect()
    {
        const QRectF display = m_input.displayTopLeftFrameInPoints();
        const QRectF menuBar(display.left(), display.top(), display.width(), m_input.menuBar.heightInPoints);
        std::vector<const RenderWindow*> drawn;
        for (const RenderWindow& window : m_input.windows) {
            if (isDrawn(window, m_excluded) && window.frameInPoints.intersects(display)) {
                drawn.push_back(&window);
            }
        }
        for (std::size_t index = 0; index < drawn.size(); ++index) {
            const RenderWindow& window = *drawn[index];
            m_covers.clear();
            for (std::size_t front = index + 1; front < drawn.size(); ++front) {
                m_covers.push_back(drawn[front]->frameInPoints);
            }
            if (window.layer < kMainMenuWindowLevel && m_input.menuBar.isVisible) {
                m_covers.push_back(menuBar);
            }
            const QRectF inView = window.frameInPoints & display;
            if (window.chrome == RenderWindowChrome::titled) {
                const QRectF titleBar(window.frameInPoints.left() + 80, window.frameInPoints.top(),
                                      window.frameInPoints.width() - 160, DesktopRenderer::kTitleBarHeightInPoints);
                consider(window.title, titleBar, inView, true);
            }
            for (const RenderElement& element : window.elements) {
                visit(element, inView, QPointF());
            }
        }
        // The menu bar, unless a window above its level covers it.
        m_covers.clear();
        for (const RenderWindow* window : drawn) {
            if (window->layer >= kMainMenuWindowLevel) {
                m_covers.push_back(window->frameInPoints);
            }
        }
        if (m_input.menuBar.isVisible) {
            const std::vector<QRectF> frames = DesktopRenderer::menuBarItemFrames(m_input);
            consider(m_input.menuBar.applicationName, frames[0], display, false);
            for (std::size_t index = 0; index < m_input.menuBar.menus.size(); ++index) {
                consider(m_input.menuBar.menus[index].title, frames[index + 1], display, false);
            }
        }
        return std::move(m_labels);
    }

private:
    void visit(const RenderElement& element, const QRectF& inView, QPointF scroll)
    {
        if (element.isHidden) {
            return;
        }
        const QRectF frame = element.frameInPoints.translated(-scroll);
        const bool wraps = element.role == QLatin1String("AXTextArea")
            || (element.role == QLatin1String("AXStaticText") && frame.height() >= 2 * m_metrics->lineSpacing());
        consider(shownText(element), frame, inView, !wraps);
        QRectF childView = inView;
        QPointF childScroll = scroll;
        if (element.role == QLatin1String("AXScrollArea")) {
            childView &= frame;
            childScroll += element.scrollOffsetInPoints;
        }
        for (const RenderElement& child : element.children) {
            visit(child, childView, childScroll);
        }
    }

    void consider(const QString& text, const QRectF& frame, const QRectF& inView, bool mustFit)
    {
        if (text.trimmed().isEmpty() || frame.isEmpty() || !inView.contains(frame)) {
            return;
        }
        if (mustFit && m_metrics->horizontalAdvance(text) > frame.width() - 12) {
            return;
        }
        for (const QRectF& cover : m_covers) {
            if (cover.intersects(frame)) {
                return;
            }
        }
        // The words text recognition can be held to: runs of two or more
        // letters and digits; addresses and words joined by symbols are left
        // out, as Tesseract splits or merges them.
        static const QRegularExpression word(QStringLiteral("^[\\p{P}]*([A-Za-z0-9]{2,})[\\p{P}]*$"));
        QStringList words;
        for (const QString& token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = word.match(token);
            if (match.hasMatch()) {
                words << match.captured(1);
            }
        }
        if (!words.isEmpty()) {
            m_labels.push_back({words.join(QLatin1Char(' ')), frame});
        }
    }

    const DesktopRenderInput& m_input;
    const std::set<RenderWindowNumber>& m_excluded;
    std::unique_ptr<QFontMetricsF> m_metrics;
    std::vector<QRectF> m_covers;
    std::vector<VisibleLabel> m_labels;
};

TEST(DefaultDesktopRender, TextRecognitionReadsEveryVisibleLabelOfEachDisplay)
{
    ManualClock clock;
    DesktopScenarioLoad load = loadDesktopScenario(defaultDesktopScenarioPath(), clock);
    ASSERT_TRUE(load.desktop) << load.error.toStdString();
    VirtualMac& desktop = *load.desktop;

    // The application leaves its own windows out of what it captures.
    std::set<RenderWindowNumber> ownWindows;
    if (const auto self = desktop.control().selfApp()) {
        for (WindowId id : desktop.control().windowOrder()) {
            if (desktop.control().window(id)->pid == self->pid) {
                ownWindows.insert(id);
            }
        }
    }

    const std::vector<VirtualDisplay> displays = desktop.control().displaysInOrder();
    ASSERT_FALSE(displays.empty());
    std::size_t labelsChecked = 0;
    for (const VirtualDisplay& display : displays) {
        SCOPED_TRACE(display.id);
        const std::optional<DesktopRenderInput> input = RenderInputBuilder::build(desktop.model(), display.id);
        ASSERT_TRUE(input.has_value());
        const QImage image = DesktopRenderer().renderDisplay(*input, input->displayPixelSize(), ownWindows);
        ASSERT_EQ(image.size(), input->displayPixelSize());
        const auto words = recogniseWords(image);

        for (const VisibleLabel& label : VisibleLabelCollector(*input, ownWindows).collect()) {
            ++labelsChecked;
            EXPECT_TRUE(labelReadInArea(words, label.text, pixelArea(*input, label.frameInPoints)))
                << "label \"" << label.text.toStdString() << "\" not read; read: " << joinedWords(words).toStdString();
        }
        // What Diruzu's own windows show is nowhere in the picture.
        DesktopRenderInput ownOnly = *input;
        std::erase_if(ownOnly.windows,
                      [&](const RenderWindow& window) { return !ownWindows.contains(window.windowNumber); });
        ownOnly.menuBar.isVisible = false;
        for (const VisibleLabel& label : VisibleLabelCollector(ownOnly, {}).collect()) {
            EXPECT_FALSE(labelReadAnywhere(words, label.text))
                << "own label \"" << label.text.toStdString() << "\" was captured";
        }
    }
    // A default desktop with nothing legible would pass the loop vacuously.
    EXPECT_GE(labelsChecked, 5u);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
