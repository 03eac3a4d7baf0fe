// How the task loop names a step: the identity that tells a repeated action
// from a new one, the description for people, and the typed-text mask.
#include "voice/VoiceStepSignature.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using StepType = WorkflowStep::StepType;

WorkflowStep step(StepType type, std::optional<QString> label = std::nullopt,
                  std::optional<QString> value = std::nullopt)
{
    WorkflowStep made;
    made.type = type;
    made.label = std::move(label);
    made.value = std::move(value);
    return made;
}

WorkflowStep withPoint(WorkflowStep made, std::int64_t x, std::int64_t y)
{
    made.hintX = x;
    made.hintY = y;
    return made;
}

struct NamingCase {
    const char* name;
    WorkflowStep step;
    const char* signature;
    const char* description;
};

void PrintTo(const NamingCase& c, std::ostream* out)
{
    *out << c.name;
}

class StepNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(StepNaming, signatureAndDescription)
{
    const NamingCase& c = GetParam();
    EXPECT_EQ(voiceStepSignature(c.step), QString::fromUtf8(c.signature));
    EXPECT_EQ(voiceStepDescription(c.step), QString::fromUtf8(c.description));
}

WorkflowStep scrollDown()
{
    WorkflowStep made = step(StepType::scroll, std::nullopt, QStringLiteral("3"));
    made.direction = QStringLiteral("down");
    return made;
}

WorkflowStep dragTo(std::optional<QString> from, std::optional<QString> to)
{
    WorkflowStep made = step(StepType::drag, std::move(from));
    made.destinationLabel = std::move(to);
    return made;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StepNaming,
    ::testing::Values(
        NamingCase{"labelTrimmedValueKept", step(StepType::click, QStringLiteral("  Send \n"), QStringLiteral(" x ")),
                   "click|Send| x |", "click   Send \n"},
        NamingCase{"pointOnTheGridOnlyWithoutLabel", withPoint(step(StepType::click), 119, 81), "click||||@2,2",
                   "click "},
        NamingCase{"blankLabelCountsAsNone", withPoint(step(StepType::click, QStringLiteral("  ")), 39, 40),
                   "click||||@0,1", "click   "},
        NamingCase{"labelWinsOverPoint", withPoint(step(StepType::click, QStringLiteral("OK")), 119, 81), "click|OK||",
                   "click OK"},
        NamingCase{"negativePointTruncatesTowardZero", withPoint(step(StepType::hover), -41, 79), "hover||||@-1,1",
                   "hover "},
        NamingCase{"onlyHintXIsNoPoint",
                   [] {
                       WorkflowStep made = step(StepType::click);
                       made.hintX = 400;
                       return made;
                   }(),
                   "click|||", "click "},
        NamingCase{"typeQuotesItsValue", step(StepType::type, QStringLiteral("Search"), QStringLiteral("pizza")),
                   "type|Search|pizza|", "type \"pizza\""},
        NamingCase{"longValueCutAt40Characters", step(StepType::setValue, std::nullopt, QString(41, QLatin1Char('a'))),
                   "setValue||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|",
                   "setValue \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…\""},
        NamingCase{"scrollNamesItsDirection", scrollDown(), "scroll||3|down", "scroll down"},
        NamingCase{"scrollWithoutDirectionNamesItsValue", step(StepType::scroll, std::nullopt, QStringLiteral("3")),
                   "scroll||3|", "scroll 3"},
        NamingCase{"dragNamesBothEnds", dragTo(QStringLiteral("File"), QStringLiteral("Trash")), "drag|File||",
                   "drag File to Trash"},
        NamingCase{"dragWithoutLabels", dragTo(std::nullopt, std::nullopt), "drag|||",
                   "drag the given point to the given point"},
        NamingCase{"otherKindsFallBackToValue", step(StepType::openURL, std::nullopt, QStringLiteral("x.com")),
                   "openURL||x.com|", "openURL x.com"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StepNaming, descriptionCutNeverSplitsACluster)
{
    const QString e = QString::fromUtf8("e\u0301");
    EXPECT_EQ(voiceStepDescription(step(StepType::type, std::nullopt, e.repeated(40))),
              QStringLiteral("type \"") + e.repeated(40) + QStringLiteral("\""));
    EXPECT_EQ(voiceStepDescription(step(StepType::type, std::nullopt, e.repeated(41))),
              QStringLiteral("type \"") + e.repeated(40) + QStringLiteral("…\""));
}

TEST(StepNaming, maskHidesTheTextATypingStepEnters)
{
    const WorkflowStep typed =
        withPoint(step(StepType::type, QStringLiteral("Password"), QStringLiteral("hunter2")), 10, 10);
    const WorkflowStep masked = withTypedTextMasked(typed);
    EXPECT_EQ(masked.label, QStringLiteral("Password"));
    EXPECT_EQ(masked.value, QString::fromUtf8("•••• (7 characters)"));
    EXPECT_FALSE(voiceStepSignature(masked).contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(voiceStepDescription(masked).contains(QStringLiteral("hunter2")));

    // Without a value the label is the text.
    const WorkflowStep labelOnly = withTypedTextMasked(step(StepType::setValue, QStringLiteral("s3cret")));
    EXPECT_EQ(labelOnly.label, QString::fromUtf8("•••• (6 characters)"));

    const WorkflowStep click = step(StepType::click, QStringLiteral("Send"), QStringLiteral("x"));
    EXPECT_EQ(withTypedTextMasked(click), click);
}

}  // namespace
}  // namespace diruzu
