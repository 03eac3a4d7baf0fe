#include "QtPrinters.h"

#include "grounding/JevNextStepAdvice.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace JevNextStepAdvice;

Mark mark(QString text, QString label, QString region = {}, QString role = QStringLiteral("button"))
{
    return Mark{std::move(text), std::move(role), std::move(label), std::move(region)};
}

TEST(JevTextTest, ClippedText)
{
    const std::tuple<QString, int, QString> cases[] = {
        {QStringLiteral("line one\nline two"), 80, QStringLiteral("line one line two")},
        {QStringLiteral("a").repeated(81), 80, QStringLiteral("a").repeated(80) + QChar(0x2026)},
        {QStringLiteral("a").repeated(80), 80, QStringLiteral("a").repeated(80)},
        {QStringLiteral("  \n padded\t\n"), 80, QStringLiteral("padded")},
        {QStringLiteral("tab\tstays\r"), 80, QStringLiteral("tab\tstays")},
        // User-perceived characters: an accent stays with its letter.
        {QStringLiteral("e\u0301e\u0301e\u0301"), 2, QStringLiteral("e\u0301e\u0301\u2026")},
    };
    for (const auto& [input, limit, expected] : cases) {
        EXPECT_EQ(clippedText(input, limit), expected);
    }
}

TEST(JevTextTest, ScreenRegionNames)
{
    const Rect screen(0, 0, 300, 300);  // y up: top is y = 300
    const std::tuple<Point, Rect, QString> cases[] = {
        {Point{10, 290}, screen, QStringLiteral("top left")},
        {Point{100, 290}, screen, QStringLiteral("top center")},  // fx = 1/3 exactly
        {Point{200, 150}, screen, QStringLiteral("middle right")},  // fx = 2/3 exactly
        {Point{150, 150}, screen, QStringLiteral("center")},
        {Point{150, 200}, screen, QStringLiteral("center")},  // fy = 1/3 exactly
        {Point{150, 100}, screen, QStringLiteral("bottom center")},  // fy = 2/3 exactly
        {Point{-50, 400}, screen, QStringLiteral("top left")},
        {Point{350, -5}, screen, QStringLiteral("bottom right")},
        {Point{1500, 950}, Rect(1440, 0, 1920, 1080), QStringLiteral("top left")},
        {Point{0, 0}, Rect(0, 0, 0, 100), QString()},
        {Point{0, 0}, Rect(0, 0, 100, 0), QString()},
    };
    for (const auto& [point, rect, expected] : cases) {
        EXPECT_EQ(screenRegionName(point, rect), expected) << point.x << "," << point.y;
    }
}

TEST(JevNextStepAdviceTest, QuestionsOfferDistinctLabelledMarks)
{
    const std::vector<Mark> marks = {
        mark(QStringLiteral("#1"), QStringLiteral("Save"), QStringLiteral("top left")),
        mark(QStringLiteral("#2"), QStringLiteral(" \t")),
        mark(QStringLiteral("#3"), QStringLiteral("Save"), QStringLiteral("top left")),
        mark(QStringLiteral("#4"), QStringLiteral("\n")),
        mark(QStringLiteral("#5"), QStringLiteral("Open")),
    };
    const auto asked = question(QStringLiteral("save it"), {}, QString(), QString(), marks);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->marksByKey.keys(),
              (QStringList{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(asked->marksByKey[QStringLiteral("m0")].markText, QStringLiteral("#1"));
    // A lone line feed is not blank: only spaces and tabs are trimmed.
    EXPECT_EQ(asked->marksByKey[QStringLiteral("m1")].markText, QStringLiteral("#4"));
    EXPECT_EQ(asked->marksByKey[QStringLiteral("m2")].markText, QStringLiteral("#5"));
    const nlohmann::json expectedElements = {
        {{"id", "m0"}, {"describes", "button \"Save\" (top left of the screen)"}},
        {{"id", "m1"}, {"describes", "button \"\""}},
        {{"id", "m2"}, {"describes", "button \"Open\""}},
    };
    EXPECT_EQ(asked->state["screen_elements"], expectedElements);
    EXPECT_FALSE(asked->state.contains("last_step_result"));
    EXPECT_FALSE(asked->state.contains("app"));

    EXPECT_FALSE(question(QStringLiteral("t"), {}, std::nullopt, std::nullopt,
                          {mark(QStringLiteral("#1"), QStringLiteral("  ")), mark(QStringLiteral("#2"), QString())}));
}

TEST(JevNextStepAdviceTest, QuestionLimits)
{
    std::vector<Mark> marks;
    for (int i = 0; i < 250; ++i) {
        marks.push_back(mark(QStringLiteral("#%1").arg(i), QStringLiteral("Item %1").arg(i)));
    }
    QStringList done;
    for (int i = 1; i <= 8; ++i) {
        done.append(QStringLiteral("step %1").arg(i));
    }
    const auto asked = question(QStringLiteral("t").repeated(250), done, QStringLiteral("r").repeated(201),
                                QStringLiteral("Finder"), marks);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->marksByKey.size(), 200);
    EXPECT_TRUE(asked->marksByKey.contains(QStringLiteral("m199")));
    EXPECT_EQ(asked->questions[QStringLiteral("next")].criteria->size(), 201);
    EXPECT_EQ(asked->state["task"], QStringLiteral("t").repeated(240).toStdString() + "\u2026");
    EXPECT_EQ(asked->state["last_step_result"], QStringLiteral("r").repeated(200).toStdString() + "\u2026");
    EXPECT_EQ(asked->state["steps_already_done"],
              nlohmann::json({"step 3", "step 4", "step 5", "step 6", "step 7", "step 8"}));
    EXPECT_EQ(asked->state["app"], "Finder");
    EXPECT_EQ(asked->questions[QStringLiteral("acts_on_screen")].instructions,
              QStringLiteral("The next step of `task` is to click, or type into, an element that is already visible "
                             "on screen."));
    EXPECT_FALSE(asked->questions[QStringLiteral("acts_on_screen")].criteria);
}

JevAnswers adviceAnswers(std::optional<QString> choice, QMap<QString, double> probabilities,
                         std::optional<double> actsOnScreen)
{
    JevAnswer next;
    next.choice = std::move(choice);
    if (!probabilities.isEmpty()) {
        next.probabilities = std::move(probabilities);
    }
    JevAnswers answers = {{QStringLiteral("next"), next}};
    if (actsOnScreen) {
        JevAnswer acts;
        acts.noul = actsOnScreen;
        answers.insert(QStringLiteral("acts_on_screen"), acts);
    }
    return answers;
}

TEST(JevNextStepAdviceTest, AdviceParse)
{
    QMap<QString, Mark> marks;
    for (int i = 0; i < 6; ++i) {
        marks.insert(QStringLiteral("m%1").arg(i), mark(QStringLiteral("#%1").arg(i), QStringLiteral("L%1").arg(i)));
    }
    const QString m1 = QStringLiteral("m1"), m3 = QStringLiteral("m3"), m5 = QStringLiteral("m5"),
                  none = QStringLiteral("__none__");
    struct Case {
        const char* name;
        JevAnswers answers;
        bool readable;
        std::optional<QString> top;
        std::optional<QString> runnerUp;
    };
    const Case cases[] = {
        {"no answers", {}, false, {}, {}},
        {"no choice", adviceAnswers(std::nullopt, {{m3, 0.9}}, 0.9), false, {}, {}},
        {"not offered", adviceAnswers(QStringLiteral("m250"), {{m3, 0.9}}, 0.9), false, {}, {}},
        {"no probabilities", adviceAnswers(m3, {}, 0.9), false, {}, {}},
        {"probability out of range", adviceAnswers(m3, {{m3, 1.5}}, 0.9), false, {}, {}},
        {"acts missing", adviceAnswers(m3, {{m3, 0.9}}, std::nullopt), false, {}, {}},
        {"acts out of range", adviceAnswers(m3, {{m3, 0.9}}, 1.1), false, {}, {}},
        {"none still needs acts", adviceAnswers(none, {{none, 0.9}}, std::nullopt), false, {}, {}},
        {"confident", adviceAnswers(m3, {{m3, 0.55}}, 0.9), true, m3, {}},
        {"unsure", adviceAnswers(m3, {{m3, 0.45}}, 0.9), true, {}, {}},
        {"not on screen", adviceAnswers(m3, {{m3, 0.8}}, 0.4), true, {}, {}},
        {"none", adviceAnswers(none, {{none, 0.95}, {m3, 0.05}}, 0.9), true, {}, {}},
        {"choice without probability", adviceAnswers(m3, {{m1, 0.9}}, 0.9), true, {}, {}},
        {"runner-up tie to the first key", adviceAnswers(m3, {{m3, 0.7}, {m5, 0.2}, {m1, 0.2}}, 0.9), true, m3, m1},
        {"runner-up too unlikely", adviceAnswers(m3, {{m3, 0.7}, {m1, 0.19}}, 0.9), true, m3, {}},
        {"runner-up not offered", adviceAnswers(m3, {{m3, 0.6}, {QStringLiteral("m9"), 0.3}}, 0.9), true, m3, {}},
        {"choice need not be highest", adviceAnswers(m3, {{m3, 0.6}, {m5, 0.8}}, 0.9), true, m3, m5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Advice> advice;
        try {
            advice = Advice::parse(c.answers, marks);
        } catch (const JevError& error) {
            EXPECT_FALSE(c.readable);
            EXPECT_EQ(*error.errorDescription(),
                      QStringLiteral("Jev sent something unreadable: incomplete or invalid next-step advice"));
            continue;
        }
        ASSERT_TRUE(c.readable);
        ASSERT_EQ(advice.has_value(), c.top.has_value());
        if (advice) {
            EXPECT_EQ(advice->topMark, marks[*c.top]);
            EXPECT_EQ(advice->runnerUpMark.has_value(), c.runnerUp.has_value());
            if (c.runnerUp) {
                EXPECT_EQ(*advice->runnerUpMark, marks[*c.runnerUp]);
            }
        }
    }
}

TEST(JevNextStepAdviceTest, HintText)
{
    Advice advice{mark(QStringLiteral("mark 3 (Save)"), QStringLiteral("Save")), 0.8, std::nullopt, 0.9};
    EXPECT_EQ(hintText(advice),
              QStringLiteral("Diruzu's quick ranking of the screen suggests the next target is mark 3 "
                             "(Save). Ignore this if it does not fit what the user asked for."));
    advice.runnerUpMark = mark(QStringLiteral("mark 5"), QStringLiteral("Open"));
    EXPECT_EQ(hintText(advice),
              QStringLiteral("Diruzu's quick ranking of the screen suggests the next target is mark 3 "
                             "(Save) (runner-up: mark 5). Ignore this if it does not fit what the "
                             "user asked for."));
}

TEST(JevNextStepAdviceTest, NormalizedMarkLabels)
{
    const std::tuple<QString, QString, bool> cases[] = {
        {QStringLiteral("Wi-Fi (on)"), QStringLiteral("wifi"), false},
        {QStringLiteral("Volume (45%)"), QStringLiteral("volume"), false},
        {QStringLiteral("Zoom (3.5%)"), QStringLiteral("zoom"), false},
        {QStringLiteral("Order (2 items)"), QStringLiteral("order2items"), false},
        {QStringLiteral("Search (Focused field)"), QStringLiteral("search"), false},
        {QStringLiteral("Name (contains Bob)"), QStringLiteral("name"), false},
        {QStringLiteral("Mode (online)"), QStringLiteral("modeonline"), false},
        {QStringLiteral("A (b) (checked)"), QStringLiteral("ab"), false},
        {QStringLiteral("  Save\u2026 \n"), QStringLiteral("save"), true},
        {QStringLiteral("Save\u2026 (on)"), QStringLiteral("save"), true},
        {QStringLiteral("(on)"), QStringLiteral("on"), false},
    };
    for (const auto& [label, text, cutOff] : cases) {
        EXPECT_EQ(normalizedMarkLabel(label), (NormalizedLabel{text, cutOff})) << label.toStdString();
    }
}

TEST(JevNextStepAdviceTest, FollowedValues)
{
    const std::tuple<std::optional<QString>, QString, std::optional<QString>, QString> cases[] = {
        {QStringLiteral("wifi"), QStringLiteral("Wi-Fi (on)"), std::nullopt, QStringLiteral("top")},
        {QStringLiteral("Save as PDF"), QStringLiteral("Save\u2026"), std::nullopt, QStringLiteral("top")},
        {QStringLiteral("Open"), QStringLiteral("Save"), QStringLiteral("Open"), QStringLiteral("runner_up")},
        {QStringLiteral("Close"), QStringLiteral("Save"), QStringLiteral("Open"), QStringLiteral("no")},
        {std::nullopt, QStringLiteral("Save"), std::nullopt, QStringLiteral("no")},
        {QStringLiteral("(!)"), QStringLiteral("Save"), std::nullopt, QStringLiteral("no")},
        {QStringLiteral("volume"), QStringLiteral("Volume (45%)"), std::nullopt, QStringLiteral("top")},
        // A lone ellipsis names nothing, so it matches nothing.
        {QStringLiteral("anything"), QStringLiteral("\u2026"), std::nullopt, QStringLiteral("no")},
    };
    for (const auto& [label, top, runnerUp, expected] : cases) {
        EXPECT_EQ(followedValue(label, top, runnerUp), expected) << top.toStdString();
    }
}

}  // namespace
}  // namespace diruzu
