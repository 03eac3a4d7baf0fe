// The coordinator's answers to the live model's tool calls: a submitted step
// (checked, read, rewritten and handed to the voice task loop), a whole note
// written in Notes, the end of a task, a question to the user, and the
// refused pointing tool; and the run of one accepted step on the shared
// runner.

#include "companion/CompanionVoiceTools.h"

#include "actions/ActionExecutor.h"
#include "actions/TypedTextMask.h"
#include "companion/CompanionManager.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "engine/DiruzuEngine.h"
#include "groundingrules/GroundingRules.h"
#include "grounding/JevVoiceAssist.h"
#include "voice/GeminiLiveSession.h"
#include "voice/ToolCallArgumentReaders.h"
#include "voice/VoiceStepSignature.h"
#include "voice/VoiceTaskLoop.h"
#include "workflow/WorkflowRunner.h"

#include <QPointer>
#include <QRegularExpression>

#include <cmath>

namespace diruzu {

namespace CompanionVoiceTools {

namespace {

using ToolCallArgumentReaders::parseIntArray;
using ToolCallArgumentReaders::parseNumber;

const QString kStepTypeList =
    QStringLiteral("click, doubleClick, tripleClick, rightClick, hover, drag, keyboardShortcut, "
                   "pressKey, type, setValue, openApp, openURL, scroll, observe");

const json::Json* member(const json::Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> textMember(const json::Json& object, const char* key)
{
    const json::Json* value = member(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return json::toQString(value->get_ref<const std::string&>());
}

std::optional<QString> firstText(const json::Json& object, const char* key, const char* otherKey)
{
    if (auto found = textMember(object, key)) {
        return found;
    }
    return textMember(object, otherKey);
}

bool hasCount(const json::Json& object, const char* key, std::size_t count)
{
    const auto values = parseIntArray(member(object, key));
    return values && values->size() == count;
}

std::optional<QStringList> modifiersOf(const json::Json& object)
{
    const json::Json* value = member(object, "modifiers");
    if (!value) {
        return std::nullopt;
    }
    if (value->is_array()) {
        QStringList list;
        for (const json::Json& element : *value) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            list.append(json::toQString(element.get_ref<const std::string&>()));
        }
        return list;
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    static const QRegularExpression separators(QStringLiteral("[+,\\- ]"));
    return json::toQString(value->get_ref<const std::string&>()).split(separators, Qt::SkipEmptyParts);
}

// A [y, x] point in 0..1000 scaled to pixels, truncated toward zero.
std::pair<std::int64_t, std::int64_t> scaledPoint(double y, double x, Size pixels)
{
    return {static_cast<std::int64_t>(std::trunc(pixels.width * x / 1000.0)),
            static_cast<std::int64_t>(std::trunc(pixels.height * y / 1000.0))};
}

std::optional<std::pair<std::int64_t, std::int64_t>> hintPointOf(const std::optional<std::vector<std::int64_t>>& point,
                                                                 const std::optional<std::vector<std::int64_t>>& box,
                                                                 Size pixels)
{
    if (point) {
        return scaledPoint(double((*point)[0]), double((*point)[1]), pixels);
    }
    if (box) {
        const auto& b = *box;
        return scaledPoint((double(b[0]) + double(b[2])) / 2.0, (double(b[1]) + double(b[3])) / 2.0, pixels);
    }
    return std::nullopt;
}

// How a value of the wrong kind is named in a refusal. The value itself is
// never quoted: it may be text the step was to type.
QString kindOfValue(const json::Json& value)
{
    if (value.is_object()) {
        return QStringLiteral("an object");
    }
    if (value.is_array()) {
        return QStringLiteral("a list");
    }
    if (value.is_boolean()) {
        return QStringLiteral("true or false");
    }
    if (value.is_number()) {
        return QStringLiteral("a number");
    }
    return QStringLiteral("text");
}

// A present argument whose value cannot be used as the step's type means it
// is refused, never read as absent: a scroll "sideways" by "lots" scrolled
// down 3, and a value given as an object typed the label instead. Null
// counts as absent, and absent optional arguments keep their defaults.
std::optional<QString> wrongTypedArgumentMessage(const json::Json& step, const QString& kind)
{
    static const char* const kTextKeys[] = {
        "label",         "value",        "to_label",      "direction",     "by", "hint", "target_id", "targetID",
        "existing_text", "existingText", "targetContext", "target_context"};
    for (const char* key : kTextKeys) {
        const json::Json* value = member(step, key);
        if (value && !value->is_null() && !value->is_string()) {
            return QStringLiteral("The %1 of a %2 step must be text, not %3. Call it again with %1 as text.")
                .arg(QLatin1String(key), kind, kindOfValue(*value));
        }
    }
    if (kind == QLatin1String("scroll")) {
        if (const auto direction = textMember(step, "direction")) {
            const QString word = text::lowercased(text::trimmingWhitespaceAndNewlines(*direction));
            if (!word.isEmpty() && !GroundingRules::scrollDirections().contains(word)) {
                return QStringLiteral("The direction of a scroll step must be up, down, left or right. Call it again "
                                      "with one of them in direction.");
            }
        }
    }
    for (const char* key : {"amount", "target_mark", "targetMark"}) {
        const json::Json* value = member(step, key);
        if (value && !value->is_null() && !parseNumber(value)) {
            return QStringLiteral("The %1 of a %2 step must be a whole number, not %3.")
                .arg(QLatin1String(key), kind, value->is_string() ? QStringLiteral("a word") : kindOfValue(*value));
        }
    }
    if (const json::Json* modifiers = member(step, "modifiers");
        modifiers && !modifiers->is_null() && !modifiersOf(step)) {
        return QStringLiteral("The modifiers of a %1 step must be key names, such as [\"cmd\", \"shift\"].").arg(kind);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::int64_t>>
validatedNormalizedCoordinates(const std::optional<std::vector<std::int64_t>>& values, std::size_t expectedCount)
{
    if (!values || values->size() != expectedCount) {
        return std::nullopt;
    }
    const bool inRange =
        std::all_of(values->begin(), values->end(), [](std::int64_t value) { return value >= 0 && value <= 1000; });
    if (inRange) {
        return values;
    }
    QStringList written;
    for (std::int64_t value : *values) {
        written.append(QString::number(value));
    }
    console::writeLine(QStringLiteral("[Tool] ignoring out-of-range coordinates [") + written.join(QStringLiteral(", "))
                       + QStringLiteral("] — using the label instead"));
    return std::nullopt;
}

QString unknownStepTypeMessage(const QString& typeText)
{
    return QLatin1Char('"') + typeText + QStringLiteral("\" is not a step type Diruzu can run. Use one of: ")
        + kStepTypeList + QLatin1Char('.');
}

std::optional<StepRefusal> firstStepRefusal(const json::Json& step)
{
    const bool hasTarget = hasCount(step, "point_2d", 2) || hasCount(step, "box_2d", 4)
        || parseNumber(member(step, "target_mark")).has_value();
    const std::optional<QString> destinationLabel = textMember(step, "to_label");
    const bool hasDestination = hasCount(step, "to_point_2d", 2)
        || (destinationLabel && !text::trimmingWhitespaceAndNewlines(*destinationLabel).isEmpty());
    if (const json::Json* type = member(step, "type"); type && !type->is_null() && !type->is_string()) {
        return StepRefusal{
            QStringLiteral("invalid_step"),
            QStringLiteral("The type of a step must be text, not %1. Use one of: ").arg(kindOfValue(*type))
                + kStepTypeList + QLatin1Char('.')};
    }
    const std::optional<QString> typeText = textMember(step, "type");
    const std::optional<QString> typeName = WorkflowStep::parseToolStepType(typeText);
    if (!typeName) {
        return StepRefusal{QStringLiteral("unknown_step_type"), unknownStepTypeMessage(typeText.value_or(QString()))};
    }
    if (auto message = wrongTypedArgumentMessage(step, *typeName)) {
        return StepRefusal{QStringLiteral("invalid_step"), *message};
    }
    if (auto message = WorkflowStep::validationError(*typeName, textMember(step, "label"), textMember(step, "value"),
                                                     hasTarget, hasDestination)) {
        return StepRefusal{QStringLiteral("invalid_step"), *message};
    }
    return std::nullopt;
}

WorkflowStep parseWorkflowStep(int position, const json::Json& dictionary,
                               const std::optional<CompanionScreenCapture>& capture, Size fallbackImageSizeInPixels)
{
    WorkflowStep step;
    step.id = QStringLiteral("step_") + QString::number(position + 1);
    const std::optional<QString> typeName = WorkflowStep::parseToolStepType(textMember(dictionary, "type"));
    step.type = (typeName ? WorkflowStep::stepTypeFromRawValue(*typeName) : std::nullopt)
                    .value_or(WorkflowStep::StepType::click);
    step.label = textMember(dictionary, "label");
    step.targetID = firstText(dictionary, "target_id", "targetID");
    step.value = textMember(dictionary, "value");
    step.direction = textMember(dictionary, "direction");
    step.amount = parseNumber(member(dictionary, "amount"));
    step.by = textMember(dictionary, "by");
    if (auto context = firstText(dictionary, "targetContext", "target_context")) {
        step.targetContext = WorkflowStep::parseLenientTargetContext(context);
    }
    step.hint = textMember(dictionary, "hint").value_or(QString());

    const auto point = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "point_2d")), 2);
    const auto box = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "box_2d")), 4);
    const auto destination = validatedNormalizedCoordinates(parseIntArray(member(dictionary, "to_point_2d")), 2);
    const Size fallback = fallbackImageSizeInPixels;
    std::optional<Size> captured;
    if (capture) {
        captured = Size{double(capture->screenshotWidthInPixels), double(capture->screenshotHeightInPixels)};
    }
    auto hint = captured ? hintPointOf(point, box, *captured) : std::nullopt;
    if (!hint) {
        hint = hintPointOf(point, box, fallback);
    }
    if (hint) {
        step.hintX = hint->first;
        step.hintY = hint->second;
    }
    step.box2DNormalized = box;
    step.existingTextHandling = firstText(dictionary, "existing_text", "existingText");
    step.modifiers = modifiersOf(dictionary);
    if (destination) {
        const auto scaled = hintPointOf(destination, std::nullopt, captured.value_or(fallback));
        step.destinationHintX = scaled->first;
        step.destinationHintY = scaled->second;
    }
    step.destinationLabel = textMember(dictionary, "to_label");
    // The first mark key present decides, whatever it holds.
    if (const json::Json* mark = member(dictionary, "target_mark")) {
        step.accessibilityMarkNumber = parseNumber(mark);
    } else {
        step.accessibilityMarkNumber = parseNumber(member(dictionary, "targetMark"));
    }
    return step;
}

QString loggedStepLabel(const WorkflowStep& step)
{
    if (!step.label) {
        return QStringLiteral("<unlabeled>");
    }
    // A typing step without a value types its label; merging typing steps
    // may since have copied that label into the value.
    const bool entersText = step.type == WorkflowStep::StepType::type || step.type == WorkflowStep::StepType::setValue;
    if (entersText && (!step.value || *step.value == *step.label)) {
        return maskedTypedText(*step.label);
    }
    return *step.label;
}

QString loggedStepLabels(const std::vector<WorkflowStep>& steps)
{
    QStringList quoted;
    for (const WorkflowStep& step : steps) {
        quoted.append(QLatin1Char('"') + loggedStepLabel(step) + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString noteText(const QString& trimmedTitle, const QString& trimmedBody)
{
    if (!trimmedTitle.isEmpty() && !trimmedBody.contains(trimmedTitle, Qt::CaseInsensitive)) {
        return trimmedTitle + QLatin1Char('\n') + trimmedBody;
    }
    return trimmedBody;
}

const json::OrderedJson& duplicateResponse()
{
    static const json::OrderedJson response = {{"ok", true}, {"duplicate", true}};
    return response;
}

json::OrderedJson refusal(const QString& reason, const std::optional<QString>& message)
{
    json::OrderedJson response = {{"ok", false}, {"reason", json::toStd(reason)}};
    if (message) {
        response["message"] = json::toStd(*message);
    }
    return response;
}

const json::OrderedJson& pointAtElementDisabledResponse()
{
    static const json::OrderedJson response =
        refusal(QStringLiteral("point_at_element_disabled"),
                QStringLiteral("point_at_element is disabled. Use submit_workflow_plan for computer actions, or answer "
                               "conversationally for visual explanations."));
    return response;
}

}  // namespace CompanionVoiceTools

namespace {

using namespace CompanionVoiceTools;

const QString kSubmitWorkflowPlan = QStringLiteral("submit_workflow_plan");

QString quotedText(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Built outside the coroutine: a braced list inside one is a known
// miscompilation.
EventMetadata withdrawnStepMetadata(const WorkflowPlan& plan, const QString& toolCallID)
{
    return {{QStringLiteral("trace_id"), plan.traceID.value_or(QString())},
            {QStringLiteral("tool_call_id"), toolCallID},
            {QStringLiteral("step_started"), QStringLiteral("false")}};
}

DiruzuEngineWorkflowOutcome stoppedOutcome()
{
    return DiruzuEngineWorkflowOutcome{QStringLiteral("cancelled"), QStringLiteral("cancelled"),
                                       QStringLiteral("Stopped."), 0};
}

Task<DiruzuEngineWorkflowOutcome> runSubmittedStepThrough(QPointer<CompanionManager> coordinator, WorkflowPlan plan,
                                                          QString toolCallID)
{
    if (!coordinator) {
        co_return stoppedOutcome();
    }
    co_return co_await coordinator->runSubmittedStep(std::move(plan), std::move(toolCallID));
}

}  // namespace

const CompanionManager::ToolResponse& CompanionManager::noActiveRequestResponse()
{
    static const ToolResponse response = {
        {"ok", false},
        {"reason", "no_active_request"},
        {"stop_task", true},
        {"message", "The user has not asked for anything. Do not call tools; wait for the user to speak."},
    };
    return response;
}

void CompanionManager::recordVoiceTool(const QString& name, const QString& status,
                                       const std::optional<QString>& message, const EventMetadata& metadata) const
{
    if (m_environment.engineRecorder) {
        m_environment.engineRecorder->record(QStringLiteral("voice_tool"), name, status, message, metadata);
    }
}

std::optional<CompanionManager::ToolResponse> CompanionManager::isDuplicateToolCall(const QString& toolCallID,
                                                                                    const QString& toolName)
{
    if (m_handledToolCallIDsThisUtterance.contains(toolCallID)) {
        console::writeLine(QStringLiteral("[Tool] ⏭️  ignoring duplicate ") + toolName + QStringLiteral(" id=")
                           + toolCallID);
        return duplicateResponse();
    }
    m_handledToolCallIDsThisUtterance.insert(toolCallID);
    return std::nullopt;
}

WorkflowStep CompanionManager::parseWorkflowStep(int position, const json::Json& step) const
{
    const std::vector<int>& size = m_detectionOverlayImageSize;
    const Size fallback = size.size() >= 2 ? Size{double(size[0]), double(size[1])} : Size{1512, 982};
    return CompanionVoiceTools::parseWorkflowStep(position, step, latestVoiceCapture(), fallback);
}

Task<CompanionManager::ToolResponse>
CompanionManager::handleSubmitWorkflowPlan(QString toolCallID, QString goal, QString app, std::vector<json::Json> steps)
{
    const QString traceID = WorkflowStep::makeID(QStringLiteral("voice"));
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("received"), goal,
                    {{QStringLiteral("trace_id"), traceID},
                     {QStringLiteral("tool_call_id"), toolCallID},
                     {QStringLiteral("app"), app},
                     {QStringLiteral("step_count"), QString::number(steps.size())}});
    const EventMetadata callMetadata{{QStringLiteral("trace_id"), traceID},
                                     {QStringLiteral("tool_call_id"), toolCallID}};

    if (auto duplicate = isDuplicateToolCall(toolCallID, kSubmitWorkflowPlan)) {
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), std::nullopt, callMetadata);
        co_return *duplicate;
    }

    WorkflowRunner* runner = m_environment.workflowRunner;
    if (runner && runner->activePlan()) {
        const WorkflowPlan& active = *runner->activePlan();
        if (text::lowercased(active.goal) == text::lowercased(goal)) {
            console::writeLine(
                QStringLiteral("[Tool] ⏭️  rejecting submit_workflow_plan — same-goal re-submit of ")
                + quotedText(active.goal) + QStringLiteral(" (already on step ")
                + QString::number(runner->activeStepIndex() + 1) + QLatin1Char('/')
                + QString::number(active.steps.size()) + QLatin1Char(')'));
            EventMetadata metadata = callMetadata;
            metadata.insert(QStringLiteral("reason"), QStringLiteral("plan_already_running"));
            metadata.insert(QStringLiteral("active_goal"), active.goal);
            recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"),
                            QStringLiteral("Same goal already running."), metadata);
            co_return refusal(QStringLiteral("plan_already_running"),
                              QStringLiteral("An action for this request is still running on the user's machine. Do "
                                             "not re-submit it. Wait for its result before submitting the next step."));
        }
        console::writeLine(QStringLiteral("[Tool] 🔄 superseding active plan ") + quotedText(active.goal)
                           + QStringLiteral(" with new request ") + quotedText(goal));
        if (m_environment.engineRecorder) {
            m_environment.engineRecorder->record(
                QStringLiteral("workflow"), QStringLiteral("supersede_active_plan"), QStringLiteral("warning"), goal,
                {{QStringLiteral("trace_id"), traceID}, {QStringLiteral("previous_goal"), active.goal}});
        }
        runner->stop();
    }

    console::writeLine(QStringLiteral("[Tool] 🔧 submit_workflow_plan(goal=") + quotedText(goal)
                       + QStringLiteral(", app=") + quotedText(app) + QStringLiteral(", ")
                       + QString::number(steps.size()) + QStringLiteral(" steps)"));

    if (JevVoiceAssist* assist = m_environment.jevVoiceAssist) {
        std::optional<QString> firstLabel;
        if (!steps.empty()) {
            firstLabel = textMember(steps.front(), "label");
        }
        assist->recordAdviceOutcome(firstLabel);
    }

    if (!steps.empty()) {
        if (auto refused = firstStepRefusal(steps.front())) {
            console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — ") + refused->reason
                               + QStringLiteral(": ") + refused->message);
            EventMetadata metadata = callMetadata;
            metadata.insert(QStringLiteral("reason"), refused->reason);
            recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), refused->message, metadata);
            if (m_voiceTaskLoop) {
                m_voiceTaskLoop->awaitNextDecision();
            }
            co_return refusal(refused->reason, refused->message);
        }
    }

    std::vector<WorkflowStep> parsed;
    parsed.reserve(steps.size());
    for (std::size_t index = 0; index < steps.size(); ++index) {
        parsed.push_back(parseWorkflowStep(int(index), steps[index]));
    }
    parsed = normalizeWorkflowSteps(std::move(parsed), app);

    if (parsed.empty()) {
        console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — zero steps"));
        EventMetadata metadata = callMetadata;
        metadata.insert(QStringLiteral("reason"), QStringLiteral("empty_steps"));
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"),
                        QStringLiteral("No workflow steps were provided."), metadata);
        co_return refusal(QStringLiteral("empty_steps"), std::nullopt);
    }

    if (!m_isRidiruzarEnabled) {
        console::writeLine(QStringLiteral("[Tool] ✗ submit_workflow_plan — Ridiruzar off"));
        if (m_voiceBackend) {
            m_voiceBackend->forgetSentScreenshotHashes();
        }
        EventMetadata metadata = callMetadata;
        metadata.insert(QStringLiteral("reason"), QStringLiteral("ridiruzar_disabled"));
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("rejected"), QStringLiteral("Ridiruzar is off."), metadata);
        co_return refusal(QStringLiteral("ridiruzar_disabled"),
                          QStringLiteral("Diruzu Ridiruzar is off. Ask the user to turn Ridiruzar on before "
                                         "submitting a workflow plan."));
    }

    const std::size_t ignored = parsed.size() - 1;
    parsed.resize(1);
    if (ignored > 0) {
        console::writeLine(QStringLiteral("[Tool] ✂️ single-action mode: ignoring ") + QString::number(ignored)
                           + QStringLiteral(" extra step(s)"));
    }
    WorkflowPlan plan;
    plan.goal = goal;
    if (!app.isEmpty()) {
        plan.app = app;
    }
    plan.steps = parsed;
    plan.traceID = traceID;

    const QString labels = loggedStepLabels(plan.steps);
    console::writeLine(QStringLiteral("[Tool] ✓ submit_workflow_plan → ") + plan.app.value_or(QStringLiteral("?"))
                       + QStringLiteral(": ") + labels);
    EventMetadata accepted = callMetadata;
    accepted.insert(QStringLiteral("app"), plan.app.value_or(QString()));
    accepted.insert(QStringLiteral("accepted_steps"), QStringLiteral("1"));
    accepted.insert(QStringLiteral("ignored_steps"), QString::number(ignored));
    accepted.insert(QStringLiteral("first_step"), loggedStepLabel(plan.steps.front()));
    recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("accepted"), goal, accepted);

    if (!m_voiceTaskLoop) {
        co_return noActiveRequestResponse();
    }
    // The loop is held by this call until it answers, even when a new
    // request replaces it meanwhile.
    const std::shared_ptr<VoiceTaskLoop> loop = m_voiceTaskLoop;
    const WorkflowStep step = plan.steps.front();
    const bool isScroll = step.type == WorkflowStep::StepType::scroll;
    const bool isObserve =
        step.type == WorkflowStep::StepType::waitForState || step.type == WorkflowStep::StepType::observe;
    VoiceTaskLoop::ExecuteStep execute = [coordinator = QPointer<CompanionManager>(this), plan, toolCallID] {
        return runSubmittedStepThrough(coordinator, plan, toolCallID);
    };
    co_return co_await loop->handleSubmittedStep(goal, plan.app, step, voiceStepSignature(step),
                                                 voiceStepDescription(step), isScroll, isObserve, std::move(execute));
}

Task<DiruzuEngineWorkflowOutcome> CompanionManager::runSubmittedStep(WorkflowPlan plan, QString toolCallID)
{
    // The model may withdraw a call between its intake and the start of its
    // step; a withdrawn step is never carried out.
    if (!toolCallID.isEmpty() && m_voiceBackend && m_voiceBackend->cancelledToolCallIDs().contains(toolCallID)) {
        console::writeLine(QStringLiteral("[Tool] ⏭️  not starting submit_workflow_plan id=") + toolCallID
                           + QStringLiteral(" — Gemini cancelled the call before its step started"));
        recordVoiceTool(kSubmitWorkflowPlan, QStringLiteral("cancelled"),
                        QStringLiteral("Gemini cancelled the call before its step started."),
                        withdrawnStepMetadata(plan, toolCallID));
        if (m_voiceTaskLoop && m_voiceTaskLoop->phase().kind == VoiceTaskLoop::Phase::Kind::executingAction) {
            m_voiceTaskLoop->setWasCurrentActionCancelledByModel(true);
        }
        co_return stoppedOutcome();
    }
    WorkflowRunner* runner = m_environment.workflowRunner;
    const std::optional<WorkflowRunner::OperationToken> before =
        runner ? runner->currentOperationToken() : std::nullopt;
    if (!toolCallID.isEmpty()) {
        m_toolCallIDOfRunningStep = toolCallID;
    }
    startWorkflow(std::move(plan));
    // The start's own token, read before anything can suspend: the settlement
    // wait judges this plan alone, and only this plan may be stopped here.
    std::optional<WorkflowRunner::OperationToken> own = runner ? runner->currentOperationToken() : std::nullopt;
    if (own == before) {
        own.reset();
    }
    QPointer<CompanionManager> self(this);
    const DiruzuEngineWorkflowOutcome outcome = co_await engineFacade().waitForWorkflowSettlement();
    if (self && runner && own && outcome.status != QLatin1String("completed")) {
        runner->stopIfCurrent(*own);
    }
    if (self && !toolCallID.isEmpty() && self->m_toolCallIDOfRunningStep == toolCallID) {
        self->m_toolCallIDOfRunningStep.reset();
    }
    co_return outcome;
}

Task<CompanionManager::ToolResponse> CompanionManager::handleCreateNote(QString toolCallID,
                                                                        std::optional<QString> title, QString body)
{
    const QString traceID = WorkflowStep::makeID(QStringLiteral("voice_note"));
    const QString trimmedTitle = title ? text::trimmingWhitespaceAndNewlines(*title) : QString();
    const QString trimmedBody = text::trimmingWhitespaceAndNewlines(body);
    const QString logTitle =
        !trimmedTitle.isEmpty() ? trimmedTitle : text::graphemePrefix(trimmedBody, kCreateNoteLogTitleGraphemes);
    const QString name = QStringLiteral("create_note");
    // The title is text the model asks to type: the log shows its mask.
    recordVoiceTool(name, QStringLiteral("received"), maskedTypedText(logTitle),
                    {{QStringLiteral("trace_id"), traceID},
                     {QStringLiteral("tool_call_id"), toolCallID},
                     {QStringLiteral("body_characters"), QString::number(text::graphemeCount(trimmedBody))}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, name)) {
        recordVoiceTool(name, QStringLiteral("rejected"), std::nullopt,
                        {{QStringLiteral("trace_id"), traceID}, {QStringLiteral("tool_call_id"), toolCallID}});
        co_return *duplicate;
    }
    if (trimmedBody.isEmpty()) {
        co_return refusal(QStringLiteral("empty_note_body"), QStringLiteral("No note text was provided."));
    }
    co_return co_await createNote(traceID, toolCallID, trimmedTitle, trimmedBody);
}

Task<CompanionManager::ToolResponse> CompanionManager::createNote(QString traceID, QString toolCallID, QString title,
                                                                  QString body)
{
    QPointer<CompanionManager> self(this);
    const QString name = QStringLiteral("create_note");
    if (m_voiceBackend) {
        m_voiceBackend->suppressScreenshotsUntilUserSpeaks();
    }
    const QString typed = noteText(title, body);
    std::exception_ptr failure;
    try {
        ActionExecutor& executor = ActionExecutor::shared();
        Clock* clock = m_environment.clock;
        // Keys and text go only to the application the opening brought up,
        // never to whatever happens to be in front.
        const std::optional<RunningApplication> notes = co_await executor.openApplication(kNotesApplicationName);
        if (!notes) {
            throw GenericError(QStringLiteral("CompanionManager"),
                               QStringLiteral("Notes was opened but is not among the running applications."));
        }
        co_await executor.pressKeyboardShortcut(kNewNoteShortcut, notes);
        co_await clock->sleepFor(std::chrono::milliseconds(350));
        (void)co_await executor.typeText(typed, notes, {});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return json::OrderedJson{{"ok", false}};
    }
    const std::shared_ptr<VoiceTaskLoop> loop = m_voiceTaskLoop;
    if (failure) {
        const QString description = withQuotedTypedTextMasked(localizedDescription(failure), typed);
        if (loop) {
            loop->recordStepResult(kCreateNoteStepDescription, false);
        }
        recordVoiceTool(name, QStringLiteral("failed"), description,
                        {{QStringLiteral("trace_id"), traceID}, {QStringLiteral("tool_call_id"), toolCallID}});
        co_return json::OrderedJson{{"ok", false},
                                    {"trace_id", json::toStd(traceID)},
                                    {"reason", "create_note_failed"},
                                    {"message", json::toStd(description)}};
    }
    const int typedCharacters = text::graphemeCount(typed);
    recordVoiceTool(name, QStringLiteral("completed"), QStringLiteral("Created and filled a new note."),
                    {{QStringLiteral("trace_id"), traceID},
                     {QStringLiteral("tool_call_id"), toolCallID},
                     {QStringLiteral("body_characters"), QString::number(typedCharacters)}});
    if (loop) {
        loop->recordStepResult(kCreateNoteStepDescription, true);
    }
    co_return json::OrderedJson{
        {"ok", true},
        {"trace_id", json::toStd(traceID)},
        {"message",
         "Created and filled a new note. If that was the whole request, call finish_task; otherwise continue with the "
         "next step."},
        {"app", json::toStd(kNotesApplicationName)},
        {"character_count", typedCharacters},
    };
}

Task<CompanionManager::ToolResponse> CompanionManager::handleFinishTask(QString toolCallID, QString summary,
                                                                        QString evidence)
{
    recordVoiceTool(QStringLiteral("finish_task"), QStringLiteral("received"), summary,
                    {{QStringLiteral("tool_call_id"), toolCallID}, {QStringLiteral("evidence"), evidence}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, QStringLiteral("finish_task"))) {
        co_return *duplicate;
    }
    if (!m_voiceTaskLoop) {
        co_return noActiveRequestResponse();
    }
    const std::shared_ptr<VoiceTaskLoop> loop = m_voiceTaskLoop;
    const json::Json answer = co_await loop->handleFinishTask(std::move(summary), std::move(evidence));
    co_return ToolResponse(answer);
}

CompanionManager::ToolResponse CompanionManager::handleAskUser(const QString& toolCallID, const QString& question)
{
    recordVoiceTool(QStringLiteral("ask_user"), QStringLiteral("received"), question,
                    {{QStringLiteral("tool_call_id"), toolCallID}});
    if (auto duplicate = isDuplicateToolCall(toolCallID, QStringLiteral("ask_user"))) {
        return *duplicate;
    }
    if (!m_voiceTaskLoop) {
        return noActiveRequestResponse();
    }
    return ToolResponse(m_voiceTaskLoop->handleAskUser(question));
}

CompanionManager::ToolResponse CompanionManager::handlePointAtElement(const QString& toolCallID, const QString& label)
{
    m_handledToolCallIDsThisUtterance.insert(toolCallID);
    if (m_voiceBackend) {
        m_voiceBackend->forgetSentScreenshotHashes();
    }
    console::writeLine(QStringLiteral("[Tool] ⏭️  point_at_element disabled — rejected ") + quotedText(label));
    return pointAtElementDisabledResponse();
}

}  // namespace diruzu
