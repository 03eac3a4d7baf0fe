#include "harness/HarnessContract.h"
#include "harness/HarnessRequestRecords.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

json::Json body(const char* text)
{
    return json::parseStrict(text);
}

TEST(HarnessRequestRecordsTest, PlanNextActionTakesFirstPresentUntrimmed)
{
    const PointerActionRequest onlyGoal =
        HarnessPlanNextActionRequest::decode(body(R"({"goal":"Save"})")).pointerActionRequest();
    EXPECT_TRUE(onlyGoal.execute);
    EXPECT_FALSE(onlyGoal.allowScreenshotPlanning);
    EXPECT_TRUE(onlyGoal.validateStateChange);
    EXPECT_EQ(onlyGoal.actionType, WorkflowStep::StepType::click);

    const auto request = HarnessPlanNextActionRequest::decode(
        body(R"({"goal":" g ","targetLabel":"","target_label":"Save","target_mark":4,"trace_id":" t ","type":null})"));
    const PointerActionRequest pointer = request.pointerActionRequest();
    EXPECT_EQ(pointer.goal, " g ");
    EXPECT_EQ(pointer.targetLabel, QString(""));
    EXPECT_EQ(pointer.targetMark, 4);
    EXPECT_EQ(pointer.traceID, QString(" t "));

    for (const char* bad : {R"({})", R"({"goal":null})", R"({"goal":"x","targetMark":"3"})", "[]", ""}) {
        EXPECT_THROW(HarnessPlanNextActionRequest::decode(body(bad)), json::JsonDecodeError) << bad;
    }

    struct FormCase {
        const char* json;
        bool full;
    };
    for (const FormCase& c : {FormCase{R"({"goal":"g"})", false}, FormCase{R"({"goal":"g","debug":true})", true},
                              FormCase{R"({"goal":"g","includeTargets":false,"debug":true})", false},
                              FormCase{R"({"goal":"g","include_targets":true})", true}}) {
        EXPECT_EQ(HarnessPlanNextActionRequest::decode(body(c.json)).wantsFullResult(), c.full) << c.json;
    }
}

TEST(HarnessRequestRecordsTest, VisualContextAndGroundTargetTakeFirstNonBlank)
{
    const auto visual = HarnessVisualContextRequest::decode(
        body(R"({"targetLabel":"","target_label":" Save ","goal":"  ","task":"t","refresh":false})"));
    const HarnessVisualContextParameters parameters = visual.parameters();
    EXPECT_EQ(parameters.targetLabel, QString("Save"));
    EXPECT_EQ(parameters.intent, QString("t"));
    EXPECT_FALSE(parameters.refresh);
    EXPECT_TRUE(
        HarnessVisualContextRequest::decode(body(R"({"refresh":false,"refreshTargets":true})")).parameters().refresh);
    EXPECT_TRUE(HarnessVisualContextRequest{}.parameters().refresh);

    const auto markOnly = HarnessGroundTargetRequest::decode(body(R"({"target_mark":7})"));
    EXPECT_TRUE(markOnly.hasTargetQuery());
    EXPECT_EQ(markOnly.resolvedGoal(), "target 7");
    EXPECT_FALSE(HarnessGroundTargetRequest::decode(body(R"({"query":"  ","app":"Notes"})")).hasTargetQuery());
    const HarnessGroundTargetParameters ground =
        HarnessGroundTargetRequest::decode(body(R"({"label":" New Note ","action":"double click"})")).parameters();
    EXPECT_EQ(ground.goal, "New Note");
    EXPECT_EQ(ground.query, QString("New Note"));
    EXPECT_EQ(ground.actionType, WorkflowStep::StepType::doubleClick);
    EXPECT_TRUE(ground.refresh);
}

TEST(HarnessRequestRecordsTest, StepsConvertWithDefaultsAndBoxes)
{
    const auto plan = HarnessWorkflowPlanRequest::decode(body(
        R"({"goal":"g","trace_id":"t1","steps":[{"id":"a","point_2d":[500,300]},
            {"point_2d":[1,2,3]},{"point_2d":[1,2],"box_2d":[9]},{"type":"scroll","key":"cmd+s"}]})"));
    const WorkflowPlan converted = plan.workflowPlan();
    ASSERT_EQ(converted.steps.size(), 4u);
    EXPECT_EQ(converted.traceID, QString("t1"));
    EXPECT_EQ(converted.steps[0].id, "a");
    EXPECT_EQ(converted.steps[0].box2DNormalized, (std::vector<std::int64_t>{500, 300, 500, 300}));
    EXPECT_EQ(converted.steps[1].id, "harness_step_2");
    EXPECT_EQ(converted.steps[1].box2DNormalized, std::nullopt);
    EXPECT_EQ(converted.steps[2].box2DNormalized, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(converted.steps[3].type, WorkflowStep::StepType::scroll);
    EXPECT_EQ(converted.steps[3].label, QString("cmd+s"));
    EXPECT_THROW(HarnessWorkflowPlanRequest::decode(body(R"({"goal":"g"})")), json::JsonDecodeError);
    EXPECT_THROW(HarnessWorkflowPlanRequest::decode(body(R"({"goal":"g","steps":[{"point_2d":["1"]}]})")),
                 json::JsonDecodeError);
}

TEST(HarnessRequestRecordsTest, LongTaskPromptTitlesLabelsAndDelays)
{
    EXPECT_EQ(HarnessLongTaskStartRequest::decode(body(R"({"prompt":" ","goal":"g"})")).resolvedPrompt(), std::nullopt);
    EXPECT_EQ(HarnessLongTaskStartRequest::decode(body(R"({"goal":"  Do it \n"})")).resolvedPrompt(), QString("Do it"));
    EXPECT_TRUE(HarnessLongTaskStartRequest::decode(body(R"({"prompt":"p"})")).longTaskSteps().empty());

    const QString longLabel(130, u'x');
    const auto request = HarnessLongTaskStartRequest::decode(
        body((R"({"prompt":" Task ","trace_id":"  ","steps":[{"title":"T","hint":"H","settle_delay_ms":-50},
            {"type":"scroll","label":"  ","settleDelayMs":200,"settle_delay_ms":900},
            {"hint":"H3","value":" )"
              + longLabel.toStdString() + R"("}]})")
                 .c_str()));
    EXPECT_EQ(request.resolvedTraceID(), std::nullopt);
    const std::vector<HarnessLongTaskStep> steps = request.longTaskSteps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].title, "T");
    EXPECT_EQ(steps[0].goal, "H");
    EXPECT_EQ(steps[0].settleDelayMilliseconds, 0);
    EXPECT_EQ(steps[1].title, "Step 2");
    EXPECT_EQ(steps[1].goal, "Task");
    EXPECT_EQ(steps[1].actionLabel, "scroll");
    EXPECT_EQ(steps[1].settleDelayMilliseconds, 200);
    EXPECT_EQ(steps[2].title, "H3");
    EXPECT_EQ(steps[2].actionLabel, (u' ' + longLabel).left(120));
}

TEST(HarnessRequestRecordsTest, CompactAnswerCountsTargets)
{
    const json::OrderedJson full{{"ok", true}, {"trace_id", "t"}, {"targets", {1, 2, 3}}, {"repaired", false}};
    const json::OrderedJson compact = harnessrequests::compactPlanNextActionResponse(full);
    EXPECT_FALSE(compact.contains("targets"));
    EXPECT_EQ(compact["targetCount"], 3);
    EXPECT_EQ(compact["trace_id"], "t");
}

TEST(HarnessContractTest, CapabilitiesAndContractHoldTheirTexts)
{
    const json::OrderedJson capabilities = harnesscontract::capabilityDocument();
    EXPECT_EQ(capabilities.size(), 8u);
    ASSERT_EQ(capabilities["tools"].size(), 17u);
    EXPECT_EQ(capabilities["tools"].front(), "diruzu.agent_contract");
    EXPECT_EQ(capabilities["tools"][9], "diruzu.act");
    EXPECT_EQ(capabilities["tools"].back(), "diruzu.cancel_task");
    EXPECT_EQ(capabilities["task_planning"], false);
    EXPECT_EQ(capabilities["single_action"], true);

    const json::OrderedJson contract = harnesscontract::agentContractSnapshot();
    EXPECT_EQ(contract["baseURL"], "http://127.0.0.1:19474");
    EXPECT_EQ(contract["canonicalLoop"].size(), 10u);
    EXPECT_EQ(contract["canonicalLoop"][4].get<std::string>().substr(0, 46),
              "POST /v1/visual-context with visual_context=\"a");
    EXPECT_EQ(contract["normalEndpoints"][4], "POST /v1/act");
    EXPECT_EQ(contract["normalEndpoints"][7], "GET /v1/tasks/{task_id}");
    EXPECT_EQ(contract["normalEndpoints"][8], "GET /v1/tasks/{task_id}/events");
    EXPECT_EQ(contract["debugEndpoints"], json::OrderedJson({"GET /v1/targets", "GET /v1/screenshots"}));
    EXPECT_EQ(contract["rules"].size(), 10u);
}

}  // namespace
}  // namespace diruzu
