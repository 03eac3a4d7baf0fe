#include "grounding/JevVoiceAssist.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/TaskScope.h"
#include "core/Text.h"

#include <memory>

namespace diruzu {

namespace {

struct SharedAssist {
    std::optional<JevVoiceAssist::Environment> environment;
    std::unique_ptr<JevVoiceAssist> assist;
};

SharedAssist& sharedAssist()
{
    static SharedAssist shared;
    return shared;
}

void printLine(const QString& line)
{
    console::writeLine(QStringLiteral("[JEV assist] ") + line);
}

// The deadline's half of the race: once the time is up (or this task is
// cancelled first) the ask is cancelled; cancelling a finished ask does
// nothing.
Task<void> cancelAfter(Clock* clock, Nanoseconds duration, std::shared_ptr<CancelState> ask)
{
    try {
        co_await clock->sleepFor(duration);
    } catch (const CancelledError&) {
    }
    ask->cancel();
}

QString eventName(const QString& label)
{
    QString name = label;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return name;
}

}  // namespace

JevVoiceAssist::JevVoiceAssist(Environment environment) : m_environment(std::move(environment))
{
    Q_ASSERT(m_environment.clock && m_environment.recorder && m_environment.client);
}

void JevVoiceAssist::configureShared(Environment environment)
{
    auto& shared = sharedAssist();
    shared.assist.reset();
    shared.environment = std::move(environment);
}

JevVoiceAssist& JevVoiceAssist::shared()
{
    auto& shared = sharedAssist();
    if (!shared.assist) {
        if (!shared.environment) {
            throw GenericError(QStringLiteral("JevVoiceAssist"), QStringLiteral("The JEV assist was not configured."));
        }
        shared.assist = std::make_unique<JevVoiceAssist>(*shared.environment);
    }
    return *shared.assist;
}

bool JevVoiceAssist::isSharedConfigured()
{
    return sharedAssist().environment.has_value();
}

void JevVoiceAssist::releaseShared()
{
    auto& shared = sharedAssist();
    shared.assist.reset();
    shared.environment.reset();
}

void JevVoiceAssist::record(const QString& name, const QString& status, const std::optional<QString>& message,
                            const EventMetadata& metadata)
{
    m_environment.recorder->record(QString::fromLatin1(kEventCategory), name, status, message, metadata);
}

// MARK: - The frame

bool JevVoiceAssist::hasStoredJevKey() const
{
    if (!m_environment.connectionProvider) {
        return false;
    }
    const JevConnection connection = m_environment.connectionProvider();
    return connection.apiKey && !connection.apiKey->isEmpty();
}

std::optional<JevVoiceAssist::VoiceTaskSnapshot> JevVoiceAssist::currentVoiceTaskSnapshot() const
{
    if (!hasStoredJevKey() || !voiceTaskSnapshotProvider) {
        return std::nullopt;
    }
    auto snapshot = voiceTaskSnapshotProvider();
    if (!snapshot || text::trimmingWhitespaceAndNewlines(snapshot->task).isEmpty()) {
        return std::nullopt;
    }
    return snapshot;
}

Task<JevClient::AskResult> JevVoiceAssist::ask(json::Json state, JevQuestions questions)
{
    co_return co_await m_environment.client->ask(std::move(state), std::move(questions));
}

Task<std::optional<JevClient::AskResult>> JevVoiceAssist::withDeadline(json::Json state, JevQuestions questions,
                                                                       QString label, double seconds)
{
    // The ask runs as a task of its own, so that the deadline can cancel it
    // without cancelling the caller.
    const auto askState = std::make_shared<CancelState>();
    Task<JevClient::AskResult> askTask;
    {
        const detail::CurrentStateScope scope(askState.get());
        askTask = ask(std::move(state), std::move(questions));
    }
    TaskScope deadline;
    deadline.spawn(cancelAfter, m_environment.clock, secondsToNanoseconds(std::max(seconds, 0.0)), askState);

    std::exception_ptr failure;
    try {
        auto result = co_await askTask;
        deadline.clear();
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    deadline.clear();
    const QString reason = askState->isCancelled()
        ? QStringLiteral("no answer within ") + text::formatShortest(seconds) + QLatin1Char('s')
        : describeError(failure);
    printLine(label + QStringLiteral(" skipped: ") + reason);
    record(eventName(label), QStringLiteral("warning"), reason, {});
    co_return std::nullopt;
}

// MARK: - Target arbitration

std::optional<JevTargetArbitration::StepContext>
JevVoiceAssist::stepContext(const WorkflowStep* step, const WorkflowPlan* plan, const QString& targetLabel) const
{
    if (!step) {
        return std::nullopt;
    }
    const auto snapshot = currentVoiceTaskSnapshot();
    if (!snapshot) {
        return std::nullopt;
    }
    return JevTargetArbitration::stepContext(step, plan, targetLabel, snapshot->task, snapshot->completedSteps);
}

Task<std::optional<JevTargetArbitration::Verdict>>
JevVoiceAssist::arbitrateTarget(JevTargetArbitration::StepContext context,
                                std::vector<JevTargetArbitration::Candidate> candidates,
                                std::optional<QString> rulesPick)
{
    using namespace JevTargetArbitration;
    auto asked = question(context, candidates);
    if (!asked) {
        co_return std::nullopt;
    }
    const std::vector<Candidate> offered = asked->offered;
    const auto answered = co_await withDeadline(std::move(asked->state), std::move(asked->questions),
                                                QStringLiteral("target arbitration"), deadlineSeconds);
    if (!answered) {
        co_return std::nullopt;
    }
    Verdict verdict;
    try {
        verdict = Verdict::parse(answered->answers, offered);
    } catch (const JevError& error) {
        const QString description = describeError(error);
        printLine(QStringLiteral("target arbitration unreadable: ") + description);
        record(QStringLiteral("target_arbitration"), QStringLiteral("failed"), description, {});
        co_return std::nullopt;
    }
    const QString outcome = verdict.outcomeWord();
    const QString summary = verdict.summary();
    printLine(context.actionName + QStringLiteral(" \"") + context.targetLabelFromGemini + QStringLiteral("\": ")
              + outcome + QStringLiteral(" \u2014 ") + summary);

    EventMetadata metadata;
    metadata.insert(QStringLiteral("target_label"), context.targetLabelFromGemini);
    metadata.insert(QStringLiteral("action"), context.actionName);
    metadata.insert(QStringLiteral("outcome"), outcome);
    metadata.insert(QStringLiteral("summary"), summary);
    metadata.insert(QStringLiteral("candidate_count"), QString::number(offered.size()));
    metadata.insert(QStringLiteral("milliseconds"), QString::number(answered->metrics.milliseconds));
    metadata.insert(QStringLiteral("input_tokens"), QString::number(answered->metrics.inputTokens));
    metadata.insert(QStringLiteral("model"), answered->metrics.model);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, verdict.rankedCandidateIDs.size()); ++i) {
        const QString& id = verdict.rankedCandidateIDs[i];
        const auto candidate =
            std::find_if(offered.begin(), offered.end(), [&](const Candidate& c) { return c.id == id; });
        metadata.insert(QStringLiteral("rank_%1").arg(i + 1),
                        id + QStringLiteral(": ")
                            + (candidate != offered.end() ? candidate->promptDescription() : QString()));
    }
    if (rulesPick) {
        metadata.insert(QStringLiteral("rules_pick"), *rulesPick);
        if (verdict.outcome.kind == Verdict::Outcome::Kind::pick) {
            metadata.insert(QStringLiteral("agrees_with_rules"),
                            verdict.outcome.candidateID == *rulesPick ? QStringLiteral("true")
                                                                      : QStringLiteral("false"));
        }
    }
    record(QStringLiteral("target_arbitration"),
           verdict.outcome.kind == Verdict::Outcome::Kind::undecided ? QStringLiteral("info") : QStringLiteral("ok"),
           outcome, metadata);
    co_return verdict;
}

// MARK: - Next-step advice

Task<std::optional<QString>> JevVoiceAssist::nextStepAdvice(std::vector<JevNextStepAdvice::Mark> marks,
                                                            std::optional<QString> appName)
{
    using namespace JevNextStepAdvice;
    const auto snapshot = currentVoiceTaskSnapshot();
    if (!snapshot) {
        co_return std::nullopt;
    }
    auto asked = question(snapshot->task, snapshot->completedSteps, snapshot->lastStepResult, appName, marks);
    if (!asked) {
        co_return std::nullopt;
    }
    const QMap<QString, Mark> marksByKey = asked->marksByKey;
    const auto answered = co_await withDeadline(std::move(asked->state), std::move(asked->questions),
                                                QStringLiteral("next-step advice"), deadlineSeconds);
    if (!answered) {
        co_return std::nullopt;
    }
    std::optional<Advice> advice;
    try {
        advice = Advice::parse(answered->answers, marksByKey);
    } catch (const JevError& error) {
        printLine(QStringLiteral("next-step advice unreadable: ") + describeError(error));
        co_return std::nullopt;
    }
    if (advice) {
        adviceAwaitingOutcome = AdviceAwaitingOutcome{
            advice->topMark.label,
            advice->runnerUpMark ? std::optional<QString>(advice->runnerUpMark->label) : std::nullopt};
    } else {
        adviceAwaitingOutcome.reset();
    }

    const JevAnswer next = answered->answers.value(QStringLiteral("next"));
    const QString choice = next.choice.value_or(QStringLiteral("?"));
    const double p = next.probabilities ? next.probabilities->value(choice, 0.0) : 0.0;
    const double acts = answered->answers.value(QStringLiteral("acts_on_screen")).noul.value_or(0.0);
    const std::optional<QString> hint = advice ? std::optional<QString>(hintText(*advice)) : std::nullopt;
    printLine(QStringLiteral("next-step advice: ") + hint.value_or(QStringLiteral("none")) + QStringLiteral(" (choice ")
              + choice + QStringLiteral(" p=") + text::formatFixed(p, 2) + QStringLiteral(", acts on screen ")
              + text::formatFixed(acts, 2) + QLatin1Char(')'));
    EventMetadata metadata;
    metadata.insert(QStringLiteral("mark_count"), QString::number(marksByKey.size()));
    metadata.insert(QStringLiteral("milliseconds"), QString::number(answered->metrics.milliseconds));
    metadata.insert(QStringLiteral("input_tokens"), QString::number(answered->metrics.inputTokens));
    metadata.insert(QStringLiteral("acts_on_screen"), text::formatFixed(acts, 2));
    metadata.insert(QStringLiteral("top_probability"), text::formatFixed(advice ? advice->topProbability : p, 2));
    record(QStringLiteral("next_step_advice"), advice ? QStringLiteral("ok") : QStringLiteral("info"),
           hint.value_or(QStringLiteral("no confident suggestion")), metadata);
    co_return hint;
}

void JevVoiceAssist::recordAdviceOutcome(const std::optional<QString>& nextStepLabel)
{
    if (!adviceAwaitingOutcome) {
        return;
    }
    const AdviceAwaitingOutcome awaiting = *std::exchange(adviceAwaitingOutcome, std::nullopt);
    const QString followed =
        JevNextStepAdvice::followedValue(nextStepLabel, awaiting.topMarkLabel, awaiting.runnerUpMarkLabel);
    record(QStringLiteral("next_step_advice_outcome"),
           followed == QLatin1String("no") ? QStringLiteral("info") : QStringLiteral("ok"), std::nullopt,
           {{QStringLiteral("followed"), followed}});
}

}  // namespace diruzu
