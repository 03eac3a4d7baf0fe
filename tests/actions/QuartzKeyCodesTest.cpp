#include "actions/ActionExecutorError.h"
#include "actions/QuartzKeyCodes.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

struct CodeCase {
    QString key;
    VirtualKeyCode code;
};

void PrintTo(const CodeCase& c, std::ostream* out)
{
    *out << c.key.toStdString();
}

class QuartzKeyCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(QuartzKeyCodeTest, FindsTheAnsiCode)
{
    EXPECT_EQ(QuartzKeyCodes::keyCode(GetParam().key), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuartzKeyCodeTest,
                         ::testing::Values(CodeCase{"A", 0}, CodeCase{"a", 0}, CodeCase{"s", 1}, CodeCase{"z", 6},
                                           CodeCase{"q", 12}, CodeCase{"1", 18}, CodeCase{"9", 25}, CodeCase{"0", 29},
                                           CodeCase{"=", 24}, CodeCase{"-", 27}, CodeCase{"]", 30}, CodeCase{"[", 33},
                                           CodeCase{"'", 39}, CodeCase{";", 41}, CodeCase{"\\", 42}, CodeCase{",", 43},
                                           CodeCase{"/", 44}, CodeCase{".", 47}, CodeCase{"`", 50},
                                           CodeCase{"Return", 36}, CodeCase{"enter", 36}, CodeCase{"pagedown", 121},
                                           CodeCase{"F12", 111}, CodeCase{"f1", 122}, CodeCase{"forwarddelete", 117},
                                           CodeCase{"delete", 51}, CodeCase{"escape", 53}, CodeCase{"up", 126}));

// The text is wrapped so a failure prints it: gtest's own QString printer
// is instantiated by every file of this program, and the linker may keep a
// copy that only dumps bytes.
struct FailureCase {
    QString text;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << '"' << c.text.toStdString() << '"';
}

class QuartzKeyCodeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(QuartzKeyCodeFailureTest, FailsNamingTheTextUnchanged)
{
    const QString& text = GetParam().text;
    try {
        (void)QuartzKeyCodes::keyCode(text);
        ADD_FAILURE() << "expected a failure for " << text.toStdString();
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error.kind(), ActionExecutorError::Kind::unparseableKeyboardShortcut);
        EXPECT_EQ(error.message(), QStringLiteral("Couldn't parse keyboard shortcut \"%1\".").arg(text));
    }
}

// "page down" is not canonicalised here; "+" is only reachable as "=".
INSTANTIATE_TEST_SUITE_P(Cases, QuartzKeyCodeFailureTest,
                         ::testing::Values(FailureCase{"page down"}, FailureCase{"+"}, FailureCase{"f13"},
                                           FailureCase{"F13"}, FailureCase{"capslock"}, FailureCase{"é"},
                                           FailureCase{""}));

TEST(QuartzKeyCodeTablesTest, CoverTheWrittenKeys)
{
    EXPECT_EQ(QuartzKeyCodes::characterTable().size(), 47u);
    EXPECT_EQ(QuartzKeyCodes::nameTable().size(), 27u);
}

TEST(HardwareModifierTest, KnowsOnlyTheFourModifierKeys)
{
    using QuartzKeyCodes::QuartzModifierKey;
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("command"), (QuartzModifierKey{55, 0x100000}));
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("shift"), (QuartzModifierKey{56, 0x20000}));
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("alt"), (QuartzModifierKey{58, 0x80000}));
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("control"), (QuartzModifierKey{59, 0x40000}));
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("fn"), std::nullopt);
    EXPECT_EQ(QuartzKeyCodes::hardwareModifier("Cmd"), std::nullopt);
}

}  // namespace
}  // namespace diruzu
