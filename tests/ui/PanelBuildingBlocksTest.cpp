// The panels' shared pieces: the appearance the widgets are drawn in, kept on
// the desktop's; the icon button's hover, press and press animation; and the
// pointing-hand overlay that leaves the clicks to its control.

#include "core/Clock.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/AppearancePalette.h"
#include "ui/PanelIconButtonStyle.h"
#include "ui/PanelPalette.h"
#include "ui/PointerCursorView.h"
#include "ui/WindowMaterialBackground.h"

#include "TaskTestSupport.h"
#include "UiTestDesktop.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using testing::advanceClock;
using testing::pumpUntil;

// The application's palette is process-wide: each case leaves it as found.
class AppearanceRestoringTest : public ::testing::Test {
protected:
    ~AppearanceRestoringTest() override { QApplication::setPalette(m_original); }

private:
    QPalette m_original = QApplication::palette();
};

TEST(AppearancePaletteTest, EachAppearanceIsReadBackFromItsPalette)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark, Appearance::highContrastDark}) {
        EXPECT_EQ(appearanceOfPalette(appearancePalette(appearance)), appearance) << static_cast<int>(appearance);
    }
}

TEST(AppearancePaletteTest, DisabledControlsHaveTheirOwnDimmedTextInEveryAppearance)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark, Appearance::highContrastDark}) {
        SCOPED_TRACE(static_cast<int>(appearance));
        const QPalette palette = appearancePalette(appearance);
        for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
            const QPalette::ColorRole background = role == QPalette::ButtonText ? QPalette::Button
                : role == QPalette::Text                                        ? QPalette::Base
                                                                                : QPalette::Window;
            const int enabled = palette.color(QPalette::Active, role).lightness();
            EXPECT_EQ(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
            // Between the enabled text and its background: dimmed, yet there.
            const int disabled = palette.color(QPalette::Disabled, role).lightness();
            const int behind = palette.color(QPalette::Disabled, background).lightness();
            EXPECT_GT(std::abs(disabled - enabled), 40) << role;
            EXPECT_GT(std::abs(disabled - behind), 25) << role;
            EXPECT_EQ(disabled > behind, enabled > palette.color(QPalette::Active, background).lightness()) << role;
        }
    }
}

class AppearanceFollowerTest : public AppearanceRestoringTest {
protected:
    AppearanceFollowerTest() : mac(testing::loadUiTestDesktop(testing::kUiDefaultDesktop, clock)) {}
    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
};

TEST_F(AppearanceFollowerTest, DynamicColoursSwitchLiveWithTheDesktopsAppearance)
{
    AppearanceFollower follower(mac->services().appearance);
    WindowMaterialBackground background(WindowMaterial::popover, 14);
    background.resize(80, 40);
    const auto accentGreenNow = [&] { return PanelPalette::accentGreen().resolved(appearanceOf(background)); };
    EXPECT_EQ(accentGreenNow(), QColor(0x2F, 0x8A, 0x63));
    const int lightMaterial = background.grab().toImage().pixelColor(40, 20).lightness();

    struct Step {
        Appearance appearance;
        QColor accentGreen;
    };
    for (const Step& step : {Step{Appearance::dark, QColor(0x8F, 0xD9, 0xB6)},
                             Step{Appearance::highContrastDark, QColor(0x8F, 0xD9, 0xB6)},
                             Step{Appearance::light, QColor(0x2F, 0x8A, 0x63)}}) {
        mac->control().setAppearance(step.appearance);
        // The system's notice reaches the application a turn later.
        ASSERT_TRUE(pumpUntil([&] { return follower.appearance() == step.appearance; }));
        EXPECT_EQ(appearanceOf(background), step.appearance);
        EXPECT_EQ(accentGreenNow(), step.accentGreen) << static_cast<int>(step.appearance);
        const int material = background.grab().toImage().pixelColor(40, 20).lightness();
        if (isDarkAppearance(step.appearance)) {
            EXPECT_LT(material, lightMaterial) << "the material repaints dark";
        } else {
            EXPECT_EQ(material, lightMaterial);
        }
    }
}

TEST_F(AppearanceFollowerTest, NoServiceKeepsTheApplicationLight)
{
    mac->control().setAppearance(Appearance::dark);
    const AppearanceFollower follower(nullptr);
    EXPECT_EQ(appearanceOfPalette(QApplication::palette()), Appearance::light);
}

class PanelIconButtonTest : public AppearanceRestoringTest {
protected:
    PanelIconButtonTest() { QApplication::setPalette(appearancePalette(Appearance::light)); }

    void send(QEvent::Type type)
    {
        const QPointF inside(13, 13);
        QMouseEvent event(type, inside, button->mapToGlobal(inside), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
    void hover(bool entering)
    {
        if (entering) {
            QEnterEvent enter(QPointF(13, 13), QPointF(13, 13), QPointF(13, 13));
            QApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }
    double scaleAfter(double seconds)
    {
        advanceClock(clock, std::chrono::microseconds(static_cast<long>(seconds * 1e6)));
        return button->presentedScale();
    }

    ManualClock clock;
    QWidget window;
    PanelIconButtonBody* button = PanelIconButtonStyle{}.makeBody(clock, QStringLiteral("Close"), {}, &window);
};

TEST_F(PanelIconButtonTest, HoverThenPressShowTheirFillsAndThePressShrinksAndReturnsEasingOut)
{
    EXPECT_EQ(button->size(), QSize(26, 26));
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(button->backgroundFill().alpha(), 0);

    hover(true);
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(button->backgroundFill(), PanelPalette::secondaryFill().light);

    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, &window, [&clicks] { ++clicks; });
    send(QEvent::MouseButtonPress);
    EXPECT_EQ(button->backgroundFill(), PanelPalette::systemFill().light) << "pressed wins over hovered";
    EXPECT_DOUBLE_EQ(button->presentedScale(), 1.0);
    EXPECT_DOUBLE_EQ(scaleAfter(PanelIconButtonBody::kPressAnimationSeconds), PanelIconButtonBody::kPressedScale);

    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button->backgroundFill(), PanelPalette::secondaryFill().light);
    // Ease-out: past the halfway size at half the time, full size at 0.15 s.
    const double halfway = scaleAfter(PanelIconButtonBody::kPressAnimationSeconds / 2);
    EXPECT_GT(halfway, (1.0 + PanelIconButtonBody::kPressedScale) / 2);
    EXPECT_LT(halfway, 1.0);
    EXPECT_DOUBLE_EQ(scaleAfter(PanelIconButtonBody::kPressAnimationSeconds / 2), 1.0);

    hover(false);
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(button->backgroundFill().alpha(), 0);
}

TEST_F(PanelIconButtonTest, TheFillsFollowTheAppearance)
{
    hover(true);
    window.setPalette(appearancePalette(Appearance::dark));
    EXPECT_EQ(button->backgroundFill(), PanelPalette::secondaryFill().dark);
}

TEST(PointerCursorViewTest, TheHandCoversExactlyTheControlWhichKeepsItsClicks)
{
    QWidget window;
    window.resize(200, 100);
    auto* control = new QPushButton(QStringLiteral("Open"), &window);
    control->setGeometry(20, 30, 80, 24);
    const auto* overlay = new PointerCursorView(control);
    // A hidden widget hears of its resizes only when shown.
    window.show();

    EXPECT_EQ(overlay->geometry(), control->rect());
    EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor) << "nothing outside the control";
    // Mouse delivery picks the deepest child under the point that takes the mouse.
    EXPECT_EQ(window.childAt(QPoint(60, 42)), control);
    EXPECT_EQ(window.childAt(QPoint(10, 10)), nullptr);

    control->resize(120, 30);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 120, 30)) << "kept to the control's size";
    EXPECT_EQ(window.childAt(QPoint(130, 50)), control);
}

}  // namespace
}  // namespace diruzu
