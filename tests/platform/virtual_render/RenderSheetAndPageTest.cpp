// What a screenshot shows of a sheet and of a scrolled page: the sheet's own
// surface covers the content beneath it and carries its elements; a page
// drawn at its scroll offset shows the part the wheel brought into view.

#include "RenderTestSupport.h"

#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::labelReadInArea;
using testing::pixelArea;
using testing::RecognisedWord;
using testing::recogniseWords;

struct Rendered {
    DesktopRenderInput input;
    QImage image;
};

class RenderScenario {
public:
    explicit RenderScenario(const char* fixture)
    {
        auto load = loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/") + QString::fromLatin1(fixture), m_clock);
        if (!load.desktop)
            throw std::runtime_error(load.error.toStdString());
        m_desktop = std::move(load.desktop);
    }

    VirtualDesktopControl& control() { return m_desktop->control(); }
    VirtualElement element(const char* scenarioId) { return *control().elementById(QString::fromLatin1(scenarioId)); }
    Rendered render()
    {
        Rendered rendered;
        rendered.input = *RenderInputBuilder::build(m_desktop->model(), 1);
        rendered.image = DesktopRenderer().renderDisplay(rendered.input, rendered.input.displayPixelSize(), {});
        return rendered;
    }

private:
    ManualClock m_clock;
    std::unique_ptr<VirtualMac> m_desktop;
};

QRectF toQRectF(const Rect& rect)
{
    return {rect.minX(), rect.minY(), rect.width(), rect.height()};
}

TEST(RenderSheet, ItsSurfaceCoversTheContentAndCarriesItsElements)
{
    RenderScenario scenario("vdesk-sheet.json");
    const Rect saveAs = scenario.element("save-as").frameTopLeft;
    scenario.control().userClicks({saveAs.midX(), saveAs.midY()});
    const VirtualElement sheet = scenario.element("export-sheet");
    const Rendered shown = scenario.render();

    // Every pixel of the sheet away from its elements, its edges and its
    // rounded corners is the sheet's own colour: the document's text beneath
    // does not show through.
    std::vector<QRect> elementAreas;
    for (ElementKey child : sheet.children)
        elementAreas.push_back(pixelArea(shown.input, toQRectF(scenario.control().element(child)->frameTopLeft)));
    const QRect surface = pixelArea(shown.input, toQRectF(sheet.frameTopLeft)).adjusted(28, 8, -28, -28);
    const QRgb sheetColour = qRgb(0xF5, 0xF5, 0xF5);
    int otherPixels = 0;
    for (int y = surface.top(); y <= surface.bottom(); ++y) {
        for (int x = surface.left(); x <= surface.right(); ++x) {
            const bool onElement = std::any_of(elementAreas.begin(), elementAreas.end(),
                                               [x, y](const QRect& area) { return area.contains(x, y); });
            if (!onElement && (shown.image.pixel(x, y) & 0xFFFFFF) != (sheetColour & 0xFFFFFF))
                ++otherPixels;
        }
    }
    EXPECT_EQ(otherPixels, 0);

    // Its elements are drawn where they are, the button below the sheet's
    // usual height included.
    const std::vector<RecognisedWord> words = recogniseWords(shown.image);
    for (const char* id : {"export-button", "export-cancel"}) {
        const VirtualElement button = scenario.element(id);
        const QString title = textAttribute(button, QStringLiteral("AXTitle"));
        EXPECT_TRUE(labelReadInArea(words, title, pixelArea(shown.input, toQRectF(button.frameTopLeft))))
            << title.toStdString() << ": " << testing::joinedWords(words).toStdString();
    }
}

TEST(RenderPage, AScrolledPageShowsItsFooterInView)
{
    RenderScenario scenario("vdesk-long-page.json");
    const Rect area = scenario.element("article").frameTopLeft;
    for (int piece = 0; piece < 20; ++piece)
        scenario.control().userScrolls({area.midX(), area.midY()}, -120);
    const VirtualElement article = scenario.element("article");
    ASSERT_GT(article.scrollOffset.y, 0);
    const Rendered shown = scenario.render();
    const std::vector<RecognisedWord> words = recogniseWords(shown.image);
    const Rect footer =
        scenario.element("footer").frameTopLeft.offsetBy(-article.scrollOffset.x, -article.scrollOffset.y);
    ASSERT_TRUE(area.contains(footer));
    EXPECT_TRUE(labelReadInArea(words, QStringLiteral("End of the article"), pixelArea(shown.input, toQRectF(footer))))
        << testing::joinedWords(words).toStdString();
    // The paragraph scrolled away is not drawn over the page any more.
    EXPECT_FALSE(testing::labelReadAnywhere(words, QStringLiteral("starts")));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
