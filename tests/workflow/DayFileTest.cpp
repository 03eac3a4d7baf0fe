// The runner's events as they land in a real day file of the event log.

#include "WorkflowTestSupport.h"

#include "DayFileSupport.h"

namespace diruzu::testing {
namespace {

class DayFileTest : public RunnerTest {
protected:
    DayFileTest() { makeRunner(executor.get(), dayFile.store.get()); }
    // The runner goes before the store it writes to.
    ~DayFileTest() override { runner.reset(); }

    // The lines written so far, each parsed.
    std::vector<json::Json> lines()
    {
        fileText = dayFile.text();
        std::vector<json::Json> parsed;
        for (const QByteArray& line : fileText.split('\n')) {
            if (!line.isEmpty()) {
                parsed.push_back(json::parseStrict(line.toStdString()));
            }
        }
        return parsed;
    }

    DayFile dayFile{clock, settings};
    QByteArray fileText;
};

std::string metadataOf(const json::Json& line, const char* key)
{
    return line.at("metadata").value(key, std::string("(absent)"));
}

TEST_F(DayFileTest, AClampedPlanStartsOneStepAndNoLineHoldsTypedText)
{
    WorkflowStep password = makeStep(StepType::type, "Password", "Type the password");
    password.value = QStringLiteral("hunter2-secret");
    WorkflowStep unlock = makeStep(StepType::type, "s3cret-pass");
    const auto token = start(makePlan({password, makeStep(StepType::pressKey, "Return"), makeStep(StepType::click)},
                                      std::nullopt, QStringLiteral("Sign in")));
    ASSERT_TRUE(token);
    runFor(50ms);
    start(makePlan({unlock}, std::nullopt, QStringLiteral("Unlock")));
    runFor(50ms);
    EXPECT_FALSE(start(makePlan({}, std::nullopt, QStringLiteral("Nothing"))));

    const auto written = lines();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[0].at("name"), "clamped");
    EXPECT_EQ(written[0].at("status"), "warning");
    EXPECT_EQ(metadataOf(written[0], "step_count"), "3");
    EXPECT_EQ(written[1].at("name"), "start");
    EXPECT_EQ(written[1].at("status"), "started");
    EXPECT_EQ(metadataOf(written[1], "step_count"), "1");
    EXPECT_EQ(metadataOf(written[1], "operation_token"), WorkflowRunner::tokenPrefix(*token).toStdString());
    EXPECT_EQ(metadataOf(written[1], "operation_token").size(), 8u);
    EXPECT_EQ(metadataOf(written[1], "latest_capture"), "none");
    EXPECT_EQ(metadataOf(written[0], "trace_id"), metadataOf(written[1], "trace_id"));
    EXPECT_TRUE(console.contains("[Workflow] ✂️ single-action mode: clamping \"Sign in\" from 3 steps to 1"));

    // The refused empty plan adds only its own line; the running plan stays.
    EXPECT_EQ(written.back().at("name"), "start");
    EXPECT_EQ(written.back().at("status"), "rejected");
    EXPECT_EQ(written.back().at("message"), "Ignoring plan with no steps.");
    EXPECT_EQ(written[written.size() - 2].at("name"), "paused");
    EXPECT_TRUE(runner->activePlan());
    EXPECT_EQ(runner->activePlan()->goal, "Unlock");

    // The guided type steps paused, written with their text masked: the
    // second one's label is its text.
    std::vector<std::string> pauses;
    for (const auto& line : written) {
        if (line.at("name") == "paused") {
            pauses.push_back(line.at("message"));
            EXPECT_EQ(metadataOf(line, "action_type"), "type");
        }
    }
    EXPECT_EQ(pauses,
              (std::vector<std::string>{"\"Password\" needs Ridiruzar", "\"•••• (11 characters)\" needs Ridiruzar"}));
    EXPECT_EQ(runner->pausedReason()->payload, "s3cret-pass") << "the engine reads the reason unmasked";
    EXPECT_FALSE(fileText.contains("hunter2")) << fileText.toStdString();
    EXPECT_FALSE(fileText.contains("s3cret")) << fileText.toStdString();
    EXPECT_TRUE(fileText.contains("\\u2022\\u2022\\u2022\\u2022 (14 characters)")
                || fileText.contains("•••• (14 characters)"));
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains("hunter2") || line.contains("s3cret")) << line.toStdString();
    }
}

}  // namespace
}  // namespace diruzu::testing
