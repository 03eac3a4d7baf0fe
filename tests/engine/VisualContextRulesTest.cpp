#include "engine/DiruzuEngine.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

TEST(VisualContextRulesTest, RequestedModes)
{
    const struct {
        std::optional<QString> text;
        const char* mode;
    } cases[] = {
        {std::nullopt, "auto"},
        {QStringLiteral("No-Screenshot"), "none"},
        {QStringLiteral("compact_state"), "compact_state"},
        {QStringLiteral("Target-Crop"), "target_crop"},
        {QStringLiteral("full screenshot"), "full_screenshot"},
        {QStringLiteral("!!"), "auto"},
        {QStringLiteral("screenshots"), "auto"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(parseVisualContextMode(testCase.text), QString::fromLatin1(testCase.mode))
            << testCase.text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(VisualContextRulesTest, CropRectangles)
{
    const struct {
        const char* name;
        std::array<double, 4> box;
        Rect expected;
    } cases[] = {
        // 4 × 4 box: margin 120 gives 244 × 244, widened to 360 × 260 around its centre.
        {"tiny box", {500, 400, 504, 404}, Rect(322, 272, 360, 260)},
        // 200 wide: margin 420 (600 clamped), clipped at the top and the bottom.
        {"wide box", {800, 400, 1000, 420}, Rect(380, 0, 900, 832)},
        // Near the top-left corner: clipped at 0, not shifted right or down.
        {"edge box", {2, 3, 12, 13}, Rect(0, 0, 187, 138)},
        // Fractional box: the origin rounds down, the size up from the unrounded origin.
        {"fractional", {100.5, 100.5, 110.5, 110.5}, Rect(0, 0, 286, 236)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Rect rect = targetCropRect(testCase.box, 1280, 832);
        EXPECT_EQ(rect, testCase.expected);
    }
}

class DecisionTest : public ::testing::Test {
protected:
    DiruzuEngine makeEngine(bool screenshots)
    {
        DiruzuEngine::Providers providers;
        providers.isScreenshotStreamingEnabled = [screenshots] { return screenshots; };
        return DiruzuEngine(std::move(providers), DiruzuEngine::Services{});
    }
};

TEST_F(DecisionTest, FirstApplicableRuleDecides)
{
    RunningApplication blender;
    blender.localizedName = QStringLiteral("Blender 4");
    const struct {
        const char* name;
        bool allowed;
        const char* requested;
        std::optional<QString> reason;
        std::optional<RunningApplication> app;
        int targets;
        std::optional<QString> status;
        bool focus;
        const char* mode;
        QStringList reasons;
    } cases[] = {
        {"none beats the switch",
         false,
         "none",
         std::nullopt,
         std::nullopt,
         3,
         std::nullopt,
         false,
         "none",
         {QStringLiteral("agent_requested_no_screenshot")}},
        {"switch off",
         false,
         "full_screenshot",
         QStringLiteral("why"),
         std::nullopt,
         3,
         std::nullopt,
         false,
         "compact_state",
         {QStringLiteral("why"), QStringLiteral("screenshots_disabled")}},
        {"crop without target",
         true,
         "target_crop",
         std::nullopt,
         std::nullopt,
         3,
         std::nullopt,
         false,
         "full_screenshot",
         {QStringLiteral("target_crop_requested_without_target")}},
        {"auto, nothing to add",
         true,
         "auto",
         std::nullopt,
         std::nullopt,
         3,
         std::nullopt,
         false,
         "compact_state",
         {QStringLiteral("local_state_sufficient")}},
        {"auto, reason text alone",
         true,
         "auto",
         QStringLiteral("just looking"),
         std::nullopt,
         3,
         std::nullopt,
         false,
         "compact_state",
         {QStringLiteral("just looking")}},
        {"auto, reason asks",
         true,
         "auto",
         QStringLiteral("restart"),
         std::nullopt,
         3,
         std::nullopt,
         false,
         "full_screenshot",
         {QStringLiteral("restart"), QStringLiteral("reason_requests_visual_context")}},
        {"auto, canvas with focus crops",
         true,
         "auto",
         std::nullopt,
         blender,
         0,
         std::nullopt,
         true,
         "target_crop",
         {QStringLiteral("canvas_app"), QStringLiteral("no_local_targets"), QStringLiteral("focus_target_available")}},
        {"auto, ambiguous focus",
         true,
         "auto",
         std::nullopt,
         std::nullopt,
         3,
         QStringLiteral("target_ambiguous"),
         true,
         "full_screenshot",
         {QStringLiteral("target_ambiguous"), QStringLiteral("focus_target_available")}},
        {"auto, not found",
         true,
         "auto",
         std::nullopt,
         std::nullopt,
         3,
         QStringLiteral("target_not_found"),
         false,
         "full_screenshot",
         {QStringLiteral("target_not_found")}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DiruzuEngine engine = makeEngine(testCase.allowed);
        const DiruzuEngineVisualContextDecision decision =
            engine.decideVisualContext(QString::fromLatin1(testCase.requested), testCase.reason, testCase.app,
                                       testCase.targets, testCase.status, testCase.focus);
        EXPECT_EQ(decision.mode, QString::fromLatin1(testCase.mode));
        EXPECT_EQ(decision.reasons, testCase.reasons);
        EXPECT_EQ(decision.screenshotAllowed, testCase.allowed);
        EXPECT_FALSE(decision.screenChangedSinceLastSnapshot);
    }
}

}  // namespace
}  // namespace diruzu
