// Sheets and long pages as a Mac shows them: a sheet holds what it shows,
// takes the keyboard and the clicks, and leaves the content beneath it
// untouchable until it goes; a scroll area without a content size is as long
// as what it holds, and the wheel brings its end into view.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

Point centreOf(const Rect& frame)
{
    return {frame.midX(), frame.midY()};
}

class VirtualDesktopSheet : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/vdesk-sheet.json")};
    AccessibilityService& ax() { return *world.services.accessibility; }

    // The frame the app reports for an element.
    Rect frameOf(const AXElement& element)
    {
        const auto frame = ax().copyAttributeValue(element, QStringLiteral("AXFrame"));
        EXPECT_TRUE(frame.ok());
        return frame.value.rect().value_or(Rect());
    }
    Rect frameOf(const char* scenarioId) { return frameOf(world.reference(scenarioId)); }

    std::int64_t pressCount(const char* scenarioId)
    {
        const VirtualElement element = world.element(scenarioId);
        const auto found = element.attributes.find(QStringLiteral("DZPressCount"));
        return found == element.attributes.end() ? 0 : found->second.integer().value_or(0);
    }

    void openSheet() { world.control().userClicks(centreOf(frameOf("save-as"))); }

    std::optional<const VirtualElement> focused()
    {
        return world.control().element(world.control().app(200)->focusedElement);
    }
};

TEST_F(VirtualDesktopSheet, HoldsEveryElementItShowsWhereHitTestsFindThem)
{
    openSheet();
    ASSERT_TRUE(world.control().elementById(QStringLiteral("export-sheet")));
    const Rect sheet = frameOf("export-sheet");
    const Rect window = world.window("report-window").boundsTopLeft;
    // Attached below the title bar, over the content.
    EXPECT_EQ(sheet.minY(), window.minY() + 28);
    EXPECT_NEAR(sheet.midX(), window.midX(), 0.5);

    // The Export button lies below the sheet's usual 160 points: the sheet
    // grew to hold it, and every element answers the hit test at its centre.
    const auto children = ax().copyAttributeValue(world.reference("export-sheet"), QStringLiteral("AXChildren"));
    const std::vector<AXElement> sheetElements = children.value.elements().value_or(std::vector<AXElement>{});
    ASSERT_EQ(sheetElements.size(), 6U);
    for (const AXElement& child : sheetElements) {
        const Rect frame = frameOf(child);
        EXPECT_TRUE(sheet.contains(frame)) << describePoint(frame.origin).toStdString();
        const auto hit = ax().copyElementAtPosition(ax().systemWideElement(), centreOf(frame));
        ASSERT_TRUE(hit.ok());
        EXPECT_EQ(hit.value.elementKey(), child.elementKey()) << describePoint(centreOf(frame)).toStdString();
    }
}

TEST_F(VirtualDesktopSheet, TakesTheKeyboardAndTheContentBeneathTakesNoClicks)
{
    openSheet();
    ASSERT_EQ(pressCount("save-as"), 1);
    // The sheet's field has the keyboard, its text selected.
    ASSERT_TRUE(focused());
    EXPECT_EQ(focused()->scenarioId, QStringLiteral("export-name"));
    world.control().userTypes(QStringLiteral("Résumé"));
    EXPECT_EQ(world.text("export-name"), QStringLiteral("Résumé"));

    // Clicks on the window's content beside the sheet press nothing and take
    // no focus; the title bar still moves the window.
    world.control().userClicks(centreOf(frameOf("save-as")));
    world.control().userClicks(Point{frameOf("report-text").minX() + 20, frameOf("report-text").maxY() - 20});
    EXPECT_EQ(pressCount("save-as"), 1);
    EXPECT_EQ(focused()->scenarioId, QStringLiteral("export-name"));
    EXPECT_EQ(world.control().windowOrder().front(), world.window("report-window").id);

    // Export runs its reaction; the sheet goes and the document has the
    // keyboard again.
    world.control().userClicks(centreOf(frameOf("export-button")));
    EXPECT_EQ(world.window("report-window").title, QStringLiteral("Quarterly report.pdf"));
    EXPECT_FALSE(world.control().elementById(QStringLiteral("export-sheet")));
    ASSERT_TRUE(focused());
    EXPECT_EQ(focused()->scenarioId, QStringLiteral("report-text"));
    world.control().userClicks(centreOf(frameOf("save-as")));
    EXPECT_EQ(pressCount("save-as"), 2) << "with the sheet gone the content takes clicks again";
}

TEST_F(VirtualDesktopSheet, ReturnAndEscapePressTheSheetsButtons)
{
    struct Case {
        std::uint16_t keyCode;
        const char* expectedTitle;
    };
    for (const Case& c : {Case{53, "Quarterly report"}, Case{36, "Quarterly report.pdf"}}) {
        openSheet();
        world.control().userPressesKey(c.keyCode);
        EXPECT_FALSE(world.control().elementById(QStringLiteral("export-sheet"))) << c.keyCode;
        EXPECT_EQ(world.window("report-window").title, QString::fromUtf8(c.expectedTitle)) << c.keyCode;
    }
}

// The default desktop's document windows carry a Mac window's own buttons;
// pressed, they do what a Mac's do.
TEST(VirtualDesktopWindowButtons, CloseAndMinimiseTheirWindow)
{
    struct Case {
        const char* subrole;
        bool expectsWindowGone;
        bool expectsMinimised;
    };
    for (const Case& c : {Case{"AXCloseButton", true, false}, Case{"AXMinimizeButton", false, true},
                          Case{"AXFullScreenButton", false, false}}) {
        LoadedDesktop world{QStringLiteral("resources/desktops/default.json")};
        AccessibilityService& ax = *world.services.accessibility;
        const VirtualWindow window = world.window("textedit-window");
        const auto children =
            ax.copyAttributeValue(world.control().reference(window.element), QStringLiteral("AXChildren"));
        std::optional<AXElement> button;
        for (const AXElement& child : children.value.elements().value_or(std::vector<AXElement>{})) {
            if (ax.copyAttributeValue(child, QStringLiteral("AXSubrole")).value.text()
                == QString::fromLatin1(c.subrole))
                button = child;
        }
        ASSERT_TRUE(button) << c.subrole;
        EXPECT_EQ(ax.performAction(*button, QStringLiteral("AXPress")), AXError::success) << c.subrole;
        const auto after = world.control().window(window.id);
        EXPECT_EQ(!after, c.expectsWindowGone) << c.subrole;
        EXPECT_EQ(after && after->isMinimized, c.expectsMinimised) << c.subrole;
    }
}

// Pages that give no content size: before, a page's content was taken to be
// its frame, so no wheel moved it and its end stayed out of reach.
struct LongPageCase {
    const char* name;
    const char* area;
    const char* last;
    int expectedSteps;
};

void PrintTo(const LongPageCase& c, std::ostream* out)
{
    *out << c.name;
}

class VirtualDesktopLongPage : public ::testing::TestWithParam<LongPageCase> {};

TEST_P(VirtualDesktopLongPage, TheWheelBringsItsEndIntoViewWithinAFewSteps)
{
    const LongPageCase& c = GetParam();
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/vdesk-long-page.json")};
    AccessibilityService& ax = *world.services.accessibility;
    const auto frameOf = [&ax](const AXElement& element) {
        return ax.copyAttributeValue(element, QStringLiteral("AXFrame")).value.rect().value_or(Rect());
    };
    const Rect area = frameOf(world.reference(c.area));
    const auto bar = ax.copyAttributeValue(world.reference(c.area), QStringLiteral("AXVerticalScrollBar"));
    ASSERT_TRUE(bar.ok() && bar.value.element()) << "a page longer than its frame has a scroll bar";
    const auto barValue = [&] {
        return ax.copyAttributeValue(*bar.value.element(), QStringLiteral("AXValue")).value.number().value_or(-1);
    };
    EXPECT_FALSE(area.contains(frameOf(world.reference(c.last))));

    // Wheel events as a scroll step of fifteen lines posts them: 600 points
    // in pieces of 120, each moving the content by its delta.
    int steps = 0;
    for (; steps < 10 && barValue() < 1.0; ++steps) {
        for (int piece = 0; piece < 5; ++piece)
            world.control().userScrolls(centreOf(area), -120);
    }
    EXPECT_EQ(steps, c.expectedSteps);
    EXPECT_DOUBLE_EQ(barValue(), 1.0);
    const Rect last = frameOf(world.reference(c.last));
    EXPECT_TRUE(area.contains(last)) << describePoint(last.origin).toStdString();
    const auto hit = ax.copyElementAtPosition(ax.systemWideElement(), centreOf(last));
    EXPECT_EQ(hit.value.elementKey(), world.element(c.last).key);

    // At the end, more wheel moves nothing.
    const Point end = world.element(c.area).scrollOffset;
    world.control().userScrolls(centreOf(area), -120);
    EXPECT_EQ(world.element(c.area).scrollOffset, end);
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualDesktopLongPage,
                         // The page: 3,020 points of content in 712 of frame, 2,308 to travel.
                         // The list: 1,164 in 364, 800 to travel.
                         ::testing::Values(LongPageCase{"browserPage", "article", "footer", 4},
                                           LongPageCase{"scrollArea", "outline-list", "outline-last", 2}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
