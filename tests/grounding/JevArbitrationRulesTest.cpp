#include "QtPrinters.h"

#include "grounding/JevTargetArbitration.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace JevTargetArbitration;
using nlohmann::json;

Candidate candidate(QString id, QString role, QString label, std::optional<int> score = std::nullopt,
                    RelationToGeminiPoint relation = RelationToGeminiPoint::noPointGiven)
{
    Candidate c;
    c.id = std::move(id);
    c.accessibilityRole = std::move(role);
    c.label = std::move(label);
    c.labelMatchScore = score;
    c.relationToGeminiPoint = relation;
    return c;
}

std::vector<Candidate> saveCandidates()
{
    return {candidate(QStringLiteral("c1"), QStringLiteral("AXButton"), QStringLiteral("Save")),
            candidate(QStringLiteral("c2"), QStringLiteral("AXButton"), QStringLiteral("Save As")),
            candidate(QStringLiteral("c3"), QStringLiteral("AXButton"), QStringLiteral("Save All"))};
}

JevAnswer pickAnswer(QString choice, QMap<QString, double> probabilities, std::optional<double> confidence = {})
{
    JevAnswer answer;
    answer.choice = std::move(choice);
    answer.probabilities = std::move(probabilities);
    answer.confidence = confidence;
    return answer;
}

JevAnswer fitAnswer(double value)
{
    JevAnswer answer;
    answer.noul = value;
    return answer;
}

TEST(JevTargetArbitrationTest, RoleWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"AXTextField", "text field"},
        {"AXSecureTextField", "password field"},
        {"AXPopUpButton", "pop-up menu"},
        {"AXRow", "list row"},
        {"AXIncrementor", "stepper"},
        {"AXStaticText", "text"},
        {"", "element"},
        {"AXGroup", "group"},
        {"AXWebArea", "webarea"},
        {"AX", "element"},
        {"MyRole", "myrole"},
        {"axbutton", "axbutton"},
    };
    for (const auto& [role, words] : cases) {
        EXPECT_EQ(roleWord(QString::fromLatin1(role)), QString::fromLatin1(words)) << role;
    }
}

TEST(JevTargetArbitrationTest, PromptDescriptions)
{
    Candidate field = candidate(QStringLiteral("c1"), QStringLiteral("AXTextField"), QStringLiteral("Email"));
    field.placeholder = QStringLiteral("Search");
    field.placement = Placement::insideWebPage;
    field.regionName = QStringLiteral("top center");
    field.hasKeyboardFocus = true;
    field.relationToGeminiPoint = RelationToGeminiPoint::nearThePoint;

    Candidate sameTexts = candidate(QStringLiteral("c2"), QStringLiteral("AXTextField"), QStringLiteral("Name"));
    sameTexts.placeholder = QStringLiteral("Name");
    sameTexts.currentValue = QStringLiteral("Name");
    sameTexts.placement = Placement::notKnown;
    sameTexts.relationToGeminiPoint = RelationToGeminiPoint::underThePoint;

    Candidate unlabeled = candidate(QStringLiteral("c3"), QStringLiteral("AXButton"), QStringLiteral("  \n "));
    unlabeled.currentValue = QStringLiteral("x").repeated(61);
    unlabeled.placement = Placement::browserChromeOutsideWebPage;
    unlabeled.relationToGeminiPoint = RelationToGeminiPoint::awayFromThePoint;

    Candidate menu = candidate(QStringLiteral("c4"), QStringLiteral("AXMenuBarItem"), QStringLiteral("File"));
    menu.placement = Placement::menuBar;

    const std::pair<Candidate, QString> cases[] = {
        {field,
         QStringLiteral("text field \"Email\"; placeholder \"Search\"; inside the web page, top center of the "
                        "screen; has keyboard focus; close to where Gemini pointed")},
        {sameTexts, QStringLiteral("text field \"Name\"; this is exactly where Gemini pointed")},
        {unlabeled,
         QStringLiteral("unlabeled button; currently contains \"") + QStringLiteral("x").repeated(60)
             + QStringLiteral("\u2026\"; in the browser's own toolbar or tabs, outside the web page")},
        {menu, QStringLiteral("menu bar item \"File\"; in the menu bar")},
    };
    for (const auto& [c, expected] : cases) {
        EXPECT_EQ(c.promptDescription(), expected) << c.id.toStdString();
    }
}

TEST(JevTargetArbitrationTest, ShouldArbitrate)
{
    using R = RelationToGeminiPoint;
    const auto scored = [](QString id, int score, R relation) {
        return candidate(std::move(id), QStringLiteral("AXButton"), QStringLiteral("x"), score, relation);
    };
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        bool expected;
    };
    const Case cases[] = {
        {"one candidate", {scored("c1", 100, R::underThePoint)}, false},
        {"none scored", {candidate("c1", "AXButton", "a"), candidate("c2", "AXButton", "b")}, true},
        {"runner-up under the point",
         {scored("c1", 100, R::awayFromThePoint), scored("c2", 90, R::underThePoint)},
         true},
        {"best under the point", {scored("c1", 100, R::underThePoint), scored("c2", 90, R::awayFromThePoint)}, false},
        {"no point at all", {scored("c1", 100, R::noPointGiven), scored("c2", 90, R::noPointGiven)}, false},
        {"within the margin", {scored("c1", 100, R::noPointGiven), scored("c2", 96, R::noPointGiven)}, true},
        {"exactly at the margin", {scored("c1", 100, R::noPointGiven), scored("c2", 95, R::noPointGiven)}, true},
        {"two under the point", {scored("c1", 100, R::underThePoint), scored("c2", 90, R::underThePoint)}, true},
        {"nothing under a point", {scored("c1", 100, R::nearThePoint), scored("c2", 90, R::awayFromThePoint)}, true},
        {"unscored p1 under the point",
         {scored("c1", 100, R::awayFromThePoint), candidate("p1", "", "Saved", std::nullopt, R::underThePoint)},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shouldArbitrate(c.candidates, 5), c.expected) << c.name;
    }
}

StepContext clickContext()
{
    StepContext context;
    context.task = QStringLiteral("Save the report");
    context.stepDescription = QStringLiteral("save it");
    context.actionName = QStringLiteral("click");
    context.targetLabelFromGemini = QStringLiteral("Save");
    return context;
}

TEST(JevTargetArbitrationTest, QuestionsDropRepeatsAndOfferAtMostEight)
{
    Candidate first = candidate(QStringLiteral("c1"), QStringLiteral("AXButton"), QStringLiteral("Save"));
    Candidate sameID = candidate(QStringLiteral("c1"), QStringLiteral("AXButton"), QStringLiteral("Other"));
    Candidate sameText = candidate(QStringLiteral("c2"), QStringLiteral("AXButton"), QStringLiteral("Save"));
    // c2's id was spent on a repeated description: a later c2 is skipped too.
    Candidate laterC2 = candidate(QStringLiteral("c2"), QStringLiteral("AXButton"), QStringLiteral("Close"));
    Candidate none = candidate(QStringLiteral("__none__"), QStringLiteral("AXButton"), QStringLiteral("None"));
    Candidate empty = candidate(QString(), QStringLiteral("AXButton"), QStringLiteral("Blank"));

    EXPECT_FALSE(question(clickContext(), {first, sameID}));
    EXPECT_FALSE(question(clickContext(), {first, sameText}));
    EXPECT_FALSE(question(clickContext(), {first, sameText, laterC2, none, empty}));

    std::vector<Candidate> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back(
            candidate(QStringLiteral("c%1").arg(i), QStringLiteral("AXButton"), QStringLiteral("B%1").arg(i)));
    }
    const auto asked = question(clickContext(), twelve);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->offered.size(), 8u);
    QStringList keys = asked->questions.keys();
    QStringList expected = {QStringLiteral("pick")};
    for (int i = 1; i <= 8; ++i) {
        expected.append(QStringLiteral("fits::c%1").arg(i));
    }
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(asked->questions[QStringLiteral("pick")].criteria->size(), 9);
    EXPECT_EQ(asked->state["candidates"].size(), 8u);
}

TEST(JevTargetArbitrationTest, TheQuestionCarriesTheStepInClippedTexts)
{
    struct Case {
        const char* action;
        const char* phrase;
        bool typing;
    };
    const Case cases[] = {{"type", "type text into", true},
                          {"triple_click", "click", false},
                          {"hover", "click", false},
                          {"double_click", "double-click", false},
                          {"right_click", "right-click", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        StepContext context = clickContext();
        context.actionName = QString::fromLatin1(c.action);
        context.task = QStringLiteral("t").repeated(300);
        context.textToType =
            c.typing ? std::optional<QString>(QStringLiteral("hello")) : std::optional<QString>(QString());
        context.applicationName = QStringLiteral("TextEdit");
        for (int i = 1; i <= 7; ++i) {
            context.recentCompletedSteps.append(QStringLiteral("step %1").arg(i));
        }
        const auto asked = question(context, saveCandidates());
        ASSERT_TRUE(asked);
        json step = {{"action", c.phrase}, {"target_named_by_gemini", "Save"}, {"step_description", "save it"}};
        if (c.typing) {
            step["text_to_type"] = "hello";
        }
        const json expectedState = {
            {"task", QStringLiteral("t").repeated(240).toStdString() + "\u2026"},
            {"this_step", step},
            {"steps_already_done", {"step 3", "step 4", "step 5", "step 6", "step 7"}},
            {"candidates",
             {{{"id", "c1"}, {"describes", "button \"Save\""}},
              {{"id", "c2"}, {"describes", "button \"Save As\""}},
              {{"id", "c3"}, {"describes", "button \"Save All\""}}}},
            {"app", "TextEdit"},
        };
        EXPECT_EQ(asked->state, expectedState);
        const QString pick = asked->questions[QStringLiteral("pick")].instructions;
        EXPECT_EQ(pick,
                  c.typing ? QStringLiteral("Which candidate is the text input where `this_step.text_to_type` "
                                            "should be typed for `this_step.step_description`? Gemini called it "
                                            "`this_step.target_named_by_gemini`.")
                           : QStringLiteral("Which candidate is the element Gemini means by "
                                            "`this_step.target_named_by_gemini`, the one to ")
                          + QString::fromLatin1(c.phrase) + QStringLiteral(" for `this_step.step_description`?"));
        EXPECT_EQ(asked->questions[QStringLiteral("fits::c2")].instructions,
                  QStringLiteral("The button \"Save As\" is the element this step should ")
                      + QString::fromLatin1(c.phrase) + QLatin1Char('.'));
        EXPECT_EQ(asked->questions[QStringLiteral("pick")].criteria->value(QStringLiteral("__none__")),
                  QStringLiteral("None of these elements is the one this step means"));
    }
}

TEST(JevTargetArbitrationTest, VerdictParse)
{
    const auto offered = saveCandidates();
    using Kind = Verdict::Outcome::Kind;
    struct Case {
        const char* name;
        JevAnswers answers;
        std::optional<Kind> outcome;  // nothing: rejected
    };
    const QString c1 = QStringLiteral("c1"), c2 = QStringLiteral("c2"), none = QStringLiteral("__none__");
    const auto fits = [](QString id, double value) {
        return std::pair<QString, JevAnswer>{"fits::" + id, fitAnswer(value)};
    };
    const Case cases[] = {
        {"no answers", {}, std::nullopt},
        {"no pick", {{QStringLiteral("other"), pickAnswer(c2, {{c2, 1.0}})}}, std::nullopt},
        {"pick without choice", {{QStringLiteral("pick"), JevAnswer{}}}, std::nullopt},
        {"choice not offered", {{QStringLiteral("pick"), pickAnswer(QStringLiteral("c9"), {{c2, 1.0}})}}, std::nullopt},
        {"no probabilities", {{QStringLiteral("pick"), pickAnswer(c2, {})}}, std::nullopt},
        {"probability above 1", {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 1.2}})}}, std::nullopt},
        {"key not offered",
         {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 0.9}, {QStringLiteral("c9"), 0.1}})}},
         std::nullopt},
        {"choice without probability", {{QStringLiteral("pick"), pickAnswer(c2, {{c1, 0.9}})}}, std::nullopt},
        {"choice not the highest", {{QStringLiteral("pick"), pickAnswer(c2, {{c1, 0.6}, {c2, 0.5}})}}, std::nullopt},
        {"pick with fit", {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 0.62}})}, fits(c2, 0.45)}, Kind::pick},
        {"low fit", {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 0.62}})}, fits(c2, 0.35)}, Kind::undecided},
        {"sure without fit", {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 0.86}})}}, Kind::pick},
        {"fit out of range ignored",
         {{QStringLiteral("pick"), pickAnswer(c2, {{c2, 0.62}})}, fits(c2, 1.3)},
         Kind::undecided},
        {"none at 0.7", {{QStringLiteral("pick"), pickAnswer(none, {{none, 0.7}, {c1, 0.3}})}}, Kind::noneFits},
        {"none at 0.69", {{QStringLiteral("pick"), pickAnswer(none, {{none, 0.69}, {c1, 0.31}})}}, Kind::undecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.outcome) {
            try {
                (void)Verdict::parse(c.answers, offered);
                ADD_FAILURE() << "accepted";
            } catch (const JevError& error) {
                EXPECT_EQ(*error.errorDescription(),
                          QStringLiteral("Jev sent something unreadable: incomplete or "
                                         "invalid target arbitration"));
            }
            continue;
        }
        EXPECT_EQ(Verdict::parse(c.answers, offered).outcome.kind, *c.outcome);
    }
}

TEST(JevTargetArbitrationTest, RankingAndSummary)
{
    const QString c1 = QStringLiteral("c1"), c2 = QStringLiteral("c2"), c3 = QStringLiteral("c3");
    JevAnswers answers = {
        {QStringLiteral("pick"),
         pickAnswer(c2, {{c2, 0.81}, {c1, 0.10}, {c3, 0.04}, {QStringLiteral("__none__"), 0.05}}, 0.75)},
        {QStringLiteral("fits::c2"), fitAnswer(0.92)},
        {QStringLiteral("fits::c1"), fitAnswer(0.30)},
    };
    const Verdict verdict = Verdict::parse(answers, saveCandidates());
    EXPECT_EQ(verdict.outcome, Verdict::Outcome::pick(c2));
    EXPECT_EQ(
        verdict.summary(),
        QStringLiteral("chose c2 p=0.81 confidence=0.75 none=0.05 [c2 0.81 fit 0.92, c1 0.10 fit 0.30, c3 0.04]"));
    EXPECT_EQ(verdict.outcomeWord(), QStringLiteral("pick c2"));

    // Equal probabilities rank by key; no confidence falls back to p; no
    // "__none__" counts as 0.
    const Verdict tie =
        Verdict::parse({{QStringLiteral("pick"), pickAnswer(c1, {{c2, 0.4}, {c1, 0.4}, {c3, 0.2}})}}, saveCandidates());
    EXPECT_EQ(tie.rankedCandidateIDs, (QStringList{c1, c2, c3}));
    EXPECT_EQ(tie.summary(), QStringLiteral("chose c1 p=0.40 confidence=0.40 none=0.00 [c1 0.40, c2 0.40, c3 0.20]"));
}

TEST(JevTargetArbitrationTest, StepContexts)
{
    WorkflowPlan plan;
    plan.goal = QStringLiteral("File the report");
    plan.app = QStringLiteral("TextEdit");
    const QStringList done = {QStringLiteral("opened TextEdit")};
    struct Case {
        const char* name;
        WorkflowStep::StepType type;
        QString hint;
        bool withPlan;
        std::optional<QString> action;  // nothing: no context
        QString description;
        std::optional<QString> textToType;
    };
    using T = WorkflowStep::StepType;
    const Case cases[] = {
        {"click with hint", T::click, QStringLiteral("open the menu"), true, QStringLiteral("click"),
         QStringLiteral("open the menu"), std::nullopt},
        {"set value types", T::setValue, QString(), true, QStringLiteral("type"), QStringLiteral("File the report"),
         QStringLiteral("hello")},
        {"type without plan", T::type, QString(), false, QStringLiteral("type"), QStringLiteral("Body"),
         QStringLiteral("hello")},
        {"right click", T::rightClick, QString(), false, QStringLiteral("right_click"), QStringLiteral("Body"),
         std::nullopt},
        {"drag", T::drag, QString(), true, QStringLiteral("drag"), QStringLiteral("File the report"), std::nullopt},
        {"scroll", T::scroll, QString(), true, std::nullopt, {}, std::nullopt},
        {"open app", T::openApp, QString(), true, std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowStep step;
        step.type = c.type;
        step.hint = c.hint;
        step.value = QStringLiteral("hello");
        const auto context =
            stepContext(&step, c.withPlan ? &plan : nullptr, QStringLiteral("Body"), QStringLiteral("task"), done);
        ASSERT_EQ(context.has_value(), c.action.has_value());
        if (!context) {
            continue;
        }
        EXPECT_EQ(context->actionName, *c.action);
        EXPECT_EQ(context->stepDescription, c.description);
        EXPECT_EQ(context->textToType, c.textToType);
        EXPECT_EQ(context->applicationName, c.withPlan ? plan.app : std::nullopt);
        EXPECT_EQ(context->recentCompletedSteps, done);
        EXPECT_EQ(context->targetLabelFromGemini, QStringLiteral("Body"));
    }
    EXPECT_FALSE(stepContext(nullptr, &plan, QStringLiteral("x"), QStringLiteral("task"), done));
}

}  // namespace
}  // namespace diruzu
