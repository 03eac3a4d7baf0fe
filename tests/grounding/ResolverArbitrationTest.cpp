// The element resolver asking JEV to choose between close candidates, on a
// fixture desktop of near-identical "Save" targets, with the loopback JEV
// peer answering.

#include "GroundingDesktop.h"
#include "JevTestSupport.h"

#include "perception/AccessibilityMarkRegistry.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using nlohmann::json;
using testing::AssistRig;
using testing::JevPeer;
using testing::runTask;
namespace vd = diruzu::platform::virtualdesktop;

const QString kSave = QStringLiteral("Save");
const QString kWriter = QStringLiteral("Writer");

// The fixture's display is 1440 × 900 points at one pixel per point, so a
// capture pixel is a top-left global point.
struct ArbitrationRig : AssistRig {
    std::unique_ptr<vd::VirtualMac> mac = testing::loadFixtureDesktop("arbitration-save.json", clock);
    vd::VirtualDesktopControl& desktop = mac->control();
    ScreenStabilityMonitor monitor{clock, *mac->services().windowServer, 600};
    LocalPerceptionTargetCache cache{clock, monitor};
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    ElementResolver resolver{resolverEnvironment(&assist)};

    ElementResolver::Environment resolverEnvironment(JevVoiceAssist* judge)
    {
        ElementResolver::Environment made;
        made.accessibility.driver = DriverEnvironment{mac->services(), &clock};
        made.accessibility.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        made.accessibility.markRegistry = &registry;
        made.accessibility.noAXTreeFlags = &flags;
        made.localPerceptionCache = &cache;
        made.jevVoiceAssist = judge;
        return made;
    }

    CompanionScreenCapture capture() const { return testing::mainDisplayCapture(clock); }

    Rect topLeftFrame(const char* scenarioId) const
    {
        return desktop.elementById(QString::fromLatin1(scenarioId))->frameTopLeft;
    }
    Point pixelOn(const char* scenarioId) const { return topLeftFrame(scenarioId).center(); }

    std::optional<ElementResolver::Resolution> arbitrate(ElementResolver& judged, const QString& label,
                                                         std::optional<Point> pixel,
                                                         std::optional<QString> appName = kWriter,
                                                         bool expectsTextInput = false)
    {
        JevTargetArbitration::StepContext step;
        step.task = QStringLiteral("Save the quarterly report");
        step.stepDescription = QStringLiteral("save the report");
        step.actionName = expectsTextInput ? QStringLiteral("type") : QStringLiteral("click");
        step.targetLabelFromGemini = label;
        return runTask(judged.resolveWithArbitration(
            label, step, pixel, pixel ? std::optional(capture()) : std::nullopt, std::move(appName), expectsTextInput));
    }
    std::optional<ElementResolver::Resolution> arbitrate(std::optional<Point> pixel)
    {
        return arbitrate(resolver, kSave, pixel);
    }

    // The candidates of the last question: id → how JEV saw it.
    std::vector<std::pair<std::string, std::string>> askedCandidates() const
    {
        std::vector<std::pair<std::string, std::string>> asked;
        if (peer.requests().empty()) {
            ADD_FAILURE() << "JEV was not asked";
            return asked;
        }
        const json body = peer.requests().back().json();
        for (const json& candidate : body["state"]["candidates"]) {
            asked.emplace_back(candidate["id"].get<std::string>(), candidate["describes"].get<std::string>());
        }
        return asked;
    }

    QStringList resolverLines() const { return linesStartingWith(QStringLiteral("[ElementResolver]")); }
};

json pickAnswer(const std::string& choice, json probabilities, json more = json::object())
{
    json answers = std::move(more);
    answers["pick"] = {{"choice", choice}, {"probabilities", std::move(probabilities)}};
    return {{"answers", std::move(answers)}};
}

json undecidedAnswer()
{
    return pickAnswer("c1", {{"c1", 0.4}, {"c2", 0.3}, {"__none__", 0.3}});
}

const std::string kChrome = "in the browser's own toolbar or tabs, outside the web page, top left of the screen";

TEST(ResolverArbitrationTest, JevSeesEachCloseMatchWithItsPlaceValueFocusAndRelationToThePoint)
{
    ArbitrationRig rig;
    rig.peer.addReply(JevPeer::Reply::json(undecidedAnswer()));
    EXPECT_FALSE(rig.arbitrate(rig.pixelOn("save-as")));

    // Gemini pointed at Save As; the tolerance is 135 points. The page's
    // Save is 136 points away, the menu 126, Save All 100.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"c1", "button \"Save\"; inside the web page, top left of the screen"},
        {"c2", "button \"Save\"; " + kChrome + "; close to where Gemini pointed"},
        {"c3", "button \"Save As\"; " + kChrome + "; this is exactly where Gemini pointed"},
        {"c4", "button \"Save All\"; " + kChrome + "; close to where Gemini pointed"},
        {"c5", "button \"Saved\"; " + kChrome},
        {"c6",
         "text field \"Save to\"; currently contains \"report-q3.pdf\"; in the browser's own toolbar or tabs, "
         "outside the web page, top center of the screen; has keyboard focus"},
        {"c7", "menu bar item \"Saves\"; in the menu bar, top left of the screen; close to where Gemini pointed"},
    };
    EXPECT_EQ(rig.askedCandidates(), expected);
    EXPECT_EQ(rig.resolverLines(),
              QStringList{QStringLiteral("[ElementResolver] asking JEV to choose among 7 candidates for \"Save\"")});
    EXPECT_FALSE(rig.resolver.lastJevNoneFitsExplanation);
}

TEST(ResolverArbitrationTest, APickBecomesTheResolutionWithItsSummary)
{
    ArbitrationRig rig;
    rig.peer.addReply(JevPeer::Reply::json(pickAnswer(
        "c2", {{"c2", 0.8}, {"c3", 0.15}, {"c1", 0.03}, {"__none__", 0.02}}, {{"fits::c2", {{"noul", 0.9}}}})));
    const auto resolution = rig.arbitrate(rig.pixelOn("save-as"));
    ASSERT_TRUE(resolution);

    const Rect saveFrame = flipRectY(rig.topLeftFrame("save"), 900);
    EXPECT_EQ(resolution->globalScreenPoint, saveFrame.center());
    EXPECT_EQ(resolution->displayFrame, Rect(0, 0, 1440, 900));
    EXPECT_EQ(resolution->label, kSave);
    EXPECT_EQ(resolution->source, ElementResolver::ResolutionSource::accessibilityTree);
    EXPECT_EQ(resolution->globalScreenRect, saveFrame);
    EXPECT_EQ(resolution->matchedTitle, kSave);
    EXPECT_EQ(resolution->matchedRole, QStringLiteral("AXButton"));
    ASSERT_TRUE(resolution->accessibilityElement);
    EXPECT_EQ(rig.resolver.inspector().label(*resolution->accessibilityElement), kSave);
    EXPECT_EQ(resolution->jevVerdictSummary,
              QStringLiteral("chose c2 p=0.80 confidence=0.80 none=0.02 [c2 0.80 fit 0.90, c3 0.15, c1 0.03]"));
    EXPECT_FALSE(resolution->labelMatchText);
    EXPECT_EQ(rig.resolverLines().last(),
              QStringLiteral("[ElementResolver] \u2713 JEV chose \"Save\" [AXButton] for \"Save\""));

    // The page's Save scores clearly best, so the rules would have taken it.
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    const EventMetadata& metadata = rig.recorded.events[0].metadata;
    EXPECT_EQ(metadata.value(QStringLiteral("rank_1")),
              QString::fromStdString("c2: button \"Save\"; " + kChrome + "; close to where Gemini pointed"));
    EXPECT_EQ(metadata.value(QStringLiteral("rank_2")),
              QString::fromStdString("c3: button \"Save As\"; " + kChrome + "; this is exactly where Gemini pointed"));
    EXPECT_EQ(metadata.value(QStringLiteral("rank_3")),
              QStringLiteral("c1: button \"Save\"; inside the web page, top left of the screen"));
    EXPECT_FALSE(metadata.contains(QStringLiteral("rank_4")));
    EXPECT_EQ(metadata.value(QStringLiteral("rules_pick")), QStringLiteral("c1"));
    EXPECT_EQ(metadata.value(QStringLiteral("agrees_with_rules")), QStringLiteral("false"));
}

TEST(ResolverArbitrationTest, TheElementUnderThePointSeenOnlyByLocalPerceptionCanBePicked)
{
    ArbitrationRig rig;
    // A blank part of the web page, where only the screenshot shows a label.
    const Rect drawn(660, 580, 100, 30);
    rig.cache.store({testing::GroundingDesktop::target(drawn, "Save draft")}, Size{1440, 900}, Rect(0, 0, 1440, 900));
    rig.peer.addReply(JevPeer::Reply::json(pickAnswer("p1", {{"p1", 0.9}, {"c1", 0.05}, {"__none__", 0.05}})));

    const auto resolution = rig.arbitrate(drawn.center());
    ASSERT_TRUE(resolution);
    const Rect frame = flipRectY(drawn, 900);
    EXPECT_EQ(resolution->source, ElementResolver::ResolutionSource::localPerceptionCache);
    EXPECT_EQ(resolution->globalScreenPoint, frame.center());
    EXPECT_EQ(resolution->globalScreenRect, frame);
    EXPECT_EQ(resolution->displayFrame, Rect(0, 0, 1440, 900));
    EXPECT_EQ(resolution->matchedTitle, QStringLiteral("Save draft"));
    EXPECT_FALSE(resolution->matchedRole);
    EXPECT_FALSE(resolution->accessibilityElement);
    EXPECT_TRUE(resolution->jevVerdictSummary);

    const auto asked = rig.askedCandidates();
    ASSERT_EQ(asked.size(), 8u);
    EXPECT_EQ(asked.back(),
              (std::pair<std::string, std::string>{
                  "p1", "element \"Save draft\"; center of the screen; this is exactly where Gemini pointed"}));
    EXPECT_EQ(rig.resolverLines(),
              (QStringList{QStringLiteral("[ElementResolver] asking JEV to choose among 8 candidates for \"Save\""),
                           QStringLiteral("[ElementResolver] \u2713 JEV chose \"Save draft\" [?] for \"Save\"")}));
}

TEST(ResolverArbitrationTest, NoneFitsIsExplainedAndTheTiersThenTakeGeminisPoint)
{
    ArbitrationRig rig;
    rig.peer.addReply(JevPeer::Reply::json(pickAnswer("__none__", {{"__none__", 0.9}, {"c1", 0.1}})));
    const Point pixel = rig.pixelOn("save-as");
    EXPECT_FALSE(rig.arbitrate(pixel));
    const QString explanation = QStringLiteral("Diruzu's quick check judged that none of the on-screen matches for "
                                               "\"Save\" (\"Save\", \"Save\", \"Save As\") is what this step means");
    EXPECT_EQ(rig.resolver.lastJevNoneFitsExplanation, explanation);
    EXPECT_EQ(rig.resolverLines().last(),
              QStringLiteral("[ElementResolver] JEV: none of the candidates fits \"Save\" "
                             "\u2014 the rules decide, and Gemini is told"));

    const auto resolution =
        runTask(rig.resolver.resolve(kSave, pixel, rig.capture(), kWriter, std::nullopt, false, false, true));
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->source, ElementResolver::ResolutionSource::llmRawCoordinates);
    EXPECT_EQ(resolution->globalScreenPoint, flipPointY(pixel, 900));
    EXPECT_EQ(resolution->matchedTitle, QStringLiteral("Save As"));
    // The tiers leave the explanation for the runner.
    EXPECT_EQ(rig.resolver.lastJevNoneFitsExplanation, explanation);
}

TEST(ResolverArbitrationTest, AnUnreadableAnswerLeavesTheRulesToDecide)
{
    ArbitrationRig rig;
    rig.resolver.lastJevNoneFitsExplanation = QStringLiteral("from an earlier step");
    rig.peer.addReply(JevPeer::Reply::json(pickAnswer("c9", {{"c9", 0.9}})));
    EXPECT_FALSE(rig.arbitrate(rig.pixelOn("save-as")));
    EXPECT_FALSE(rig.resolver.lastJevNoneFitsExplanation);
    EXPECT_EQ(rig.assistLines(),
              QStringList{QStringLiteral("[JEV assist] target arbitration unreadable: Jev sent "
                                         "something unreadable: incomplete or invalid target "
                                         "arbitration")});
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    EXPECT_EQ(rig.recorded.events[0].name, QStringLiteral("target_arbitration"));
    EXPECT_EQ(rig.recorded.events[0].status, QStringLiteral("failed"));
    EXPECT_EQ(rig.resolverLines().size(), 1);
}

TEST(ResolverArbitrationTest, CasesThatNeverReachJev)
{
    enum class Setup { none, flagged, noJudge };
    struct Case {
        const char* name;
        Setup setup;
        QString appName;
        bool hasPoint;
    };
    const Case cases[] = {
        {"app flagged as having no tree", Setup::flagged, kWriter, true},
        {"vision-only app", Setup::none, QStringLiteral("Blender"), true},
        {"no judge configured", Setup::noJudge, kWriter, true},
        // Without a point the page's Save (122) leads Save (110) clearly.
        {"clear best without a point", Setup::none, kWriter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArbitrationRig rig;
        if (c.setup == Setup::flagged) {
            rig.flags.flag(kWriter);
        }
        ElementResolver unjudged(rig.resolverEnvironment(nullptr));
        ElementResolver& resolver = c.setup == Setup::noJudge ? unjudged : rig.resolver;
        resolver.lastJevNoneFitsExplanation = QStringLiteral("from an earlier step");

        EXPECT_FALSE(rig.arbitrate(resolver, kSave, c.hasPoint ? std::optional(rig.pixelOn("save-as")) : std::nullopt,
                                   c.appName));
        EXPECT_FALSE(resolver.lastJevNoneFitsExplanation);
        EXPECT_TRUE(rig.peer.requests().empty());
        EXPECT_TRUE(rig.resolverLines().isEmpty());
        EXPECT_TRUE(rig.recorded.events.empty());
    }
}

TEST(ResolverArbitrationTest, TheRelationToThePointFollowsTheFrameMarginAndTheTolerance)
{
    struct Case {
        const char* name;
        double x;
        std::string relation;
    };
    // Save spans x 120…200 (centre 160) on the row y 120…150 (centre 135).
    const Case cases[] = {
        {"inside the frame grown by 8", 207, "; this is exactly where Gemini pointed"},
        {"on the edge of the frame grown by 8", 208, "; close to where Gemini pointed"},
        {"135 points from the centre", 295, "; close to where Gemini pointed"},
        {"136 points from the centre", 296, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArbitrationRig rig;
        rig.peer.addReply(JevPeer::Reply::json(undecidedAnswer()));
        rig.arbitrate(Point{c.x, 135});
        const auto asked = rig.askedCandidates();
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[1], (std::pair<std::string, std::string>{"c2", "button \"Save\"; " + kChrome + c.relation}));
    }
}

TEST(ResolverArbitrationTest, APasswordFieldsValueNeverGoesOut)
{
    ArbitrationRig rig;
    rig.peer.addReply(JevPeer::Reply::json(undecidedAnswer()));
    rig.arbitrate(rig.resolver, QStringLiteral("Password"), rig.pixelOn("password-hint"), kWriter, true);
    ASSERT_EQ(rig.peer.requests().size(), 1u);
    const QByteArray body = rig.peer.requests()[0].body;
    EXPECT_FALSE(body.contains("hunter2"));
    // An ordinary field's value does go.
    EXPECT_TRUE(body.contains("currently contains \\\"first pet\\\""));
}

}  // namespace
}  // namespace diruzu
