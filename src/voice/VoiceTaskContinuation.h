#pragma once

// What carries a spoken task across a question to the user: the goal, the
// user's own words, the steps already done, the values already typed and
// the question asked. The loop that asked finishes; the next turn's loop
// starts from this value. Also the quoted request line every prompt of the
// task loop names the task by, and the keyword test that tells whether the
// first step after the question still belongs to the same request.
//
// Characters are grapheme clusters where a rule counts or cuts them.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

struct VoiceTaskContinuation {
    std::optional<QString> goal;
    std::optional<QString> userRequestText;
    QStringList completedStepDescriptions;
    QStringList typedValues;
    std::optional<QString> questionAskedOfUser;

    friend bool operator==(const VoiceTaskContinuation&, const VoiceTaskContinuation&) = default;

    // Nothing carried over: a fresh task.
    static const VoiceTaskContinuation& empty();
    // The words that never tie two requests together ("open", "click", ...).
    static const QSet<QString>& stopWords();

    static constexpr int userWordsLimit = 400;
    static constexpr int minimumKeywordLength = 3;

    // `"goal"`, or `"goal" (the user's own words: "words")` when the user's
    // words (whitespace runs made single spaces, cut to 400 characters and
    // "…") say more than the goal, or `"words"` without a goal.
    static QString requestText(const std::optional<QString>& goal, const std::optional<QString>& userWords);
    // The lower-cased words of at least 3 characters that are not stop words.
    static QSet<QString> keywords(const std::optional<QString>& text);
    // Whether a new goal shares a keyword with this task's goal or words;
    // true when either side has none.
    bool isSameRequest(const QString& goal) const;
};

}  // namespace diruzu
