// Judging a step that ran and reporting it to the model: whether the screen
// changed, the monitor's verdict, the result sentence and the tool response.

#include "voice/VoiceTaskLoop.h"

#include "actions/InputDeliveryRules.h"
#include "actions/TypedTextMask.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "perception/ScreenChangeMetrics.h"
#include "voice/FinishEvidenceCheck.h"
#include "voice/VoiceStepSignature.h"

#include <algorithm>
#include <bit>

namespace diruzu {

namespace {

using StepType = WorkflowStep::StepType;

bool isClick(StepType type)
{
    return type == StepType::click || type == StepType::rightClick || type == StepType::doubleClick
        || type == StepType::tripleClick;
}

bool entersText(StepType type)
{
    return type == StepType::type || type == StepType::setValue;
}

// The text a type or set-value step enters: its value, else its label.
std::optional<QString> enteredText(const WorkflowStep& step)
{
    return step.value ? step.value : step.label;
}

QString unknownOr(std::optional<bool> value)
{
    if (!value) {
        return QStringLiteral("unknown");
    }
    return *value ? QStringLiteral("true") : QStringLiteral("false");
}

QString verdictName(VoiceTaskProgressMonitor::Verdict::Kind kind)
{
    switch (kind) {
    case VoiceTaskProgressMonitor::Verdict::Kind::redirect: return QStringLiteral("redirect");
    case VoiceTaskProgressMonitor::Verdict::Kind::stop: return QStringLiteral("stop");
    case VoiceTaskProgressMonitor::Verdict::Kind::proceed: break;
    }
    return QStringLiteral("proceed");
}

using text::quoted;

// Whether the clicked element is plainly not what the step named.
bool landedOffTarget(const QString& label, const QString& clicked)
{
    if (label.isEmpty()) {
        return false;
    }
    const QSet<QString> labelWords = GroundingRules::significantWords(label);
    if (labelWords.intersects(GroundingRules::significantWords(clicked))) {
        return false;
    }
    return !GroundingRules::isLabelOrWordPrefix(label, clicked) && !GroundingRules::isLabelOrWordPrefix(clicked, label);
}

// The screens before and after by hash, then by pixels over the whole
// frame, then around the step's point; none when they cannot be compared.
std::optional<bool> screenChangedAcrossStep(const VoiceTaskLoop::Dependencies& dependencies, const WorkflowStep& step,
                                            const VoiceTaskLoop::Capture& before, const VoiceTaskLoop::Capture& after)
{
    if (!before || !after || before->label != after->label) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> beforeHash = dependencies.screenHash(*before);
    const std::optional<std::uint64_t> afterHash = dependencies.screenHash(*after);
    if (!beforeHash || !afterHash) {
        return std::nullopt;
    }
    if (std::popcount(*beforeHash ^ *afterHash) > VoiceTaskLoop::sameScreenHammingDistance) {
        return true;
    }
    const Rect whole(0, 0, static_cast<double>(after->screenshotWidthInPixels),
                     static_cast<double>(after->screenshotHeightInPixels));
    const std::optional<double> fraction = screenRegionChangeFraction(before->imageData, after->imageData, whole);
    if (fraction && *fraction > VoiceTaskLoop::wholeScreenChangeLimit) {
        return true;
    }
    const std::optional<Point> point = dependencies.focusPointAfterAction(step, after);
    if (!point) {
        return false;
    }
    return VoiceTaskLoop::didScreenChangeAroundPoint(*point, *before, *after).value_or(false);
}

// The change across the step with what was moving by itself before and
// after it left out; none when it cannot be told.
std::optional<bool> gridVerdict(const std::optional<VoiceTaskLoop::MotionSample>& before,
                                const std::optional<VoiceTaskLoop::MotionSample>& after)
{
    if (!before || !after || before->laterCapture.label != after->earlierCapture.label) {
        return std::nullopt;
    }
    const std::optional<std::vector<bool>> between =
        screenChangeGrid(before->laterCapture.imageData, after->earlierCapture.imageData,
                         VoiceTaskLoop::motionGridColumns, VoiceTaskLoop::motionGridRows);
    if (!between) {
        return std::nullopt;
    }
    return screenChangeVerdict(before->cellsChanging, *between, after->cellsChanging);
}

}  // namespace

std::optional<bool> VoiceTaskLoop::didScreenChangeAroundPoint(Point point, const CompanionScreenCapture& before,
                                                              const CompanionScreenCapture& after)
{
    if (before.label != after.label) {
        return std::nullopt;
    }
    const double width = std::max(pointBandWidthShare * static_cast<double>(after.screenshotWidthInPixels),
                                  pointBandMinimumWidthInPixels);
    const double height = std::max(pointBandHeightShare * static_cast<double>(after.screenshotHeightInPixels),
                                   pointBandMinimumHeightInPixels);
    const Rect band(point.x - width / 2, point.y - height / 2, width, height);
    const std::optional<double> fraction = screenRegionChangeFraction(before.imageData, after.imageData, band);
    if (!fraction) {
        return std::nullopt;
    }
    return *fraction > pointBandChangeLimit;
}

Task<json::Json> VoiceTaskLoop::buildStepResult(SubmittedStep submitted, StepObservations observed)
{
    if (m_phase.isFinished()) {
        co_return notAwaitingResponse();
    }
    const StepJudgement judgement = judgeStep(submitted, observed);
    const std::optional<QString> advice = co_await m_dependencies.nextStepAdvice();
    co_return deliverStepResult(judgement, advice);
}

VoiceTaskLoop::StepJudgement VoiceTaskLoop::judgeStep(const SubmittedStep& submitted, const StepObservations& observed)
{
    const WorkflowStep& step = submitted.step;
    m_didLastStepFinishLoading = observed.loadResult.didFinishLoading;
    std::optional<QString> application = m_dependencies.currentApplicationName();
    if (!application) {
        application = submitted.applicationName;
    }
    m_observedScreenTextHistory.record(application, observed.setOfMarksText);

    StepJudgement judgement;
    judgement.completed = observed.outcome.status == QLatin1String("completed");
    m_lastActionDidComplete = judgement.completed;
    const std::optional<QString> typed = entersText(step.type) ? enteredText(step) : std::nullopt;
    if (judgement.completed && typed) {
        const QString value = InputDeliveryRules::splitTrailingNewline(*typed).first;
        if (!value.isEmpty()) {
            m_typedValues.append(value);
        }
    }

    const std::optional<bool> screenChanged =
        screenChangedAcrossStep(m_dependencies, step, observed.frameBefore, observed.frameAfter);
    judgement.motionBefore = observed.motionBefore
        && std::ranges::any_of(observed.motionBefore->cellsChanging, [](bool changed) { return changed; });
    judgement.pixelsChanged =
        judgement.motionBefore ? gridVerdict(observed.motionBefore, observed.motionAfter) : screenChanged;
    if (judgement.completed && isClick(step.type)) {
        judgement.clickTargetChanged = m_dependencies.didLastClickTargetChange();
    }
    std::optional<bool> typedTextLanded = false;
    if (judgement.completed && typed && judgement.pixelsChanged != true) {
        typedTextLanded = typed->isEmpty()
            ? std::optional<bool>(false)
            : m_dependencies.typedTextIsInFocusedField(submitted.applicationName, *typed);
    }
    judgement.accessibilityChanged =
        AccessibilityStateSnapshot::didChange(observed.snapshotBefore, observed.snapshotAfter);
    const bool anyChange = judgement.pixelsChanged == true || judgement.accessibilityChanged == true
        || typedTextLanded == true || judgement.clickTargetChanged == true || observed.pageMoved == true;
    judgement.didScreenChange = anyChange ? std::optional<bool>(true) : judgement.pixelsChanged;

    std::optional<std::uint64_t> afterHash;
    if (observed.frameAfter) {
        afterHash = m_dependencies.screenHash(*observed.frameAfter);
    }
    judgement.verdict = m_monitor.record(VoiceTaskProgressMonitor::ActionReport{
        submitted.signature, submitted.isScroll, submitted.isObserve, judgement.completed, judgement.didScreenChange,
        afterHash, judgement.accessibilityChanged});

    // The sentence for the model, and its twin for the log with the typed
    // text masked (the description and the runner's message may quote it).
    judgement.stepNumber = observed.stepsBefore + 1;
    const QString number = QString::number(judgement.stepNumber);
    const WorkflowStep masked = withTypedTextMasked(step);
    const QString loggedDescription = masked == step ? submitted.description : voiceStepDescription(masked);
    const auto sentence = [&](const QString& description) {
        if (!judgement.completed) {
            const QString why = observed.outcome.message.value_or(observed.outcome.status);
            return QStringLiteral("Step ") + number + QStringLiteral(" did not complete (") + description
                + QStringLiteral("): ") + why + QLatin1Char('.');
        }
        const std::optional<QString> clicked =
            isClick(step.type) ? m_dependencies.lastClickedElementDescription() : std::nullopt;
        if (!clicked) {
            return QStringLiteral("Step ") + number + QStringLiteral(" done: ") + description + QLatin1Char('.');
        }
        QString text = QStringLiteral("Step ") + number + QStringLiteral(" done: ") + description
            + QStringLiteral(" — clicked on ") + quoted(*clicked) + QLatin1Char('.');
        const QString label = text::trimmingWhitespaceAndNewlines(step.label.value_or(QString()));
        if (landedOffTarget(label, *clicked)) {
            text += QStringLiteral(" That is not ") + quoted(label)
                + QStringLiteral(": the point was off. Use the screenshot to correct it.");
        }
        return text;
    };
    QString tail;
    if (const QStringList notes = m_dependencies.stepNotes(); !notes.isEmpty()) {
        tail += QLatin1Char(' ') + notes.join(QLatin1Char(' '));
    }
    if (!observed.loadResult.didFinishLoading) {
        tail += QStringLiteral(" The app still looked like it was loading when Diruzu stopped waiting (")
            + observed.loadResult.explanation
            + QStringLiteral("). If the screenshot shows a splash screen, spinner, skeleton, or blank content, "
                             "submit an observe step to wait and look again; do not act on it or finish from it.");
    }
    judgement.resultSentence = sentence(submitted.description) + tail;
    judgement.loggedResultSentence = sentence(loggedDescription) + tail;
    if (typed && !typed->isEmpty()) {
        judgement.loggedResultSentence = withQuotedTypedTextMasked(judgement.loggedResultSentence, *typed);
    }
    if (judgement.completed) {
        m_completedStepDescriptions.append(submitted.description);
    }
    m_lastStepResultText = judgement.resultSentence;
    judgement.isOpenAppOrURL = step.type == StepType::openApp || step.type == StepType::openURL;
    judgement.frameAfter = observed.frameAfter;
    judgement.setOfMarksText = observed.setOfMarksText;
    return judgement;
}

json::Json VoiceTaskLoop::deliverStepResult(const StepJudgement& judgement, const std::optional<QString>& advice)
{
    if (m_phase.isFinished()) {
        return notAwaitingResponse();
    }
    using Kind = VoiceTaskProgressMonitor::Verdict::Kind;
    const VoiceTaskProgressMonitor::Verdict& verdict = judgement.verdict;
    record(QStringLiteral("action_result"), judgement.completed ? QStringLiteral("ok") : QStringLiteral("failed"),
           judgement.loggedResultSentence,
           {{QStringLiteral("step"), QString::number(judgement.stepNumber)},
            {QStringLiteral("screen_changed"), unknownOr(judgement.didScreenChange)},
            {QStringLiteral("pixels_changed"), unknownOr(judgement.pixelsChanged)},
            {QStringLiteral("screen_in_motion"), unknownOr(judgement.motionBefore)},
            {QStringLiteral("click_target_changed"), unknownOr(judgement.clickTargetChanged)},
            {QStringLiteral("accessibility_changed"), unknownOr(judgement.accessibilityChanged)},
            {QStringLiteral("verdict"), verdictName(verdict.kind)}});

    const QString context = promptContextSuffix(judgement.setOfMarksText, advice);
    if (m_didReconnectDuringAction) {
        m_didReconnectDuringAction = false;
        if (verdict.kind != Kind::stop) {
            resumeAwaitingDecision();
            m_dependencies.sendClientTurnWithFrame(reconnectRecoveryPrompt() + context, judgement.frameAfter);
            return json::Json{{"ok", judgement.completed},
                              {"message", "Result delivered separately after a reconnect."}};
        }
    }
    switch (verdict.kind) {
    case Kind::stop: return finish(Outcome::stopped(verdict.text), true);
    case Kind::redirect: {
        resumeAwaitingDecision();
        const QString text = judgement.resultSentence + QLatin1Char(' ') + verdict.text + QLatin1Char(' ')
            + standardReminder() + context;
        return stepResultPayload(judgement.completed, judgement.stepNumber, judgement.didScreenChange, text,
                                 judgement.frameAfter);
    }
    case Kind::proceed: break;
    }
    resumeAwaitingDecision();
    QString middle;
    if (judgement.completed) {
        middle = QStringLiteral(" The screenshot just sent shows the result.");
        if (judgement.didScreenChange == false && !judgement.isOpenAppOrURL) {
            middle += QStringLiteral(" Diruzu did not detect a visible change after this step; verify on the "
                                     "screenshot before repeating it.");
        }
        middle += QLatin1Char(' ');
    } else {
        middle = QStringLiteral(" Look at the screenshot just sent and choose a different step, or ask the user. ");
    }
    return stepResultPayload(judgement.completed, judgement.stepNumber, judgement.didScreenChange,
                             judgement.resultSentence + middle + standardReminder() + context, judgement.frameAfter);
}

json::Json VoiceTaskLoop::stepResultPayload(bool ok, qsizetype step, std::optional<bool> didScreenChange,
                                            const QString& message, const Capture& frame)
{
    json::Json payload{{"ok", ok},
                       {"step", static_cast<std::int64_t>(step)},
                       {"screen_changed", unknownOr(didScreenChange).toStdString()}};
    if (m_dependencies.deliversStepResultsAsOrderedTurns() && frame) {
        m_dependencies.sendResultTurnAfterToolResponse(message, frame);
        payload["message"] = "The step has run. Its result and a screenshot of the screen now are in the next "
                             "message. Say nothing and call no tool until you have read it.";
        return payload;
    }
    payload["message"] = message.toStdString();
    return payload;
}

}  // namespace diruzu
