#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/MicrophonePermission.h"
#include "ui/PanelPalette.h"
#include "ui/WindowMaterialBackground.h"

#include "TaskTestSupport.h"
#include "UiTestDesktop.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;

struct HexColorCase {
    const char* text;
    QColor expected;
};

void PrintTo(const HexColorCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class PanelPaletteHexTest : public ::testing::TestWithParam<HexColorCase> {};

TEST_P(PanelPaletteHexTest, ReadsTheTextAsThePlatformScannerDoes)
{
    const HexColorCase& testCase = GetParam();
    const QColor color = PanelPalette::color(QString::fromUtf8(testCase.text));
    EXPECT_EQ(color, testCase.expected) << testCase.text << " gave " << color.name().toStdString();
    EXPECT_EQ(color.alpha(), 255);
    EXPECT_EQ(color.spec(), QColor::Rgb);
}

const QColor kPaletteCoral(240, 127, 115);

INSTANTIATE_TEST_SUITE_P(
    Texts, PanelPaletteHexTest,
    ::testing::Values(HexColorCase{"#F07F73", kPaletteCoral}, HexColorCase{"F07F73", kPaletteCoral},
                      HexColorCase{"  #F07F73\n", kPaletteCoral}, HexColorCase{"0xF07F73", kPaletteCoral},
                      HexColorCase{"0XF07F73", kPaletteCoral}, HexColorCase{"F0#7F73", kPaletteCoral},
                      HexColorCase{"##F07F73", kPaletteCoral}, HexColorCase{"f07f73", kPaletteCoral},
                      // No short form: three digits are the number 0xABC.
                      HexColorCase{"#abc", QColor(0x00, 0x0A, 0xBC)},
                      // Reading stops at the first character that is no hex digit
                      // ("coral" begins with the digit c).
                      HexColorCase{"F07F73zz", kPaletteCoral}, HexColorCase{"12G456", QColor(0, 0, 0x12)},
                      HexColorCase{"", QColor(0, 0, 0)}, HexColorCase{"   ", QColor(0, 0, 0)},
                      HexColorCase{"xyz", QColor(0, 0, 0)}, HexColorCase{"coral", QColor(0, 0, 0x0C)},
                      HexColorCase{"#", QColor(0, 0, 0)}, HexColorCase{"0x", QColor(0, 0, 0)},
                      // Of a longer number only the last six digits count…
                      HexColorCase{"12345678F07F73", kPaletteCoral}, HexColorCase{"FFFFFFFFFFF07F73", kPaletteCoral},
                      // …and past 16 digits the number overflows to all bits set: white
                      // (leading zeros add no value).
                      HexColorCase{"1FFFFFFFFFFF07F73", QColor(255, 255, 255)},
                      HexColorCase{"00000000000000000F07F73", kPaletteCoral}));

TEST(PanelPaletteColours, FixedColoursAreTheSameInEveryAppearance)
{
    struct FixedCase {
        const PaletteColor& color;
        QColor expected;
    };
    const FixedCase cases[] = {{PanelPalette::coral(), kPaletteCoral},
                               {PanelPalette::cream(), QColor(255, 246, 241)},
                               {PanelPalette::brick(), QColor(178, 74, 63)},
                               {PanelPalette::white(), QColor(255, 255, 255)}};
    for (const FixedCase& fixed : cases) {
        for (Appearance appearance : {Appearance::light, Appearance::dark, Appearance::highContrastDark}) {
            EXPECT_EQ(fixed.color.resolved(appearance), fixed.expected) << fixed.expected.name().toStdString();
        }
    }
}

TEST(PanelPaletteColours, DynamicColoursTakeTheDarkValueInBothDarkAppearances)
{
    struct DynamicCase {
        const PaletteColor& color;
        QColor light;
        QColor dark;
    };
    const DynamicCase cases[] = {
        {PanelPalette::accentGreen(), QColor(47, 138, 99), QColor(143, 217, 182)},
        {PanelPalette::accentAmber(), QColor(168, 110, 18), QColor(242, 198, 109)},
    };
    for (const DynamicCase& dynamic : cases) {
        EXPECT_EQ(dynamic.color.resolved(Appearance::light), dynamic.light);
        EXPECT_EQ(dynamic.color.resolved(Appearance::dark), dynamic.dark);
        EXPECT_EQ(dynamic.color.resolved(Appearance::highContrastDark), dynamic.dark);
    }
    // Labels are dark on light and light on dark.
    EXPECT_LT(PanelPalette::primaryText().resolved(Appearance::light).lightness(), 50);
    EXPECT_GT(PanelPalette::primaryText().resolved(Appearance::highContrastDark).lightness(), 200);
    EXPECT_EQ(&PanelPalette::accentGreen(), &PanelPalette::accentGreen()) << "made once and shared";
}

TEST(PanelPaletteMaterial, IsATranslucentRoundedFillThatRepaintsForTheAppearance)
{
    WindowMaterialBackground background(WindowMaterial::popover, 14);
    background.resize(80, 40);
    const QImage light = background.grab().toImage();
    // Inside: the translucent fill; the corner itself lies outside the rounding.
    const QColor middle = light.pixelColor(40, 20);
    EXPECT_GT(middle.alpha(), 0);
    EXPECT_LT(middle.alpha(), 255);
    EXPECT_EQ(light.pixelColor(0, 0).alpha(), 0);

    background.setAppearance(Appearance::dark);
    const QColor darkMiddle = background.grab().toImage().pixelColor(40, 20);
    EXPECT_LT(darkMiddle.lightness(), middle.lightness());
}

TEST(PanelPaletteMaterial, TextBehindThePanelDoesNotShowThrough)
{
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        WindowMaterialBackground background(WindowMaterial::popover, 14);
        background.setAppearance(appearance);
        background.resize(120, 40);
        const QImage fill = background.grab().toImage();
        // Black text on white behind the panel, the panel's fill over it.
        QImage behind(background.size(), QImage::Format_ARGB32);
        behind.fill(Qt::white);
        {
            QPainter painter(&behind);
            painter.fillRect(QRect(30, 14, 60, 12), Qt::black);
            painter.drawImage(0, 0, fill);
        }
        const QColor overWhite = behind.pixelColor(20, 20);
        const QColor overText = behind.pixelColor(60, 20);
        EXPECT_LE(std::abs(overWhite.lightness() - overText.lightness()), 6) << static_cast<int>(appearance);
    }
}

class MicrophonePermissionTest : public ::testing::Test {
protected:
    MicrophonePermissionTest() : mac(testing::loadUiTestDesktop(testing::kUiDefaultDesktop, clock)) {}
    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    TaskScope scope;
};

TEST_F(MicrophonePermissionTest, AsksOnlyWhileTheAnswerIsUnknownAndOpensThePrivacyPageOtherwise)
{
    const std::vector<QUrl> privacyPage{QUrl(kMicrophonePrivacySettingsAddress)};
    for (MicrophoneAuthorization status :
         {MicrophoneAuthorization::authorized, MicrophoneAuthorization::denied, MicrophoneAuthorization::restricted}) {
        mac->control().setMicrophoneAuthorization(status);
        const auto before = mac->control().openedURLs().size();
        requestMicrophonePermission(*mac->services().permissions, *mac->services().workspace, scope);
        const auto opened = mac->control().openedURLs();
        ASSERT_EQ(opened.size(), before + 1);
        EXPECT_EQ(opened.back(), privacyPage.front());
        EXPECT_EQ(mac->services().permissions->microphoneAuthorizationStatus(), status) << "status untouched";
    }

    mac->control().setMicrophoneAuthorization(MicrophoneAuthorization::notDetermined);
    mac->control().setMicrophoneRequestAnswer(false);
    const auto before = mac->control().openedURLs().size();
    requestMicrophonePermission(*mac->services().permissions, *mac->services().workspace, scope);
    testing::pumpEvents();
    clock.advance(1s);
    testing::pumpEvents();
    EXPECT_EQ(mac->control().openedURLs().size(), before) << "asking opens nothing";
    EXPECT_EQ(mac->services().permissions->microphoneAuthorizationStatus(), MicrophoneAuthorization::denied);
}

}  // namespace
}  // namespace diruzu
