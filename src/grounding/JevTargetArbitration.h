#pragma once

// Target arbitration: when the element resolver is left with several
// elements that could be a step's target, JEV is asked which one the step
// means. This holds the step context, the candidates and their descriptions,
// the rule that decides whether to ask at all, the question (one choice over
// the candidates plus "__none__", and one fit question per candidate), and
// the reading of the answers into a verdict. The call itself and its
// deadline belong to `JevVoiceAssist`.

#include "core/Json.h"
#include "grounding/JevClient.h"
#include "workflowplan/WorkflowPlan.h"
#include "workflowplan/WorkflowStep.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu::JevTargetArbitration {

inline constexpr const char* kNoneKey = "__none__";
inline constexpr int kMaximumCandidatesOffered = 8;

struct StepContext {
    QString task;
    QString stepDescription;
    // "click", "right_click", "double_click", "triple_click", "hover",
    // "drag" or "type".
    QString actionName;
    QString targetLabelFromGemini;
    std::optional<QString> textToType;
    std::optional<QString> applicationName;
    QStringList recentCompletedSteps;

    friend bool operator==(const StepContext&, const StepContext&) = default;
};

// The context of a pointer or typing step, given the spoken task and the
// steps already done; nothing for a missing step or another kind of step.
std::optional<StepContext> stepContext(const WorkflowStep* step, const WorkflowPlan* plan, const QString& targetLabel,
                                       const QString& task, const QStringList& completedSteps);

enum class Placement { insideWebPage, browserChromeOutsideWebPage, menuBar, appWindow, notKnown };
QString placementRawValue(Placement placement);

enum class RelationToGeminiPoint { underThePoint, nearThePoint, awayFromThePoint, noPointGiven };

struct Candidate {
    // Unique among one question's candidates; "__none__" and "" are refused.
    QString id;
    QString accessibilityRole;
    QString label;
    QString placeholder;
    QString currentValue;
    Placement placement = Placement::notKnown;
    QString regionName;
    RelationToGeminiPoint relationToGeminiPoint = RelationToGeminiPoint::noPointGiven;
    bool hasKeyboardFocus = false;
    std::optional<int> labelMatchScore;

    // The text that describes the candidate to JEV.
    QString promptDescription() const;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The role in plain words ("AXPopUpButton" → "pop-up menu").
QString roleWord(const QString& accessibilityRole);

// Whether the candidates are close enough to need a judge.
bool shouldArbitrate(const std::vector<Candidate>& candidates, int scoreMargin);

struct Question {
    json::Json state;
    JevQuestions questions;
    std::vector<Candidate> offered;
};

// Nothing when fewer than two distinct usable candidates remain.
std::optional<Question> question(const StepContext& context, const std::vector<Candidate>& candidates);

struct Verdict {
    struct Outcome {
        enum class Kind { pick, noneFits, undecided };
        Kind kind = Kind::undecided;
        // The picked candidate (pick only).
        QString candidateID;

        static Outcome pick(QString candidateID) { return Outcome{Kind::pick, std::move(candidateID)}; }
        static Outcome noneFits() { return Outcome{Kind::noneFits, {}}; }
        static Outcome undecided() { return Outcome{Kind::undecided, {}}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    Outcome outcome;
    QString chosenKey;
    double chosenProbability = 0;
    double confidence = 0;
    QMap<QString, double> fitByCandidateID;
    QStringList rankedCandidateIDs;
    QMap<QString, double> probabilityByKey;

    // Throws `JevError::malformed("incomplete or invalid target arbitration")`.
    static Verdict parse(const JevAnswers& answers, const std::vector<Candidate>& offered);
    // "chose c2 p=0.81 confidence=0.75 none=0.05 [c2 0.81 fit 0.92, c1 0.10]".
    QString summary() const;
    // "pick c2", "none fits" or "undecided".
    QString outcomeWord() const;

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

}  // namespace diruzu::JevTargetArbitration
