// Fingerprints of an application's accessible state and their comparison.

#include "PerceptionDesktop.h"

#include "perception/AccessibilityStateSnapshot.h"

#include <limits>

namespace diruzu::testing {
namespace {

class SnapshotTest : public PerceptionDesktop {
public:
    SnapshotTest()
    {
        pid = addApp(QStringLiteral("TextEdit"), QStringLiteral("com.apple.TextEdit"));
        window = addWindow(pid, Rect(100, 100, 800, 600), QStringLiteral("Report"));
        field = addElement(windowElement(window), QStringLiteral("AXTextField"), QStringLiteral("Search"),
                           Rect(120, 160, 700, 24));
        desktop.setElementValue(field, QStringLiteral("hello"));
        desktop.setFocusedElement(pid, field);
        button =
            addElement(windowElement(window), QStringLiteral("AXButton"), QStringLiteral("OK"), Rect(700, 600, 80, 24));
    }

    std::optional<AccessibilityStateSnapshot> capture(ProcessId processIdentifier = 0)
    {
        return AccessibilityStateSnapshot::capture(counting, clock, processIdentifier ? processIdentifier : pid);
    }

    ProcessId pid = 0;
    WindowId window = 0;
    vd::ElementKey field = 0;
    vd::ElementKey button = 0;
};

TEST_F(SnapshotTest, GoldenSignatures)
{
    const auto snapshot = capture();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->processIdentifier, pid);
    EXPECT_EQ(snapshot->focusSignature,
              QStringLiteral("windows=1\n"
                             "focus=AXTextField||Search||hello\n"
                             "selection=5+0\n"
                             "at=120,160,700x24\n"
                             "window=AXWindow|AXStandardWindow|Report||@100,100,800x600"));
    EXPECT_EQ(snapshot->contentSignature,
              QStringLiteral("AXWindow|Report|\n"
                             "AXTextField|Search|hello\n"
                             "AXButton|OK|"));
    EXPECT_TRUE(snapshot->wasAllContentSampled);
    // The application element answers within its own 0.15 s.
    EXPECT_EQ(counting.callsOf(QStringLiteral("setMessagingTimeout")).front().attribute, QStringLiteral("0.15"));
}

TEST_F(SnapshotTest, ValuesAreCutToTheirLimitsAndKeepTheirLength)
{
    desktop.setElementValue(field, QString(401, u'a'));
    setAttribute(windowElement(window), QStringLiteral("AXValue"), QStringLiteral("twelve chars"));
    const auto snapshot = capture();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->focusSignature.contains(QStringLiteral("focus=AXTextField||Search||") + QString(400, u'a')
                                                  + QStringLiteral("#401\n")));
    EXPECT_TRUE(snapshot->focusSignature.contains(QStringLiteral("window=AXWindow|AXStandardWindow|Report||#12@")));
    EXPECT_TRUE(snapshot->contentSignature.contains(QStringLiteral("AXTextField|Search|") + QString(80, u'a')
                                                    + QStringLiteral("#401")));
}

TEST_F(SnapshotTest, AFocusedElementWithoutARangeHasAnEmptySelection)
{
    desktop.setFocusedElement(pid, button);
    const auto snapshot = capture();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->focusSignature.contains(QStringLiteral("\nselection=\nat=700,600,80x24\n")));
}

TEST_F(SnapshotTest, ANonFiniteFrameIsLeftOutOfItsLine)
{
    desktop.updateElement(field, [](vd::VirtualElement& element) {
        element.frameTopLeft = Rect(std::numeric_limits<double>::quiet_NaN(), 160, 700, 24);
    });
    const auto snapshot = capture();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->focusSignature.contains(QStringLiteral("\nat=\n")));
    desktop.updateElement(field, [](vd::VirtualElement& element) { element.frameTopLeft = Rect(120, 160, 1e19, 24); });
    EXPECT_TRUE(capture()->focusSignature.contains(QStringLiteral("\nat=\n"))) << "beyond the integer range";
}

TEST_F(SnapshotTest, NoSnapshotWithoutAProcessOrPermissionOrWindows)
{
    EXPECT_FALSE(AccessibilityStateSnapshot::capture(counting, clock, 0));
    EXPECT_FALSE(AccessibilityStateSnapshot::capture(counting, clock, -1));
    EXPECT_TRUE(counting.calls.empty());
    desktop.setAttributeError(appElement(pid), QStringLiteral("AXWindows"), AXError::cannotComplete);
    EXPECT_FALSE(capture());
    desktop.setAttributeError(appElement(pid), QStringLiteral("AXWindows"), std::nullopt);
    desktop.setAccessibilityTrusted(false);
    EXPECT_FALSE(capture());
}

TEST_F(SnapshotTest, WithoutAFocusedWindowTheContentIsEmptyAndWhole)
{
    desktop.closeWindow(window);
    const auto before = capture();
    const auto after = capture();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->focusSignature, QStringLiteral("windows=0"));
    EXPECT_TRUE(before->contentSignature.isEmpty());
    EXPECT_TRUE(before->wasAllContentSampled);
    EXPECT_EQ(AccessibilityStateSnapshot::didChange(before, after), false);
}

TEST_F(SnapshotTest, ALargeTreeIsSampledToSixHundredLines)
{
    for (int i = 0; i < 700; ++i) {
        addElement(windowElement(window), QStringLiteral("AXStaticText"), QStringLiteral("Row %1").arg(i),
                   Rect(120, 200, 200, 20));
    }
    const auto before = capture();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->contentSignature.count(u'\n') + 1, 600);
    EXPECT_FALSE(before->wasAllContentSampled);
    EXPECT_EQ(AccessibilityStateSnapshot::didChange(before, capture()), std::nullopt);

    desktop.setElementValue(button, QStringLiteral("pressed"));
    EXPECT_EQ(AccessibilityStateSnapshot::didChange(before, capture()), true) << "a sampled line changed";
}

TEST_F(SnapshotTest, TheSampleStopsBelowDepthFourteenAndAfterItsTime)
{
    // The window is depth 0: a chain of 14 groups reaches depth 14.
    addGroupChain(windowElement(window), 14, Rect(120, 200, 200, 20));
    EXPECT_TRUE(capture()->wasAllContentSampled);
    addGroupChain(windowElement(window), 15, Rect(120, 200, 200, 20));
    EXPECT_FALSE(capture()->wasAllContentSampled);

    desktop.setResponseDelay(pid, 0.1);
    // 0.1 s per answer: within the application element's own 0.15 s and the
    // 0.4 s system-wide timeout that the window and its children answer
    // under. The 0.3 s sample ends after three elements.
    const auto slow = capture();
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->wasAllContentSampled);
    EXPECT_EQ(slow->contentSignature.count(u'\n') + 1, 3);
}

TEST_F(SnapshotTest, MovingTheFocusIsAChangeHoweverTheSamplesEnded)
{
    for (int i = 0; i < 700; ++i) {
        addElement(windowElement(window), QStringLiteral("AXStaticText"), QString(), Rect(120, 200, 200, 20));
    }
    const auto before = capture();
    desktop.setFocusedElement(pid, button);
    EXPECT_EQ(AccessibilityStateSnapshot::didChange(before, capture()), true);
}

struct ChangeCase {
    const char* name;
    std::optional<AccessibilityStateSnapshot> before;
    std::optional<AccessibilityStateSnapshot> after;
    std::optional<bool> changed;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

AccessibilityStateSnapshot snapshotOf(ProcessId pid, const char* focus, const char* content, bool whole = true)
{
    return {pid, QString::fromLatin1(focus), QString::fromLatin1(content), whole};
}

class ChangeCases : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeCases, DidChange)
{
    EXPECT_EQ(AccessibilityStateSnapshot::didChange(GetParam().before, GetParam().after), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ChangeCases,
    ::testing::Values(
        ChangeCase{"BeforeMissing", std::nullopt, snapshotOf(7, "f", "c"), std::nullopt},
        ChangeCase{"AfterMissing", snapshotOf(7, "f", "c"), std::nullopt, std::nullopt},
        ChangeCase{"OtherProcess", snapshotOf(7, "f", "c"), snapshotOf(8, "f", "c"), std::nullopt},
        ChangeCase{"OtherProcessAndOtherFocus", snapshotOf(7, "f", "c"), snapshotOf(8, "g", "c"), std::nullopt},
        ChangeCase{"FocusDiffers", snapshotOf(7, "f", "c", false), snapshotOf(7, "g", "c", false), true},
        ChangeCase{"ContentDiffers", snapshotOf(7, "f", "c"), snapshotOf(7, "f", "d", false), true},
        ChangeCase{"EqualAndWhole", snapshotOf(7, "f", "c"), snapshotOf(7, "f", "c"), false},
        ChangeCase{"EqualButOneCut", snapshotOf(7, "f", "c"), snapshotOf(7, "f", "c", false), std::nullopt}),
    CaseName());

}  // namespace
}  // namespace diruzu::testing
