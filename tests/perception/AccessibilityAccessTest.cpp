// Which application's tree is read, the switch to web accessibility, the
// order of top-level children, batched reads, the AppKit conversion and the
// web area.

#include "PerceptionDesktop.h"

#include <cmath>
#include <functional>
#include <limits>

namespace diruzu::testing {
namespace {

const QDateTime kLaunch = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

class TargetApplicationTest : public PerceptionDesktop {
public:
    TargetApplicationTest()
    {
        notesPid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"), kLaunch.addSecs(-300));
        mailPid = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"), kLaunch.addSecs(-100));
        scratchPid = addApp(QStringLiteral("Scratch"), std::nullopt, kLaunch.addSecs(-200));
        desktop.setFrontmostApp(mailPid);
    }

    ProcessId notesPid = 0;
    ProcessId mailPid = 0;
    ProcessId scratchPid = 0;
};

struct TargetCase {
    const char* name;
    std::optional<QString> hint;
    // Arranges the desktop beyond the three apps (Mail in front).
    std::function<void(TargetApplicationTest&)> arrange;
    // The app whose element is answered (by name), and the identifier given.
    const char* expectedApp;
    std::optional<QString> expectedBundleIdentifier;
    QStringList expectedLines;
};

void PrintTo(const TargetCase& c, std::ostream* out)
{
    *out << c.name;
}

void rememberNotes(TargetApplicationTest& test)
{
    test.lastExternalApplication = test.running(test.notesPid);
}

class TargetApplicationCases : public TargetApplicationTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetApplicationCases, ChoosesTheFirstSourceThatAnswers)
{
    const TargetCase& testCase = GetParam();
    if (testCase.arrange) {
        testCase.arrange(*this);
    }
    const auto target = resolver->targetApplication(testCase.hint);
    ASSERT_FALSE(target.applicationElement.isNull());
    EXPECT_EQ(desktop.app(target.applicationElement.pid())->name, QString::fromLatin1(testCase.expectedApp));
    EXPECT_EQ(target.applicationElement.elementKey(), appElement(target.applicationElement.pid()));
    EXPECT_EQ(target.bundleIdentifier, testCase.expectedBundleIdentifier);
    EXPECT_EQ(console.lines(), testCase.expectedLines);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TargetApplicationCases,
    ::testing::Values(
        TargetCase{
            "HintNamesARunningApp", QStringLiteral("notes"), nullptr, "Notes", QStringLiteral("com.apple.Notes"), {}},
        TargetCase{"HintOfAnAppWithoutBundleIdentifierGivesItsName",
                   QStringLiteral("Scratch"),
                   rememberNotes,
                   "Scratch",
                   QStringLiteral("Scratch"),
                   {}},
        TargetCase{"UnknownInAnyCaseGoesToTheRememberedApp",
                   QStringLiteral("UnKnown"),
                   rememberNotes,
                   "Notes",
                   QStringLiteral("com.apple.Notes"),
                   {}},
        TargetCase{"EmptyHintGoesToTheRememberedApp",
                   QString(),
                   rememberNotes,
                   "Notes",
                   QStringLiteral("com.apple.Notes"),
                   {}},
        TargetCase{"UnmatchedHintIsLoggedThenTheRememberedApp",
                   QStringLiteral("Photoshop"),
                   rememberNotes,
                   "Notes",
                   QStringLiteral("com.apple.Notes"),
                   {QStringLiteral("[AX] no running app matches hint \"Photoshop\" — falling back to snapshot")}},
        TargetCase{"RememberedAppThatQuitIsPassedOver",
                   std::nullopt,
                   [](TargetApplicationTest& test) {
                       rememberNotes(test);
                       test.mac.services().workspace->forceTerminate(test.notesPid);
                   },
                   "Mail",
                   QStringLiteral("com.apple.mail"),
                   {}},
        TargetCase{"RememberedOwnAppIsPassedOver",
                   std::nullopt,
                   [](TargetApplicationTest& test) { test.lastExternalApplication = test.running(test.selfPid); },
                   "Mail",
                   QStringLiteral("com.apple.mail"),
                   {}},
        TargetCase{"OwnPanelInFrontFallsToTheNewestRegularApp",
                   std::nullopt,
                   [](TargetApplicationTest& test) { test.desktop.setFrontmostApp(test.selfPid); },
                   "Mail",
                   QStringLiteral("com.apple.mail"),
                   {QStringLiteral("[AX] focused app is our own menu bar — falling through"),
                    QStringLiteral("[AX] falling back to most recent real app: com.apple.mail")}},
        TargetCase{"EqualLaunchDatesKeepTheWorkspaceOrder",
                   std::nullopt,
                   [](TargetApplicationTest& test) {
                       test.desktop.updateApp(test.mailPid, [](vd::VirtualApp& app) { app.launchDate = kLaunch; });
                       test.desktop.updateApp(test.scratchPid, [](vd::VirtualApp& app) { app.launchDate = kLaunch; });
                       test.desktop.setFrontmostApp(test.selfPid);
                   },
                   "Mail",
                   QStringLiteral("com.apple.mail"),
                   {QStringLiteral("[AX] focused app is our own menu bar — falling through"),
                    QStringLiteral("[AX] falling back to most recent real app: com.apple.mail")}},
        TargetCase{"NewestAppWithoutBundleIdentifierIsLoggedAsQuestionMark",
                   std::nullopt,
                   [](TargetApplicationTest& test) {
                       test.desktop.updateApp(test.scratchPid, [](vd::VirtualApp& app) { app.launchDate = kLaunch; });
                       test.desktop.setFrontmostApp(test.selfPid);
                   },
                   "Scratch",
                   std::nullopt,
                   {QStringLiteral("[AX] focused app is our own menu bar — falling through"),
                    QStringLiteral("[AX] falling back to most recent real app: ?")}}),
    CaseName());

TEST_F(TargetApplicationTest, NothingButItselfRunningGivesNoApplication)
{
    for (ProcessId pid : {notesPid, mailPid, scratchPid}) {
        mac.services().workspace->forceTerminate(pid);
    }
    desktop.setFrontmostApp(selfPid);
    const auto target = resolver->targetApplication(std::nullopt);
    EXPECT_TRUE(target.applicationElement.isNull());
    EXPECT_FALSE(target.bundleIdentifier.has_value());
}

// --- web accessibility --------------------------------------------------------------

class WebAccessibilityTest : public PerceptionDesktop {
protected:
    std::size_t switchWrites() const
    {
        return counting.count(QStringLiteral("setAttributeValue"), QStringLiteral("AXEnhancedUserInterface"));
    }
};

TEST_F(WebAccessibilityTest, ChromeIsAskedOncePerProcessAndSafariNever)
{
    const ProcessId chrome = addApp(QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome"));
    const ProcessId safari = addApp(QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"));
    resolver->enableWebAccessibility(running(chrome));
    resolver->enableWebAccessibility(running(chrome));
    resolver->enableWebAccessibility(running(safari));

    EXPECT_EQ(switchWrites(), 1u);
    EXPECT_TRUE(desktop.app(chrome)->enhancedUserInterface);
    EXPECT_FALSE(desktop.app(safari)->enhancedUserInterface);
    // The write runs under its own 0.4 s on the application element.
    ASSERT_EQ(counting.count(QStringLiteral("setMessagingTimeout")), 1u);
    EXPECT_EQ(counting.callsOf(QStringLiteral("setMessagingTimeout")).front().attribute, QStringLiteral("0.4"));
    EXPECT_EQ(
        console.lines(),
        QStringList{QStringLiteral("[AX] enabled web accessibility (AXEnhancedUserInterface) for com.google.Chrome")});
}

TEST_F(WebAccessibilityTest, ARefusalIsLoggedWithItsCodeAndNotAskedAgain)
{
    vd::VirtualApp brave;
    brave.name = QStringLiteral("Brave Browser");
    brave.bundleIdentifier = QStringLiteral("com.brave.Browser");
    brave.enhancedUserInterfaceResult = AXError::cannotComplete;
    const ProcessId pid = desktop.addApp(brave);
    resolver->enableWebAccessibility(running(pid));
    resolver->enableWebAccessibility(running(pid));

    EXPECT_EQ(switchWrites(), 1u);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[AX] com.brave.Browser refused AXEnhancedUserInterface "
                                         "(-25204); relying on web area search")});
}

TEST_F(WebAccessibilityTest, OnlyTheHintPathSwitches)
{
    const ProcessId chrome = addApp(QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome"));
    // Remembered, focused and frontmost: none of these paths switches.
    lastExternalApplication = running(chrome);
    EXPECT_EQ(resolver->targetApplication(std::nullopt).bundleIdentifier, QStringLiteral("com.google.Chrome"));
    lastExternalApplication.reset();
    desktop.setFrontmostApp(chrome);
    EXPECT_EQ(resolver->targetApplication(QStringLiteral("unknown")).bundleIdentifier,
              QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(switchWrites(), 0u);

    EXPECT_EQ(resolver->targetApplication(QStringLiteral("Chrome")).bundleIdentifier,
              QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(switchWrites(), 1u);
}

// --- top-level children ---------------------------------------------------------------

class AppChildrenTest : public PerceptionDesktop {
protected:
    AppChildrenTest() { pid = addApp(QStringLiteral("Pages"), QStringLiteral("com.apple.iWork.Pages")); }

    std::vector<vd::ElementKey> ordered()
    {
        std::vector<vd::ElementKey> keys;
        for (const AXElement& element : resolver->orderedAppChildren(desktop.reference(appElement(pid)))) {
            keys.push_back(element.elementKey());
        }
        return keys;
    }

    ProcessId pid = 0;
};

TEST_F(AppChildrenTest, DialogsFirstThenTheFocusedWindowThenTheRest)
{
    // Windows are listed front first: added last, listed first.
    const WindowId dialog = addWindow(pid, Rect(300, 300, 300, 200), QStringLiteral("Export"));
    setAttribute(windowElement(dialog), QStringLiteral("AXSubrole"), QStringLiteral("AXDialog"));
    const WindowId second = addWindow(pid, Rect(100, 100, 600, 400), QStringLiteral("Second"));
    const WindowId first = addWindow(pid, Rect(50, 50, 600, 400), QStringLiteral("First"));
    mac.services().accessibility->setAttributeValue(desktop.reference(windowElement(second)), QStringLiteral("AXMain"),
                                                    true);
    ASSERT_EQ(desktop.element(appElement(pid))->children.front(), windowElement(first));

    EXPECT_EQ(ordered(),
              (std::vector<vd::ElementKey>{windowElement(dialog), windowElement(second), windowElement(first),
                                           menuBarElement(pid)}));
}

TEST_F(AppChildrenTest, AnOverlayAmongAWindowsFirstTwelveChildrenPromotesIt)
{
    for (const int position : {12, 13}) {
        SCOPED_TRACE(position);
        const WindowId plain = addWindow(pid, Rect(50, 50, 600, 400), QStringLiteral("Plain"));
        const WindowId holder = addWindow(pid, Rect(100, 100, 600, 400), QStringLiteral("Holder"));
        mac.services().accessibility->setAttributeValue(desktop.reference(windowElement(plain)),
                                                        QStringLiteral("AXMain"), true);
        for (int child = 1; child <= position; ++child) {
            addElement(windowElement(holder), child == position ? QStringLiteral("AXSheet") : QStringLiteral("AXGroup"),
                       {}, Rect(110, 110, 20, 20));
        }
        const auto keys = ordered();
        const bool promoted = keys.front() == windowElement(holder);
        EXPECT_EQ(promoted, position == 12);
        desktop.closeWindow(plain);
        desktop.closeWindow(holder);
    }
}

TEST_F(AppChildrenTest, UnreadableChildrenGiveTheApplicationItself)
{
    addWindow(pid, Rect(50, 50, 600, 400));
    desktop.setAttributeError(appElement(pid), QStringLiteral("AXChildren"), AXError::cannotComplete);
    EXPECT_EQ(ordered(), std::vector<vd::ElementKey>{appElement(pid)});
}

// --- batched reads --------------------------------------------------------------------

struct BatchedCase {
    const char* name;
    std::function<void(vd::VirtualElement&)> arrange;
    std::function<void(const AccessibilityTreeResolver::BatchedNodeAttributes&)> check;
};

void PrintTo(const BatchedCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchedAttributesCases : public PerceptionDesktop, public ::testing::WithParamInterface<BatchedCase> {};

TEST_P(BatchedAttributesCases, OneRequestFillsEveryField)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(pid, Rect(0, 30, 800, 600));
    const vd::ElementKey key = addElement(windowElement(window), QStringLiteral("AXCheckBox"),
                                          QStringLiteral("Remember me"), Rect(10, 40, 120, 20));
    desktop.updateElement(key, [](vd::VirtualElement& element) { GetParam().arrange(element); });
    counting.calls.clear();

    const auto attributes = resolver->batchedAttributes(desktop.reference(key));
    ASSERT_TRUE(attributes.has_value());
    GetParam().check(*attributes);
    ASSERT_EQ(counting.calls.size(), 1u);
    EXPECT_EQ(
        counting.calls.front().attribute,
        QStringLiteral("AXRole,AXTitle,AXDescription,AXValue,AXHelp,AXPosition,AXSize,AXPlaceholderValue,AXEnabled"));
}

using Attributes = AccessibilityTreeResolver::BatchedNodeAttributes;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Slots, BatchedAttributesCases,
    ::testing::Values(
        BatchedCase{"CheckboxStateIsANumber",
                    [](vd::VirtualElement& e) { e.attributes[QStringLiteral("AXValue")] = std::int64_t(1); },
                    [](const Attributes& a) {
                        EXPECT_EQ(a.role, QStringLiteral("AXCheckBox"));
                        EXPECT_EQ(a.title, QStringLiteral("Remember me"));
                        EXPECT_TRUE(a.value.isEmpty());
                        EXPECT_EQ(a.numericValue, 1.0);
                        EXPECT_EQ(a.frame, Rect(10, 40, 120, 20));
                    }},
        BatchedCase{"BooleanValueReadsAsANumber",
                    [](vd::VirtualElement& e) { e.attributes[QStringLiteral("AXValue")] = false; },
                    [](const Attributes& a) {
                        EXPECT_TRUE(a.value.isEmpty());
                        EXPECT_EQ(a.numericValue, 0.0);
                    }},
        BatchedCase{"TextValueHasNoNumber",
                    [](vd::VirtualElement& e) {
                        e.attributes[QStringLiteral("AXValue")] = QStringLiteral("hello");
                        e.attributes[QStringLiteral("AXHelp")] = QStringLiteral("Keeps you signed in");
                        e.attributes[QStringLiteral("AXPlaceholderValue")] = QStringLiteral("Name");
                        e.attributes[QStringLiteral("AXDescription")] = QStringLiteral("remember");
                    },
                    [](const Attributes& a) {
                        EXPECT_EQ(a.value, QStringLiteral("hello"));
                        EXPECT_FALSE(a.numericValue.has_value());
                        EXPECT_EQ(a.help, QStringLiteral("Keeps you signed in"));
                        EXPECT_EQ(a.placeholder, QStringLiteral("Name"));
                        EXPECT_EQ(a.description, QStringLiteral("remember"));
                    }},
        BatchedCase{"MissingEnabledCountsAsEnabled", [](vd::VirtualElement&) {},
                    [](const Attributes& a) { EXPECT_TRUE(a.isEnabled); }},
        BatchedCase{"DisabledIsRead", [](vd::VirtualElement& e) { e.attributes[QStringLiteral("AXEnabled")] = false; },
                    [](const Attributes& a) { EXPECT_FALSE(a.isEnabled); }},
        BatchedCase{"MissingPositionAndSizeGiveAZeroFrame", [](vd::VirtualElement& e) { e.hasFrame = false; },
                    [](const Attributes& a) { EXPECT_EQ(a.frame, Rect(0, 0, 0, 0)); }},
        BatchedCase{
            "AFailedSlotIsEmptyAndTheRestStillRead",
            [](vd::VirtualElement& e) { e.attributeErrors[QStringLiteral("AXTitle")] = AXError::cannotComplete; },
            [](const Attributes& a) {
                EXPECT_TRUE(a.title.isEmpty());
                EXPECT_EQ(a.role, QStringLiteral("AXCheckBox"));
            }},
        BatchedCase{"NonFinitePositionGivesNoFrame",
                    [](vd::VirtualElement& e) { e.frameTopLeft = Rect(kNaN, 40, 120, 20); },
                    [](const Attributes& a) { EXPECT_FALSE(a.frame.has_value()); }},
        BatchedCase{"SizeBeyondTheIntegerRangeGivesNoFrame",
                    [](vd::VirtualElement& e) { e.frameTopLeft = Rect(10, 40, 1e300, 20); },
                    [](const Attributes& a) { EXPECT_FALSE(a.frame.has_value()); }}),
    CaseName());

TEST_F(PerceptionDesktop, AnElementThatCannotBeReadHasNoAttributes)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const WindowId window = addWindow(pid, Rect(0, 30, 800, 600));
    const vd::ElementKey key = addElement(windowElement(window), QStringLiteral("AXButton"), QStringLiteral("OK"));
    const AXElement gone = desktop.reference(key);
    desktop.removeElement(key);
    EXPECT_FALSE(resolver->batchedAttributes(gone).has_value());
}

// --- AppKit conversion -----------------------------------------------------------------

TEST_F(PerceptionDesktop, AppKitFramesFlipAgainstTheScreenAtTheOrigin)
{
    desktop.removeAllDisplays();
    const Rect accessibilityFrame(100, 200, 50, 20);
    EXPECT_EQ(resolver->appKitFrame(accessibilityFrame), accessibilityFrame) << "no screen: unchanged";

    vd::VirtualDisplay side;
    side.id = 2;
    side.frameBottomLeft = Rect(1728, 0, 1000, 700);
    desktop.addDisplay(side);
    vd::VirtualDisplay primary;
    primary.id = 1;
    primary.frameBottomLeft = Rect(0, 0, 1728, 1117);
    desktop.addDisplay(primary);
    desktop.setMainScreen(2);
    // The screen at the origin wins over the main screen, even listed second.
    EXPECT_EQ(resolver->appKitFrame(accessibilityFrame), Rect(100, 897, 50, 20));
}

// --- web areas, the search predicate, the menu bar ------------------------------------------

class WebAreaTest : public PerceptionDesktop {
protected:
    WebAreaTest()
    {
        pid = addApp(QStringLiteral("Browser"), QStringLiteral("com.example.browser"));
        window = addWindow(pid, Rect(0, 30, 1200, 800));
    }
    std::optional<vd::ElementKey> webArea()
    {
        const auto found = resolver->findWebArea(desktop.reference(windowElement(window)));
        return found ? std::optional(found->elementKey()) : std::nullopt;
    }

    ProcessId pid = 0;
    WindowId window = 0;
};

TEST_F(WebAreaTest, DepthTwelveIsExaminedButNothingBelowIt)
{
    // The window is depth 0; a chain of n groups puts the web area at n + 1.
    for (const int depth : {1, 12, 13}) {
        SCOPED_TRACE(depth);
        const vd::ElementKey holder = addElement(windowElement(window), QStringLiteral("AXGroup"), {});
        const vd::ElementKey deepest = addGroupChain(holder, depth - 2, Rect(0, 30, 1200, 800));
        const vd::ElementKey area =
            addElement(depth == 1 ? windowElement(window) : deepest, QStringLiteral("AXWebArea"), {});
        EXPECT_EQ(webArea(), depth <= 12 ? std::optional(area) : std::nullopt);
        desktop.removeElement(holder);
        desktop.removeElement(area);
    }
}

TEST_F(WebAreaTest, AtMostThreeHundredElementsAreExamined)
{
    // Breadth first: the window, then its children in order.
    for (const int groupsBefore : {298, 299}) {
        SCOPED_TRACE(groupsBefore);
        std::vector<vd::ElementKey> added;
        for (int i = 0; i < groupsBefore; ++i) {
            added.push_back(addElement(windowElement(window), QStringLiteral("AXGroup"), {}));
        }
        const vd::ElementKey area = addElement(windowElement(window), QStringLiteral("AXWebArea"), {});
        added.push_back(area);
        EXPECT_EQ(webArea(), groupsBefore == 298 ? std::optional(area) : std::nullopt);
        for (const vd::ElementKey key : added) {
            desktop.removeElement(key);
        }
    }
}

TEST_F(WebAreaTest, StopsWhenItsOwnDeadlinePasses)
{
    addElement(windowElement(window), QStringLiteral("AXWebArea"), {});
    // Each read takes 0.1 s (within the 0.4 s system-wide timeout): the
    // window's role and children cost 0.2 s, past the finder's 0.15 s.
    desktop.setResponseDelay(pid, 0.1);
    EXPECT_EQ(webArea(), std::nullopt);
}

TEST_F(WebAreaTest, SearchPredicateAsksWithExactlyTheGivenParameters)
{
    const AXElement root = desktop.reference(windowElement(window));
    resolver->searchPredicateElements(root, QStringLiteral("Checkout"), {QStringLiteral("AXAnyTypeSearchKey")}, 30);
    resolver->searchPredicateElements(root, QString(), {}, 80);
    const auto calls = counting.callsOf(QStringLiteral("copyParameterizedAttributeValue"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].attribute, QStringLiteral("AXUIElementsForSearchPredicate"));
    const AXValue expectedFull(AXDictionary{
        {QStringLiteral("AXDirection"), AXValue(QStringLiteral("AXDirectionNext"))},
        {QStringLiteral("AXResultsLimit"), AXValue(30)},
        {QStringLiteral("AXVisibleOnly"), AXValue(true)},
        {QStringLiteral("AXImmediateDescendantsOnly"), AXValue(false)},
        {QStringLiteral("AXSearchKey"), AXValue(AXValueList{AXValue(QStringLiteral("AXAnyTypeSearchKey"))})},
        {QStringLiteral("AXSearchText"), AXValue(QStringLiteral("Checkout"))},
    });
    EXPECT_EQ(calls[0].parameter, expectedFull);
    const AXValue expectedBare(AXDictionary{
        {QStringLiteral("AXDirection"), AXValue(QStringLiteral("AXDirectionNext"))},
        {QStringLiteral("AXResultsLimit"), AXValue(80)},
        {QStringLiteral("AXVisibleOnly"), AXValue(true)},
        {QStringLiteral("AXImmediateDescendantsOnly"), AXValue(false)},
    });
    EXPECT_EQ(calls[1].parameter, expectedBare);
}

TEST_F(PerceptionDesktop, MenuBarChildrenAreCountedAndAnUnreadableBarIsZero)
{
    const ProcessId pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("File"));
    addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("Edit"));
    const AXElement application = desktop.reference(appElement(pid));
    EXPECT_EQ(resolver->menuBarChildCount(application), 2);
    desktop.setAttributeError(appElement(pid), QStringLiteral("AXMenuBar"), AXError::cannotComplete);
    EXPECT_EQ(resolver->menuBarChildCount(application), 0);
}

TEST_F(PerceptionDesktop, FlaggingKeepsTheNameAsGivenInItsLine)
{
    resolver->flagAppWithoutAXTree(QString());
    resolver->flagAppWithoutAXTree(std::nullopt);
    EXPECT_TRUE(console.lines().isEmpty());
    resolver->flagAppWithoutAXTree(QStringLiteral("Figma"));
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[AX] 🚫 flagging app \"Figma\" as no-AX-tree for 10min — "
                                         "future steps will skip straight to box_2d")});
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("figma")));
}

}  // namespace
}  // namespace diruzu::testing
