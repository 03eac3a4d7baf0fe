#include "voice/VoiceTaskContinuation.h"

#include "core/Text.h"

namespace diruzu {

namespace {

using text::quoted;

}  // namespace

const VoiceTaskContinuation& VoiceTaskContinuation::empty()
{
    static const VoiceTaskContinuation nothing;
    return nothing;
}

const QSet<QString>& VoiceTaskContinuation::stopWords()
{
    static const QSet<QString> words{
        QStringLiteral("the"),   QStringLiteral("and"),  QStringLiteral("for"),    QStringLiteral("with"),
        QStringLiteral("this"),  QStringLiteral("that"), QStringLiteral("from"),   QStringLiteral("into"),
        QStringLiteral("onto"),  QStringLiteral("then"), QStringLiteral("please"), QStringLiteral("open"),
        QStringLiteral("click"), QStringLiteral("type"), QStringLiteral("press"),  QStringLiteral("app"),
        QStringLiteral("mac"),   QStringLiteral("user"), QStringLiteral("screen"), QStringLiteral("window"),
        QStringLiteral("page"),  QStringLiteral("will"), QStringLiteral("can"),    QStringLiteral("you"),
        QStringLiteral("your"),  QStringLiteral("his"),  QStringLiteral("her"),    QStringLiteral("him"),
        QStringLiteral("its"),   QStringLiteral("are"),  QStringLiteral("was"),    QStringLiteral("has"),
        QStringLiteral("have"),
    };
    return words;
}

QString VoiceTaskContinuation::requestText(const std::optional<QString>& goal, const std::optional<QString>& userWords)
{
    const QString trimmedGoal = text::trimmingWhitespaceAndNewlines(goal.value_or(QString()));
    QString words = text::collapsingWhitespace(userWords.value_or(QString()));
    if (text::graphemeCount(words) > userWordsLimit) {
        words = text::graphemePrefix(words, userWordsLimit) + QStringLiteral("…");
    }
    if (words.isEmpty() || text::normalizedMatchKey(words) == text::normalizedMatchKey(trimmedGoal)) {
        return quoted(trimmedGoal);
    }
    if (!trimmedGoal.isEmpty()) {
        return quoted(trimmedGoal) + QStringLiteral(" (the user's own words: ") + quoted(words) + QLatin1Char(')');
    }
    return quoted(words);
}

QSet<QString> VoiceTaskContinuation::keywords(const std::optional<QString>& text)
{
    QSet<QString> found;
    for (const QString& word : text::letterOrNumberRuns(text::lowercased(text.value_or(QString())))) {
        if (text::graphemeCount(word) >= minimumKeywordLength && !stopWords().contains(word)) {
            found.insert(word);
        }
    }
    return found;
}

bool VoiceTaskContinuation::isSameRequest(const QString& newGoal) const
{
    const QSet<QString> added = keywords(newGoal);
    const QSet<QString> known = keywords(goal) + keywords(userRequestText);
    if (added.isEmpty() || known.isEmpty()) {
        return true;
    }
    return added.intersects(known);
}

}  // namespace diruzu
