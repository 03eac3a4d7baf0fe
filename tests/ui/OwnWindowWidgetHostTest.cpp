// A widget shown as one of the application's own windows: its pixels reach
// the window when it repaints (once per turn however many changes), faded by
// the window's opacity, and the desktop user's clicks and keys reach the
// widgets under the pointer and in focus. Only what changed is drawn again:
// every pushed picture is still the whole widget as it is.

#include "ui/OwnWindowWidgetHost.h"

#include "UiTestDesktop.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace diruzu {
namespace {

// Records what the host asks of the desktop's own windows.
class HostRecordingOwnWindows final : public OwnWindows {
public:
    OwnWindowId addWindow(const OwnWindowDescription& description) override
    {
        descriptions[nextId] = description;
        return nextId++;
    }
    void setContent(OwnWindowId window, const QImage& pixels) override
    {
        ++pushes;
        content[window] = pixels;
    }
    void setFocusedTextField(OwnWindowId window, std::optional<Rect> frameInContent) override
    {
        caretFields[window] = frameInContent;
    }
    void removeWindow(OwnWindowId window) override { removed.push_back(window); }
    void orderFront(OwnWindowId window) override { visible[window] = true; }
    void orderAbove(OwnWindowId window, WindowId) override { visible[window] = true; }
    void orderOut(OwnWindowId window) override { visible[window] = false; }
    bool isVisible(OwnWindowId window) override { return visible[window]; }
    void setFrame(OwnWindowId window, const Rect& frameTopLeft) override
    {
        descriptions[window].frameTopLeft = frameTopLeft;
    }
    std::optional<Rect> frame(OwnWindowId window) override { return descriptions[window].frameTopLeft; }
    void setRestingFrame(OwnWindowId, std::optional<Rect>) override {}
    void setInputHandler(OwnWindowId, InputHandler) override {}
    void setCloseHandler(OwnWindowId, std::function<void()>) override {}
    void makeKeyWindow(OwnWindowId window) override { key = window; }
    void resignKeyWindow(OwnWindowId) override { key = 0; }
    bool isKeyWindow(OwnWindowId window) override { return key == window; }
    std::optional<OwnWindowId> keyWindow() override { return key ? std::optional<OwnWindowId>(key) : std::nullopt; }
    std::optional<OwnWindowAtPoint> windowTakingPointerAt(Point) override { return std::nullopt; }
    std::optional<OwnWindowAtPoint> windowTakingPointerAtRest(Point) override { return std::nullopt; }
    std::vector<Rect> partsTakingPointerAtRest() override { return {}; }

    OwnWindowId nextId = 1;
    OwnWindowId key = 0;
    int pushes = 0;
    std::map<OwnWindowId, OwnWindowDescription> descriptions;
    std::map<OwnWindowId, QImage> content;
    std::map<OwnWindowId, bool> visible;
    std::map<OwnWindowId, std::optional<Rect>> caretFields;
    std::vector<OwnWindowId> removed;
};

// A label, a field and a button, as a panel's content.
struct HostTestContent {
    HostTestContent()
    {
        auto* layout = new QVBoxLayout(&widget);
        label = new QLabel(QStringLiteral("Ready"));
        field = new QLineEdit;
        button = new QPushButton(QStringLiteral("Go"));
        layout->addWidget(label);
        layout->addWidget(field);
        layout->addWidget(button);
        widget.setStyleSheet(QStringLiteral("background: white"));
    }
    QWidget widget;
    QLabel* label = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
};

TEST(OwnWindowWidgetHostPixels, changesReachTheWindowOnceATurnAndTheOpacityFadesThem)
{
    HostRecordingOwnWindows windows;
    HostTestContent content;
    OwnWindowWidgetHost host(&windows, content.widget, {QStringLiteral("Panel"), 3, false});
    host.setFrame(Rect(100, 50, 200, 120));
    EXPECT_EQ(windows.pushes, 0) << "nothing is shown before the first orderFront";

    host.orderFront();
    ASSERT_EQ(windows.descriptions.size(), 1u);
    const OwnWindowId id = windows.descriptions.begin()->first;
    EXPECT_EQ(windows.descriptions[id].layer, 3);
    EXPECT_EQ(windows.descriptions[id].frameTopLeft, Rect(100, 50, 200, 120));
    EXPECT_TRUE(host.isVisible());
    diruzu::testing::pumpEvents();
    const QImage first = windows.content[id];
    ASSERT_FALSE(first.isNull());
    // Drawn at two pixels a point.
    EXPECT_EQ(first.size(), QSize(400, 240));

    // Three changes in one turn: one push, a turn later, showing the last.
    windows.pushes = 0;
    content.label->setText(QStringLiteral("Working"));
    content.label->setText(QStringLiteral("Working harder"));
    content.field->setText(QStringLiteral("typed"));
    EXPECT_EQ(windows.pushes, 0);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(windows.pushes, 1);
    EXPECT_NE(windows.content[id], first);

    // The label's middle, at two pixels a point: its background is opaque.
    const QPoint opaque = content.label->geometry().center() * 2;
    ASSERT_EQ(qAlpha(windows.content[id].pixel(opaque)), 255);
    host.setOpacity(0.5);
    diruzu::testing::pumpEvents();
    EXPECT_NEAR(qAlpha(windows.content[id].pixel(opaque)), 128, 2);
    EXPECT_EQ(host.opacity(), 0.5);

    // Hidden, it pushes nothing, however it changes.
    host.orderOut();
    windows.pushes = 0;
    content.label->setText(QStringLiteral("Later"));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(windows.pushes, 0);
    EXPECT_FALSE(host.isVisible());
}

// The widget drawn afresh, whole, as the host draws it.
QImage freshPicture(QWidget& widget)
{
    QImage picture(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    widget.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// The host's content with a long text to scroll, shown in a window.
struct HostChangesTest {
    HostChangesTest()
    {
        text = new QPlainTextEdit;
        QStringList lines;
        for (int line = 0; line < 200; ++line)
            lines << QStringLiteral("Line %1 of the log").arg(line);
        text->setPlainText(lines.join(QLatin1Char('\n')));
        content.widget.layout()->addWidget(text);
        // Clear around the controls, so that what is left of an earlier
        // picture shows; the text's own background is opaque.
        content.widget.setStyleSheet(QString());
        host.setFrame(Rect(100, 50, 220, 260));
    }
    // The last pushed picture is the widget as it is now.
    void expectPushedIsFresh(const char* after)
    {
        ASSERT_FALSE(windows.content.empty()) << after;
        const QImage pushed = windows.content.rbegin()->second;
        EXPECT_TRUE(pushed == freshPicture(content.widget)) << "after " << after;
    }

    HostRecordingOwnWindows windows;
    HostTestContent content;
    QPlainTextEdit* text = nullptr;
    OwnWindowWidgetHost host{&windows, content.widget, {QStringLiteral("Panel"), 3, false}};
};

TEST(OwnWindowWidgetHostPixels, everyPushAfterAChangeIsTheWholeWidgetDrawnAfresh)
{
    HostChangesTest test;
    test.host.makeKeyAndOrderFront();
    // The first pixels already show the window active, with its focus.
    test.expectPushedIsFresh("the first show");
    diruzu::testing::pumpEvents();
    test.expectPushedIsFresh("the show settled");

    const std::vector<std::pair<const char*, std::function<void(HostChangesTest&)>>> changes = {
        {"a label's text", [](HostChangesTest& t) { t.content.label->setText(QStringLiteral("Working")); }},
        // Twice: each of the two images the host draws into in turn.
        {"the same label again", [](HostChangesTest& t) { t.content.label->setText(QStringLiteral("Done")); }},
        {"typing in the field", [](HostChangesTest& t) { t.content.field->setText(QStringLiteral("typed")); }},
        {"a hidden button", [](HostChangesTest& t) { t.content.button->hide(); }},
        {"the button shown again", [](HostChangesTest& t) { t.content.button->show(); }},
        // Qt moves the pixels it has of a scrolled text: all of it changed.
        {"a scrolled text", [](HostChangesTest& t) { t.text->verticalScrollBar()->setValue(40); }},
        {"scrolled back a little", [](HostChangesTest& t) { t.text->verticalScrollBar()->setValue(37); }},
        {"a resized window", [](HostChangesTest& t) { t.host.setFrame(Rect(100, 50, 240, 280)); }},
        {"a disabled button", [](HostChangesTest& t) { t.content.button->setEnabled(false); }},
    };
    for (const auto& [name, change] : changes) {
        change(test);
        diruzu::testing::pumpEvents();
        test.expectPushedIsFresh(name);
    }

    // A change while hidden shows at once when the window comes back.
    test.host.orderOut();
    test.content.label->setText(QStringLiteral("Changed while hidden"));
    test.text->verticalScrollBar()->setValue(90);
    diruzu::testing::pumpEvents();
    test.host.orderFront();
    test.expectPushedIsFresh("showing again");
    diruzu::testing::pumpEvents();
    test.expectPushedIsFresh("showing again, settled");
}

// The desktop shows the pixels it is given and cannot tell a caret in them:
// the host names the field whose caret blinks, the focused text input of
// the active window, and nothing when there is none.
TEST(OwnWindowWidgetHostPixels, theDesktopIsToldWhichFieldsCaretBlinks)
{
    HostRecordingOwnWindows windows;
    HostTestContent content;
    OwnWindowWidgetHost host(&windows, content.widget, {QStringLiteral("Panel"), 3, false});
    host.setFrame(Rect(100, 50, 200, 120));
    content.field->setFocus();
    host.makeKeyAndOrderFront();
    diruzu::testing::pumpEvents();
    ASSERT_EQ(windows.descriptions.size(), 1u);
    const OwnWindowId id = windows.descriptions.begin()->first;
    const QPoint at = content.field->mapTo(&content.widget, QPoint());
    const Rect field(at.x(), at.y(), content.field->width(), content.field->height());
    EXPECT_EQ(windows.caretFields[id], std::optional(field));

    content.button->setFocus();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(windows.caretFields[id], std::nullopt) << "a button has no caret";

    content.field->setFocus();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(windows.caretFields[id], std::optional(field));
    // Another window became the active one: this one's caret stops.
    QApplication::setActiveWindow(nullptr);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(windows.caretFields[id], std::nullopt);
}

TEST(OwnWindowWidgetHostPixels, withoutADesktopTheWidgetStillShowsAndTakesTheKeyboard)
{
    HostTestContent content;
    {
        OwnWindowWidgetHost host(nullptr, content.widget, {});
        EXPECT_FALSE(host.isVisible());
        host.makeKeyAndOrderFront();
        EXPECT_TRUE(host.isVisible());
        EXPECT_TRUE(host.isKeyWindow());
        EXPECT_TRUE(content.widget.isVisible());
        host.orderOut();
        EXPECT_FALSE(host.isVisible());
        EXPECT_FALSE(host.isKeyWindow());
    }
    HostRecordingOwnWindows windows;
    {
        OwnWindowWidgetHost host(&windows, content.widget, {});
        host.orderFront();
    }
    EXPECT_EQ(windows.removed, std::vector<OwnWindowId>{1});
}

class OwnWindowWidgetHostInput : public ::testing::Test {
protected:
    OwnWindowWidgetHostInput() : mac(diruzu::testing::loadUiTestDesktop(diruzu::testing::kUiDefaultDesktop, clock))
    {
        host = std::make_unique<OwnWindowWidgetHost>(mac->services().ownWindows, content.widget,
                                                     OwnWindowWidgetHost::Options{QStringLiteral("Panel")});
        host->setFrame(Rect(400, 300, 240, 140));
    }
    // The centre of a child widget in global top-left points.
    Point centreOf(QWidget* child) const
    {
        const QPoint inWindow = child->mapTo(&content.widget, child->rect().center());
        return Point(400 + inWindow.x(), 300 + inWindow.y());
    }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> mac;
    HostTestContent content;
    std::unique_ptr<OwnWindowWidgetHost> host;
};

TEST_F(OwnWindowWidgetHostInput, theUsersClickPressesTheButtonAndTypedKeysReachTheFocusedField)
{
    host->makeKeyAndOrderFront();
    EXPECT_TRUE(host->isKeyWindow());
    diruzu::testing::pumpEvents();
    int clicks = 0;
    int returns = 0;
    QObject::connect(content.button, &QPushButton::clicked, content.button, [&clicks] { ++clicks; });
    QObject::connect(content.field, &QLineEdit::returnPressed, content.field, [&returns] { ++returns; });

    mac->control().userClicks(centreOf(content.button));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(clicks, 1);

    mac->control().userClicks(centreOf(content.field));
    mac->control().userTypes(QStringLiteral("New note"));
    mac->control().userPressesKey(36);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(content.field->text(), QStringLiteral("New note"));
    EXPECT_EQ(returns, 1);
    // Backspace removes one character.
    mac->control().userPressesKey(51);
    diruzu::testing::pumpEvents();
    EXPECT_EQ(content.field->text(), QStringLiteral("New not"));
}

TEST_F(OwnWindowWidgetHostInput, keysGoToTheFrontAppOnceTheWindowIsNoLongerKey)
{
    host->orderFront();
    diruzu::testing::pumpEvents();
    EXPECT_FALSE(host->isKeyWindow());
    content.field->setFocus();
    mac->control().userTypes(QStringLiteral("x"));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(content.field->text(), QString());

    host->makeKeyAndOrderFront();
    host->orderOut();
    EXPECT_FALSE(host->isKeyWindow());
    mac->control().userTypes(QStringLiteral("y"));
    mac->control().userClicks(centreOf(content.button));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(content.field->text(), QString());
}

}  // namespace
}  // namespace diruzu
