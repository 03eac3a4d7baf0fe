#include "engine/DiruzuEngineRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace diruzu {
namespace {

TEST(EngineRecordsTest, RecordsWriteGoldenJson)
{
    DiruzuEngineVisualContextSnapshot bare;
    bare.snapshotID = QStringLiteral("obs_1");
    bare.capturedAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    bare.decision.mode = QStringLiteral("compact_state");
    bare.decision.requestedMode = QStringLiteral("auto");

    DiruzuEngineVisualContextSnapshot traced = bare;
    traced.traceID = QStringLiteral("visual_1");
    traced.decision.screenChangedSinceLastSnapshot = false;

    DiruzuEngineSubmissionResult unsettled;
    unsettled.traceID = QStringLiteral("workflow_1");

    DiruzuEngineActiveSkill noSkill;
    noSkill.activeAppName = QStringLiteral("Notes");

    DiruzuEnginePlanNextActionResult refused;
    refused.traceID = QStringLiteral("action_1");
    refused.reason = QStringLiteral("ridiruzar_disabled");

    DiruzuEngineGroundTargetResult grounded;
    grounded.ok = true;
    grounded.traceID = QStringLiteral("ground_1");
    grounded.goal = QStringLiteral("save");
    grounded.actionType = QStringLiteral("click");
    grounded.candidateCount = 2;
    DiruzuEngineGroundedTarget target;
    target.targetID = QStringLiteral("ocr:Save:1:2:3:4");
    target.targetMark = 1;
    target.confidence = 0.5;
    target.box2D = {1, 2, 3, 4};
    grounded.target = target;

    const struct {
        const char* name;
        json::OrderedJson written;
        const char* expected;
    } cases[] = {
        {"no trace id, empty lists, no change flag", bare.toJson(),
         R"({"ok":false,"snapshotID":"obs_1","capturedAt":"2026-01-01T00:00:00.000Z","decision":{"mode":)"
         R"("compact_state","requestedMode":"auto","reasons":[],"screenshotAllowed":false,"screenshotIncluded":)"
         R"(false},"targetCount":0,"targets":[],"screenshots":[]})"},
        {"trace id under trace_id, false change written", traced.toJson(),
         R"({"ok":false,"trace_id":"visual_1","snapshotID":"obs_1","capturedAt":"2026-01-01T00:00:00.000Z",)"
         R"("decision":{"mode":"compact_state","requestedMode":"auto","reasons":[],"screenshotAllowed":false,)"
         R"("screenshotIncluded":false,"screenChangedSinceLastSnapshot":false},"targetCount":0,"targets":[],)"
         R"("screenshots":[]})"},
        {"submission without outcome", unsettled.toJson(),
         R"({"ok":false,"trace_id":"workflow_1","acceptedSteps":0,"ignoredSteps":0})"},
        {"active skill without skill", noSkill.toJson(), R"({"ok":true,"activeAppName":"Notes"})"},
        {"plan result always has trace_id, attempts, repaired, targets", refused.toJson(),
         R"({"ok":false,"trace_id":"action_1","reason":"ridiruzar_disabled","attempts":[],"repaired":false,)"
         R"("targets":[]})"},
        {"grounded target numbers", grounded.toJson(),
         R"({"ok":true,"trace_id":"ground_1","refreshed":false,"goal":"save","actionType":"click",)"
         R"("candidateCount":2,"target":{"targetID":"ocr:Save:1:2:3:4","targetMark":1,"label":"","source":"",)"
         R"("confidence":0.5,"box2D":[1,2,3,4],"globalCenter":[0,0],"globalBox":[0,0,0,0],)"
         R"("displayFrame":[0,0,0,0],"cacheAgeMs":0}})"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::optional<std::string> encoded = encodeEngineRecord(testCase.written);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, testCase.expected);
    }
}

TEST(EngineRecordsTest, NonFiniteRealCannotBeWritten)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        DiruzuEnginePlanNextActionResult result;
        DiruzuEngineActionAttempt attempt;
        attempt.plannedStep.matchedConfidence = bad;
        result.attempts.push_back(attempt);
        EXPECT_FALSE(encodeEngineRecord(result.toJson()));
    }
}

}  // namespace
}  // namespace diruzu
