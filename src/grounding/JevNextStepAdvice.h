#pragma once

// Next-step advice: while a spoken task runs, JEV is asked which numbered
// on-screen mark the task's next step acts on. This holds the mark and
// advice records, the question (one choice over the marks plus "__none__",
// and one question whether the next step acts on the screen at all), the
// reading of the answers with its thresholds, the hint for the live model,
// and the comparison of the model's next step with the advice. The call
// itself and its deadline belong to `JevVoiceAssist`.

#include "core/Json.h"
#include "grounding/JevClient.h"
#include "grounding/JevText.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu::JevNextStepAdvice {

inline constexpr int kMaximumMarksOffered = 200;

struct Mark {
    // How the hint names the mark.
    QString markText;
    // The role in plain words ("button", "text", ...).
    QString roleWord;
    QString label;
    // A `screenRegionName` of the mark's centre on its screen, or empty.
    QString regionName;

    QString promptDescription() const;

    friend bool operator==(const Mark&, const Mark&) = default;
};

struct Advice {
    Mark topMark;
    double topProbability = 0;
    std::optional<Mark> runnerUpMark;
    double actsOnScreenProbability = 0;

    // Nothing when the answer is readable but not confident; throws
    // `JevError::malformed("incomplete or invalid next-step advice")` when it
    // cannot be read.
    static std::optional<Advice> parse(const JevAnswers& answers, const QMap<QString, Mark>& marksByKey);

    friend bool operator==(const Advice&, const Advice&) = default;
};

struct Question {
    json::Json state;
    JevQuestions questions;
    // "m0", "m1", ... → the offered mark.
    QMap<QString, Mark> marksByKey;
};

// Nothing when no mark has a label that is more than spaces and tabs.
std::optional<Question> question(const QString& task, const QStringList& completedSteps,
                                 const std::optional<QString>& lastStepResult, const std::optional<QString>& appName,
                                 const std::vector<Mark>& marks);

QString hintText(const Advice& advice);

struct NormalizedLabel {
    QString text;
    // The label ended in "…": it may be the start of a longer one.
    bool isCutOff = false;
    friend bool operator==(const NormalizedLabel&, const NormalizedLabel&) = default;
};

// Trimmed, a trailing state in parentheses ("(on)", "(45%)") cut off, then
// lower-cased letters and numbers only.
NormalizedLabel normalizedMarkLabel(const QString& label);
// Whether a mark's label names the normalised text the model chose.
bool labelMatches(const QString& markLabel, const QString& chosenText);
// "top", "runner_up" or "no".
QString followedValue(const std::optional<QString>& label, const QString& topMarkLabel,
                      const std::optional<QString>& runnerUpMarkLabel);

}  // namespace diruzu::JevNextStepAdvice
