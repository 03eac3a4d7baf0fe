#include "grounding/JevNextStepAdvice.h"

#include "core/Text.h"

#include <QSet>

#include <cmath>

namespace diruzu::JevNextStepAdvice {

namespace {

const QString kNone = QStringLiteral("__none__");

[[noreturn]] void reject()
{
    throw JevError::malformed(QStringLiteral("incomplete or invalid next-step advice"));
}

bool isBlankLabel(const QString& label)
{
    return std::all_of(label.begin(), label.end(),
                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

bool isProbability(double value)
{
    return value >= 0.0 && value <= 1.0;
}

const QSet<QString>& stateWords()
{
    static const QSet<QString> words = {
        QStringLiteral("contains"), QStringLiteral("on"),        QStringLiteral("off"),
        QStringLiteral("disabled"), QStringLiteral("focused"),   QStringLiteral("selected"),
        QStringLiteral("checked"),  QStringLiteral("unchecked"), QStringLiteral("mixed"),
    };
    return words;
}

// Whether the part in parentheses is a state the element is in rather than
// part of its name: a percentage, or a state word first.
bool isStateSuffix(const QString& inner)
{
    if (inner.endsWith(QLatin1Char('%'))) {
        const QString number = inner.chopped(1);
        if (std::all_of(number.begin(), number.end(), [](QChar c) { return c.isNumber() || c == QLatin1Char('.'); })) {
            return true;
        }
    }
    QString letters;
    for (const QChar c : inner) {
        if (!c.isLetter()) {
            break;
        }
        letters.append(c);
    }
    return stateWords().contains(text::lowercased(letters));
}

}  // namespace

QString Mark::promptDescription() const
{
    QString description = roleWord + QStringLiteral(" \"") + clippedText(label, 80) + QLatin1Char('"');
    if (!regionName.isEmpty()) {
        description += QStringLiteral(" (") + regionName + QStringLiteral(" of the screen)");
    }
    return description;
}

std::optional<Question> question(const QString& task, const QStringList& completedSteps,
                                 const std::optional<QString>& lastStepResult, const std::optional<QString>& appName,
                                 const std::vector<Mark>& marks)
{
    QSet<QString> seenDescriptions;
    std::vector<std::pair<Mark, QString>> offered;
    for (const Mark& mark : marks) {
        if (offered.size() == static_cast<std::size_t>(kMaximumMarksOffered)) {
            break;
        }
        if (isBlankLabel(mark.label)) {
            continue;
        }
        const QString description = mark.promptDescription();
        if (seenDescriptions.contains(description)) {
            continue;
        }
        seenDescriptions.insert(description);
        offered.emplace_back(mark, description);
    }
    if (offered.empty()) {
        return std::nullopt;
    }

    Question result;
    QMap<QString, QString> criteria;
    json::Json elements = json::Json::array();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const QString key = QStringLiteral("m%1").arg(i);
        result.marksByKey.insert(key, offered[i].first);
        criteria.insert(key, offered[i].second);
        elements.push_back({{"id", key.toStdString()}, {"describes", offered[i].second.toStdString()}});
    }
    criteria.insert(kNone,
                    QStringLiteral("The next step does not act on any listed element: it opens an app or "
                                   "website, presses a key, scrolls, waits, or the task is already done"));

    json::Json earlier = json::Json::array();
    for (qsizetype i = std::max<qsizetype>(0, completedSteps.size() - 6); i < completedSteps.size(); ++i) {
        earlier.push_back(clippedText(completedSteps[i], 120).toStdString());
    }
    json::Json state = json::Json::object();
    state["task"] = clippedText(task, 240).toStdString();
    state["steps_already_done"] = std::move(earlier);
    state["screen_elements"] = std::move(elements);
    if (lastStepResult && !lastStepResult->isEmpty()) {
        state["last_step_result"] = clippedText(*lastStepResult, 200).toStdString();
    }
    if (appName && !appName->isEmpty()) {
        state["app"] = appName->toStdString();
    }
    result.state = std::move(state);
    result.questions.insert(
        QStringLiteral("next"),
        JevQuestion::choice(QStringLiteral("Which on-screen element should be clicked or typed into next to make "
                                           "progress on `task`? Do not repeat a step in `steps_already_done` that "
                                           "succeeded."),
                            criteria));
    result.questions.insert(QStringLiteral("acts_on_screen"),
                            JevQuestion::noul(QStringLiteral("The next step of `task` is to click, or type into, an "
                                                             "element that is already visible on screen.")));
    return result;
}

std::optional<Advice> Advice::parse(const JevAnswers& answers, const QMap<QString, Mark>& marksByKey)
{
    if (answers.isEmpty()) {
        reject();
    }
    const auto next = answers.constFind(QStringLiteral("next"));
    if (next == answers.cend() || !next->choice) {
        reject();
    }
    const QString choice = *next->choice;
    if (choice != kNone && !marksByKey.contains(choice)) {
        reject();
    }
    if (!next->probabilities || next->probabilities->isEmpty()) {
        reject();
    }
    const QMap<QString, double>& probabilities = *next->probabilities;
    for (const double probability : probabilities) {
        if (!isProbability(probability)) {
            reject();
        }
    }
    const auto acts = answers.constFind(QStringLiteral("acts_on_screen"));
    if (acts == answers.cend() || !acts->noul || !std::isfinite(*acts->noul) || !isProbability(*acts->noul)) {
        reject();
    }
    const double actsOnScreen = *acts->noul;
    if (choice == kNone || !probabilities.contains(choice)) {
        return std::nullopt;
    }
    const double top = probabilities.value(choice);
    if (top < 0.5 || actsOnScreen < 0.5) {
        return std::nullopt;
    }
    Advice advice;
    advice.topMark = marksByKey.value(choice);
    advice.topProbability = top;
    advice.actsOnScreenProbability = actsOnScreen;
    // Keys come in ascending order, so the first of equal probabilities wins.
    std::optional<QString> runnerUp;
    for (auto it = probabilities.cbegin(); it != probabilities.cend(); ++it) {
        if (it.key() != choice && it.key() != kNone && (!runnerUp || it.value() > probabilities.value(*runnerUp))) {
            runnerUp = it.key();
        }
    }
    if (runnerUp && probabilities.value(*runnerUp) >= 0.2 && marksByKey.contains(*runnerUp)) {
        advice.runnerUpMark = marksByKey.value(*runnerUp);
    }
    return advice;
}

QString hintText(const Advice& advice)
{
    QString hint =
        QStringLiteral("Diruzu's quick ranking of the screen suggests the next target is ") + advice.topMark.markText;
    if (advice.runnerUpMark) {
        hint += QStringLiteral(" (runner-up: ") + advice.runnerUpMark->markText + QLatin1Char(')');
    }
    return hint + QStringLiteral(". Ignore this if it does not fit what the user asked for.");
}

NormalizedLabel normalizedMarkLabel(const QString& label)
{
    QString text = text::trimmingWhitespaceAndNewlines(label);
    if (text.endsWith(QLatin1Char(')'))) {
        const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
        if (open >= 0 && isStateSuffix(text.mid(open + 2, text.size() - open - 3))) {
            text.truncate(open);
        }
    }
    NormalizedLabel result;
    result.isCutOff = text.endsWith(QChar(0x2026));
    result.text = text::normalizedMatchKey(text);
    return result;
}

bool labelMatches(const QString& markLabel, const QString& chosenText)
{
    const NormalizedLabel mark = normalizedMarkLabel(markLabel);
    if (mark.text.isEmpty()) {
        return false;
    }
    return mark.text == chosenText || (mark.isCutOff && chosenText.startsWith(mark.text));
}

QString followedValue(const std::optional<QString>& label, const QString& topMarkLabel,
                      const std::optional<QString>& runnerUpMarkLabel)
{
    const QString chosen = normalizedMarkLabel(label.value_or(QString())).text;
    if (chosen.isEmpty()) {
        return QStringLiteral("no");
    }
    if (labelMatches(topMarkLabel, chosen)) {
        return QStringLiteral("top");
    }
    if (runnerUpMarkLabel && labelMatches(*runnerUpMarkLabel, chosen)) {
        return QStringLiteral("runner_up");
    }
    return QStringLiteral("no");
}

}  // namespace diruzu::JevNextStepAdvice
