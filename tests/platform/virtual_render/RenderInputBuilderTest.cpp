// What the renderer is given for a display of the virtual desktop: the
// display's place, the windows back to front with what hides them, focus,
// and elements at their global frames.

#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

// A primary display and a second one above and to the right of it; an
// editor in front with a focused field, a mail app behind it, a hidden app
// and a minimised window.
constexpr char kScenario[] = R"({
  "displays": [
    {"id": 1, "frame": [0, 0, 1000, 700], "scale": 2},
    {"id": 2, "frame": [1000, 300, 800, 600], "scale": 1}
  ],
  "apps": [
    {"pid": 210, "name": "Mail", "bundleId": "com.example.mail",
     "windows": [
       {"id": "inbox", "title": "Inbox", "frame": [40, 60, 500, 400]},
       {"id": "draft", "title": "Draft", "frame": [60, 80, 300, 200], "minimized": true}
     ]},
    {"pid": 220, "name": "Music", "bundleId": "com.example.music", "hidden": true,
     "windows": [{"id": "player", "title": "Player", "frame": [100, 100, 300, 200]}]},
    {"pid": 230, "name": "Editor", "bundleId": "com.example.editor", "frontmost": true,
     "menus": [{"title": "File"}, {"title": "Edit"}],
     "windows": [
       {"id": "document", "title": "Document", "frame": [200, 150, 600, 400], "elements": [
         {"id": "name", "role": "AXTextField", "value": "Report", "frame": [20, 40, 200, 24], "focused": true},
         {"id": "wrap", "role": "AXCheckBox", "title": "Wrap", "value": 1, "frame": [20, 80, 120, 20]},
         {"id": "save", "role": "AXButton", "title": "Save", "enabled": false, "frame": [480, 350, 100, 28]},
         {"id": "pin", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "ab\ud83d\udd11cd",
          "frame": [20, 120, 200, 24]}
       ]},
       {"id": "elsewhere", "title": "Elsewhere", "frame": [1100, -100, 400, 300]}
     ]}
  ]
})";

class RenderInputBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_load = loadDesktopScenarioText(QByteArray(kScenario), QStringLiteral("builder scenario"), m_clock);
        ASSERT_TRUE(m_load.desktop) << m_load.error.toStdString();
    }

    VirtualMac& desktop() { return *m_load.desktop; }
    VirtualDesktopModel& model() { return m_load.desktop->model(); }
    DesktopServices services() { return m_load.desktop->services(); }

    static const RenderWindow* windowTitled(const DesktopRenderInput& input, const char* title)
    {
        for (const RenderWindow& window : input.windows) {
            if (window.title == QLatin1String(title)) {
                return &window;
            }
        }
        return nullptr;
    }

    ManualClock m_clock;
    DesktopScenarioLoad m_load;
};

TEST_F(RenderInputBuilderTest, PlacesEachDisplayInTopLeftGlobalPoints)
{
    for (DisplayId id : {DisplayId(1), DisplayId(2)}) {
        SCOPED_TRACE(id);
        const std::optional<DesktopRenderInput> input = RenderInputBuilder::build(model(), id);
        ASSERT_TRUE(input.has_value());
        const Rect bounds = *services().displays->displayBoundsTopLeft(id);
        EXPECT_EQ(input->displayTopLeftFrameInPoints(),
                  QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height));
        EXPECT_EQ(input->scaleFactor, *services().displays->displayScaleFactor(id));
    }
    EXPECT_EQ(RenderInputBuilder::build(model(), 2)->displayTopLeftFrameInPoints(), QRectF(1000, -200, 800, 600));
    EXPECT_FALSE(RenderInputBuilder::build(model(), 99).has_value());
}

TEST_F(RenderInputBuilderTest, ListsWindowsBackToFrontWithWhatHidesThem)
{
    const DesktopRenderInput input = *RenderInputBuilder::build(model(), 1);
    std::vector<RenderWindowNumber> expectedBackToFront = desktop().control().windowOrder();
    std::reverse(expectedBackToFront.begin(), expectedBackToFront.end());
    std::vector<RenderWindowNumber> backToFront;
    for (const RenderWindow& window : input.windows) {
        backToFront.push_back(window.windowNumber);
    }
    EXPECT_EQ(backToFront, expectedBackToFront);

    const struct {
        const char* title;
        bool onScreen;
        bool minimised;
        bool focused;
    } cases[] = {
        {"Inbox", true, false, false},   {"Draft", false, true, false},
        {"Player", false, false, false},  // its app is hidden
        {"Document", true, false, true}, {"Elsewhere", true, false, false},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.title);
        const RenderWindow* window = windowTitled(input, expected.title);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->isOnScreen && !window->isMinimised, expected.onScreen);
        EXPECT_EQ(window->isMinimised, expected.minimised);
        EXPECT_EQ(window->isFocused, expected.focused);
    }
    EXPECT_EQ(input.menuBar.applicationName, QStringLiteral("Editor"));
    ASSERT_EQ(input.menuBar.menus.size(), 2u);
    EXPECT_EQ(input.menuBar.menus[0].title, QStringLiteral("File"));
    EXPECT_EQ(input.menuBar.menus[1].title, QStringLiteral("Edit"));
}

TEST_F(RenderInputBuilderTest, CarriesElementStateAtGlobalFrames)
{
    const DesktopRenderInput input = *RenderInputBuilder::build(model(), 1);
    const RenderWindow* document = windowTitled(input, "Document");
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->elements.size(), 4u);

    const RenderElement& name = document->elements[0];
    EXPECT_EQ(name.role, QStringLiteral("AXTextField"));
    EXPECT_EQ(name.frameInPoints, QRectF(220, 190, 200, 24));
    EXPECT_EQ(name.value, QStringLiteral("Report"));
    EXPECT_TRUE(name.isFocused);
    ASSERT_TRUE(name.selectedTextRange.has_value());
    const AXTextRange modelRange = desktop().control().elementById(QStringLiteral("name"))->selectedRange;
    EXPECT_EQ(name.selectedTextRange->location, modelRange.location);
    EXPECT_EQ(name.selectedTextRange->length, modelRange.length);

    const RenderElement& wrap = document->elements[1];
    EXPECT_EQ(wrap.checkState, RenderCheckState::on);
    EXPECT_FALSE(wrap.isFocused);

    const RenderElement& save = document->elements[2];
    EXPECT_EQ(save.title, QStringLiteral("Save"));
    EXPECT_FALSE(save.isEnabled);
}

// A secure field's text stays in the model: the renderer gets one bullet per
// character, and the selection counted in those bullets.
TEST_F(RenderInputBuilderTest, HidesSecureTextAndCountsItsSelectionInBullets)
{
    const auto pin = desktop().control().elementById(QStringLiteral("pin"));
    ASSERT_NE(pin, std::nullopt);
    desktop().control().setFocusedElement(230, pin->key);
    // From after "ab" to after the key emoji (a surrogate pair).
    desktop().control().updateElement(pin->key, [](VirtualElement& field) { field.selectedRange = {2, 2}; });

    const DesktopRenderInput input = *RenderInputBuilder::build(model(), 1);
    const RenderWindow* document = windowTitled(input, "Document");
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->elements.size(), 4u);
    const RenderElement& rendered = document->elements[3];
    EXPECT_EQ(rendered.value, QString(5, QChar(0x2022)));
    ASSERT_TRUE(rendered.selectedTextRange.has_value());
    EXPECT_EQ(rendered.selectedTextRange->location, 2);
    EXPECT_EQ(rendered.selectedTextRange->length, 1);
}

// A screenshot through the capture service draws what the builder gives,
// for each display, with the excluded windows left out the same way.
TEST_F(RenderInputBuilderTest, ScreenshotsDrawWhatTheBuilderGives)
{
    const WindowId document = desktop().control().windowOrder().front();
    for (DisplayId id : {DisplayId(1), DisplayId(2)}) {
        SCOPED_TRACE(id);
        const DesktopRenderInput input = *RenderInputBuilder::build(model(), id);
        const QSize size = input.displayPixelSize() / 2;
        const QImage expected = DesktopRenderer().renderDisplay(input, size, {document});
        const QImage captured =
            diruzu::testing::runTask(services().screenCapturer->captureDisplay(id, size, {document}, {}));
        EXPECT_EQ(captured.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_THROW(diruzu::testing::runTask(services().screenCapturer->captureDisplay(99, QSize(10, 10), {}, {})),
                 ScreenCaptureError);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
