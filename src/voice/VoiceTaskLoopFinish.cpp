// The two ways the model ends a task: a finish claim, checked against the
// text on the screen, and a question to the user.

#include "voice/VoiceTaskLoop.h"

#include "actions/TypedTextMask.h"
#include "core/Console.h"
#include "core/Text.h"
#include "voice/FinishEvidenceCheck.h"

namespace diruzu {

namespace {

void writeConsoleLine(const QString& text)
{
    console::writeLine(QStringLiteral("[VoiceTaskLoop] ") + text);
}

json::Json refusal(const char* reason, const QString& message)
{
    return json::Json{{"ok", false}, {"reason", reason}, {"message", message.toStdString()}};
}

// The evidence feedback as the event log keeps it: where it names a value
// the task typed, the value is masked. The model's own quotes stay.
QString feedbackForLog(QString feedback, const QStringList& typedValues)
{
    const QString marker = QStringLiteral("\", not \"");
    for (const QString& value : typedValues) {
        for (const QString& form : {value, normalizedEvidenceText(value)}) {
            if (!form.isEmpty()) {
                feedback.replace(marker + form + QLatin1Char('"'), marker + maskedTypedText(form) + QLatin1Char('"'));
            }
        }
    }
    return feedback;
}

QString typedTextNotSentMessage(const QString& value)
{
    return QStringLiteral("The text \"") + value
        + QStringLiteral("\" is still in its input field and appears nowhere else on screen, which usually means it "
                         "was typed but not sent or submitted. If the request needs it sent, press Return or click "
                         "the send or submit button. If it is meant to stay in the field, call finish_task again.");
}

}  // namespace

Task<json::Json> VoiceTaskLoop::handleFinishTask(QString summary, QString evidence)
{
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    // A step's own report comes first: turning the claim away here would
    // start a wait for a decision beside the running step.
    if (m_phase.kind == Phase::Kind::executingAction) {
        co_return actionInProgressReply();
    }
    m_decisionWatchdogTask.cancel();
    const QString trimmedEvidence = text::trimmingWhitespaceAndNewlines(evidence);
    // The first decision of a loop and a claim after two rejections are
    // taken without reading the screen.
    if (m_phase.kind == Phase::Kind::awaitingFirstDecision || m_evidenceRejectionCount >= maximumEvidenceRejections) {
        co_return decideFinishClaim(summary, trimmedEvidence, std::nullopt);
    }
    const QString screen = co_await m_dependencies.readScreenTextForVerification();
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    co_return decideFinishClaim(summary, trimmedEvidence, screen);
}

json::Json VoiceTaskLoop::decideFinishClaim(const QString& summary, const QString& trimmedEvidence,
                                            const std::optional<QString>& screen)
{
    if (screen) {
        const QString seen = m_observedScreenTextHistory.textForApplication(m_dependencies.currentApplicationName());
        QStringList texts;
        for (const QString& text : {*screen, seen}) {
            if (!text.isEmpty()) {
                texts.append(text);
            }
        }
        if (const std::optional<QString> feedback = finishEvidenceFeedback(
                trimmedEvidence, m_typedValues, texts.join(QLatin1Char('\n')), m_lastActionDidComplete)) {
            ++m_evidenceRejectionCount;
            const QString logged = feedbackForLog(*feedback, m_typedValues);
            writeConsoleLine(QStringLiteral("finish claim rejected (") + QString::number(m_evidenceRejectionCount)
                             + QLatin1Char('/') + QString::number(maximumEvidenceRejections) + QStringLiteral("): ")
                             + logged);
            record(QStringLiteral("finish_rejected"), QStringLiteral("rejected"), logged,
                   {{QStringLiteral("evidence"), trimmedEvidence}});
            resumeAwaitingDecision();
            return refusal("evidence_not_confirmed", *feedback + QLatin1Char(' ') + standardReminder());
        }
        // The challenge reads the screen alone: a value seen earlier in
        // the history may have been the field itself.
        const std::optional<QString> unsent =
            m_hasChallengedUnsentTypedText ? std::nullopt : unsentTypedValue(m_typedValues, *screen);
        if (unsent) {
            m_hasChallengedUnsentTypedText = true;
            writeConsoleLine(QStringLiteral("finish claim questioned: typed text is still in its field"));
            record(QStringLiteral("finish_rejected"), QStringLiteral("rejected"),
                   typedTextNotSentMessage(maskedTypedText(*unsent)),
                   {{QStringLiteral("evidence"), trimmedEvidence},
                    {QStringLiteral("reason"), QStringLiteral("typed_text_unsent")}});
            resumeAwaitingDecision();
            return refusal("typed_text_not_sent",
                           typedTextNotSentMessage(*unsent) + QLatin1Char(' ') + standardReminder());
        }
    }
    record(QStringLiteral("finished"), QStringLiteral("ok"), summary,
           {{QStringLiteral("evidence"), trimmedEvidence},
            {QStringLiteral("steps"), QString::number(m_completedStepDescriptions.size())}});
    finish(Outcome::completed(summary), false);
    return json::Json{{"ok", true}, {"message", "Task finished. Say the summary to the user in one short sentence."}};
}

json::Json VoiceTaskLoop::handleAskUser(const QString& question)
{
    if (m_phase.isFinished()) {
        return notAwaitingResponse();
    }
    if (m_phase.kind == Phase::Kind::executingAction) {
        return actionInProgressReply();
    }
    if (m_phase.kind != Phase::Kind::awaitingFirstDecision && !m_didLastStepFinishLoading
        && !m_hasRefusedAQuestionWhileLoading) {
        m_hasRefusedAQuestionWhileLoading = true;
        writeConsoleLine(QStringLiteral("question turned back: the app was still loading"));
        record(QStringLiteral("ask_user_rejected"), QStringLiteral("rejected"), question);
        resumeAwaitingDecision();
        return refusal("still_loading",
                       QStringLiteral("The app still looked like it was loading when the last step ended, so what "
                                      "you are asking about may be about to appear. Submit an observe step to wait "
                                      "and look again; ask the user only if the question still stands once the "
                                      "content has loaded. ")
                           + standardReminder());
    }
    finish(Outcome::needsUser(question), false);
    return json::Json{{"ok", true}, {"message", "Ask the user the question now, then wait for their answer."}};
}

}  // namespace diruzu
