#include "FileTestSupport.h"
#include "eventlog/KeyRedaction.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

const QString R = QStringLiteral("[redacted key]");
// 31 key characters mixing cases and digits.
const QString kMixed31 = QStringLiteral("Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0QrStUvW");

struct RedactionCase {
    const char* what;
    QString input;
    QString expected;
};

void PrintTo(const RedactionCase& c, std::ostream* out)
{
    *out << c.what;
}

class RedactSensitiveTextTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactSensitiveTextTest, RedactsExactlyTheCredentialShapedRuns)
{
    EXPECT_EQ(redactSensitiveText(GetParam().input), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedactSensitiveTextTest,
    ::testing::Values(
        RedactionCase{"empty", "", ""},
        RedactionCase{"plain sentence", "Clicked the Save button in TextEdit.", "Clicked the Save button in TextEdit."},
        RedactionCase{"31 mixed characters stay", kMixed31, kMixed31},
        RedactionCase{"32 mixed characters go", kMixed31 + "X", R},
        RedactionCase{"lower-case digest stays", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                      "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        RedactionCase{"upper-case UUID stays", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        RedactionCase{"generated identifier goes", "id 7fGh2KLmN0pQ4rStUv8WxYz1AbCdEfGh done", "id " + R + " done"},
        RedactionCase{"two runs, one space", kMixed31 + "X " + kMixed31 + "Y", R + " " + R},
        RedactionCase{"key in a URL query", "https://api.example.com/v1/models?key=" + kMixed31 + "Z&alt=sse",
                      "https://api.example.com/v1/models?key=" + R + "&alt=sse"},
        RedactionCase{"AWS access key id (no lower case)", "aws AKIAIOSFODNN7EXAMPLE here", "aws " + R + " here"},
        RedactionCase{"AWS id inside a longer word stays", "AKIAIOSFODNN7EXAMPLEXYZ", "AKIAIOSFODNN7EXAMPLEXYZ"},
        RedactionCase{"Google key glued to other key characters", "xyzAIzaSyA1234567890abcdefghijklmnopqrs", "xyz" + R},
        // Lower-case bodies without digits, so only the Google rule can fire.
        RedactionCase{"Google key with 29 body characters stays", "AIzaabcdefghijklmnopqrstuvwxyzabc",
                      "AIzaabcdefghijklmnopqrstuvwxyzabc"},
        RedactionCase{"Google key with 30 body characters goes", "AIzaabcdefghijklmnopqrstuvwxyzabcd", R},
        RedactionCase{"OpenAI-style key (lower case only)", "Bearer sk-proj-abcdefghijklmnopqrstuvwx", "Bearer " + R},
        RedactionCase{"GitHub token (lower case and digits)", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789",
                      "token " + R},
        RedactionCase{"Slack token", "xoxb-123456789012-abcdefghijkl", R},
        RedactionCase{"GitHub token glued to a letter: only the mixed-run rule applies",
                      "xghp_abcdefghijklmnopqrstuvwxyz0123456789", "xghp_abcdefghijklmnopqrstuvwxyz0123456789"},
        RedactionCase{"glued token that mixes cases goes whole", "Xghp_abcdefghijklmnopqrstuvwxyZ0123456789", R},
        // Word boundaries are Unicode-aware: an accented letter is a word
        // character, so a token glued to it is not at a boundary.
        RedactionCase{"token glued to an accented letter", QStringLiteral("éjsk-abcdefghijklmnopqrstuvwx"),
                      QStringLiteral("éjsk-abcdefghijklmnopqrstuvwx")},
        RedactionCase{"token after a non-word symbol", QStringLiteral("«sk-abcdefghijklmnopqrstuvwx»"),
                      QStringLiteral("«") + R + QStringLiteral("»")},
        // Word characters are ICU's: alphabetic, marks, decimal digits,
        // connector punctuation and the zero-width joiners, nothing else.
        RedactionCase{"token after a superscript digit (not a decimal digit)",
                      QStringLiteral("x²sk-abcdefghijklmnopqrstuvwx"), QStringLiteral("x²") + R},
        RedactionCase{"token after a vulgar fraction", QStringLiteral("½xoxb-123456789012-abcdefghijkl"),
                      QStringLiteral("½") + R},
        RedactionCase{"token glued to a combining accent", QStringLiteral("e\u0301sk-abcdefghijklmnopqrstuvwx"),
                      QStringLiteral("e\u0301sk-abcdefghijklmnopqrstuvwx")},
        RedactionCase{"token glued to connector punctuation", QStringLiteral("‿sk-abcdefghijklmnopqrstuvwx"),
                      QStringLiteral("‿sk-abcdefghijklmnopqrstuvwx")},
        RedactionCase{"token glued to a zero-width joiner", QStringLiteral("\u200Dsk-abcdefghijklmnopqrstuvwx"),
                      QStringLiteral("\u200Dsk-abcdefghijklmnopqrstuvwx")},
        RedactionCase{"token glued to a circled letter", QStringLiteral("ⓐsk-abcdefghijklmnopqrstuvwx"),
                      QStringLiteral("ⓐsk-abcdefghijklmnopqrstuvwx")},
        RedactionCase{"AWS id followed by a superscript digit", QStringLiteral("AKIAIOSFODNN7EXAMPLE²"),
                      R + QStringLiteral("²")},
        RedactionCase{"AWS id followed by a combining accent", QStringLiteral("AKIAIOSFODNN7EXAMPLE\u0301"),
                      QStringLiteral("AKIAIOSFODNN7EXAMPLE\u0301")},
        RedactionCase{"non-ASCII before a key does not shift the cut", QStringLiteral("🎉 Café ") + kMixed31 + "Q tail",
                      QStringLiteral("🎉 Café ") + R + " tail"},
        RedactionCase{"already redacted text is stable", "a " + R + " b " + R, "a " + R + " b " + R}));

TEST(RedactKeyShapedStringsTest, LeavesKnownFormatsWithoutMixedCaseToTheFirstStage)
{
    // The AWS id has no lower-case letter: only the known-format stage catches it.
    EXPECT_EQ(redactKeyShapedStrings("AKIAIOSFODNN7EXAMPLE"), "AKIAIOSFODNN7EXAMPLE");
    EXPECT_EQ(redactKeyShapedStrings(kMixed31 + "X"), R);
}

}  // namespace
}  // namespace diruzu
