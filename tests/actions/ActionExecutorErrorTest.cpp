#include "actions/ActionExecutorError.h"
#include "actions/PendingTextReplacementRanges.h"
#include "actions/TypedTextMask.h"
#include "core/Console.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

struct MessageCase {
    ActionExecutorError error;
    QString message;
};

void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.message.toStdString();
}

class ActionExecutorErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ActionExecutorErrorMessageTest, IsTheErrorsOwnDescription)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(describeError(c.error), c.message);
    EXPECT_EQ(localizedDescription(c.error), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActionExecutorErrorMessageTest,
    ::testing::Values(MessageCase{ActionExecutorError::unparseableKeyboardShortcut(" cmd+ "),
                                  "Couldn't parse keyboard shortcut \" cmd+ \"."},
                      MessageCase{ActionExecutorError::invalidScrollDirection("sideways/lines"),
                                  "Invalid scroll direction \"sideways/lines\"."},
                      MessageCase{ActionExecutorError::actionDriverDisabled("RAZOVA"),
                                  "RAZOVA action driver is disabled."},
                      MessageCase{ActionExecutorError::disallowedURL("the scheme is not allowed"),
                                  "This URL cannot be opened by Diruzu: the scheme is not allowed."},
                      MessageCase{ActionExecutorError::controlValueNotSettable("The slider is read-only."),
                                  "The slider is read-only."},
                      MessageCase{ActionExecutorError::targetAppUnavailable(),
                                  "No target app is available for this autopilot action."},
                      MessageCase{ActionExecutorError::highlightedTextRangeUnavailable(),
                                  "The highlighted text range is no longer available."},
                      MessageCase{ActionExecutorError::noTextEntryMethodLeft(),
                                  "No way of entering text into the focused field worked."},
                      // A payload with a placeholder-like text is inserted literally.
                      MessageCase{ActionExecutorError::unparseableKeyboardShortcut("%1%2"),
                                  "Couldn't parse keyboard shortcut \"%1%2\"."}));

// The refusal of a step at one of Diruzu's own windows or its menu-bar icon:
// a step given as a point is named by the point where the input was refused
// (to a tenth of a point), one given as a label by its label, quoted.
struct OwnWindowSentenceCase {
    std::string name;
    OwnWindowAtPoint window;
    // None: the step was given as a point.
    std::optional<QString> target;
    QString sentence;

    friend void PrintTo(const OwnWindowSentenceCase& row, std::ostream* out) { *out << row.name; }
};

class OwnWindowSentenceTest : public ::testing::TestWithParam<OwnWindowSentenceCase> {};

TEST_P(OwnWindowSentenceTest, NamesAPointByWhereItWasRefusedAndALabelAsGiven)
{
    const auto& row = GetParam();
    const auto refusal = ActionExecutorError::ownWindowCoversPoint(row.window, Point{1179.36, 11.783999999999992});
    EXPECT_EQ(row.target ? refusal.ownWindowCoversSentence(*row.target) : refusal.ownWindowAtPointSentence(),
              row.sentence);
}

const OwnWindowAtPoint kRefusingIcon{0, {}, false, true};
const OwnWindowAtPoint kRefusingSettingsWindow{7, QStringLiteral("Diruzu Settings"), true, false};
const OwnWindowAtPoint kRefusingPanel{3, {}, false, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnWindowSentenceTest,
    ::testing::Values(
        OwnWindowSentenceCase{"IconAtAPoint", kRefusingIcon, std::nullopt,
                              "Diruzu's own menu-bar icon is at (1179.4, 11.8); Diruzu does not operate its own icon, "
                              "so aim inside the target app's window instead."},
        OwnWindowSentenceCase{"IconOverALabel", kRefusingIcon, "\"Save\"",
                              "Diruzu's own menu-bar icon is over \"Save\"; Diruzu does not operate its own icon, so "
                              "aim inside the target app's window instead."},
        OwnWindowSentenceCase{"WindowAtAPoint", kRefusingSettingsWindow, std::nullopt,
                              "Diruzu's own window \"Diruzu Settings\" covers (1179.4, 11.8); close the window and try "
                              "again."},
        OwnWindowSentenceCase{"PanelAtAPoint", kRefusingPanel, std::nullopt,
                              "Diruzu's own panel covers (1179.4, 11.8); close the panel and try again."},
        OwnWindowSentenceCase{"PanelOverTheAreaToScroll", kRefusingPanel, "the area to scroll",
                              "Diruzu's own panel covers the area to scroll; close the panel and try again."}),
    [](const auto& row) { return row.param.name; });

// An error without a description of its own: `describeError` falls back to
// its self-description, the localised description to the platform's text.
class SelfDescribingError : public Error {
public:
    QString selfDescription() const override { return "driverHiccup(code: 7)"; }
};

TEST(ErrorTextRulesTest, DifferForErrorsWithoutOwnDescription)
{
    SelfDescribingError error;
    EXPECT_EQ(describeError(error), "driverHiccup(code: 7)");
    EXPECT_EQ(localizedDescription(error), error.platformDescription());
}

TEST(TypedTextMaskTest, ShowsOnlyTheLength)
{
    EXPECT_EQ(maskedTypedText("hunter2-secret"), "•••• (14 characters)");
    EXPECT_EQ(maskedTypedText("x"), "•••• (1 character)");
    EXPECT_EQ(maskedTypedText(""), "•••• (0 characters)");
    // One emoji made of several code points is one character.
    EXPECT_EQ(maskedTypedText(QString::fromUtf8("👩‍👩‍👧")), "•••• (1 character)");
}

TEST(PendingTextReplacementRangesTest, ArmsValidRangesOnlyAndForgetsOnApply)
{
    console::Capture capture;
    PendingTextReplacementRanges ranges;
    EXPECT_FALSE(ranges.arm(412, 5, 0));
    EXPECT_FALSE(ranges.arm(412, -1, 3));
    EXPECT_FALSE(ranges.isArmed(412));
    EXPECT_TRUE(capture.lines().isEmpty());

    EXPECT_TRUE(ranges.arm(412, 2, 3));
    EXPECT_TRUE(ranges.arm(412, 7, 4));
    // A refused range leaves the earlier one in place.
    EXPECT_FALSE(ranges.arm(412, 1, 0));
    EXPECT_EQ(ranges.range(412), (TextRange{7, 4}));
    EXPECT_FALSE(ranges.isArmed(413));

    ranges.markApplied(412);
    EXPECT_FALSE(ranges.isArmed(412));
    ranges.markApplied(412);
    EXPECT_EQ(capture.lines(),
              (QStringList{"[ActionExecutor] armed pending text replacement range pid=412 location=2 length=3",
                           "[ActionExecutor] armed pending text replacement range pid=412 location=7 length=4",
                           "[ActionExecutor] applied pending text replacement range pid=412 location=7 length=4"}));
}

}  // namespace
}  // namespace diruzu
