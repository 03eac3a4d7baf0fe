// Type and set-value steps: what they refuse, putting keyboard focus into the
// field the step names, entering the text with a read-back of the field, and
// writing a value into the focused field when no control takes it.
//
// The text typed and the value set may be passwords: console lines and
// events show them only masked, while the answers the engine reads (pause
// reasons, failure messages, notes) keep them as they are.

#include "workflow/WorkflowRunner.h"

#include "actions/ActionExecutorError.h"
#include "actions/TypedTextMask.h"
#include "core/Console.h"
#include "core/Text.h"
#include "workflow/RunnerWaits.h"
#include "grounding/LabelledControl.h"
#include "groundingrules/GroundingRules.h"

#include <algorithm>

namespace diruzu {

namespace {

using FocusKind = WorkflowRunner::FieldFocusOutcome::Kind;
using InputDeliveryRules::ExistingTextPolicy;
using InputDeliveryRules::TypedTextReadback;
using TargetContext = WorkflowStep::TargetContext;

constexpr double kSettleTimeoutSeconds = 2.0;
constexpr auto kFieldSearchDuration = std::chrono::milliseconds(3500);
constexpr auto kFocusedFieldGrace = std::chrono::seconds(1);
constexpr auto kPassInterval = std::chrono::milliseconds(200);
constexpr auto kAfterClickWait = std::chrono::milliseconds(250);
constexpr double kProbeMessagingTimeoutSeconds = 0.3;
constexpr auto kReadbackInterval = std::chrono::milliseconds(100);
constexpr int kReadbackReads = 15;
constexpr int kPreviewCharacters = 60;

const QString kTypeLinePrefix = QStringLiteral("[Workflow] type step: ");
const QString kTextFieldForTyping = QStringLiteral("text field for typing");

using text::quoted;

QString trimmed(const std::optional<QString>& text)
{
    return text ? text::trimmingWhitespaceAndNewlines(*text) : QString();
}

bool isContextWithoutField(const WorkflowStep& step)
{
    return step.targetContext && *step.targetContext != TargetContext::visibleElement;
}

// Whether the step's label is the text it enters rather than the name of a
// field: a step without a value takes its text from its label.
bool labelIsTheText(const WorkflowStep& step, const QString& text)
{
    const QString label = trimmed(step.label);
    return !label.isEmpty() && (!step.value || label == text || label == trimmed(step.value));
}

// The label as console lines show it: masked when it is the text.
QString shownLabel(const WorkflowStep& step, const QString& text)
{
    const QString label = trimmed(step.label);
    return labelIsTheText(step, text) ? maskedTypedText(label) : label;
}

std::optional<CompanionScreenCapture> chosenCapture(const std::vector<CompanionScreenCapture>& captures)
{
    const auto cursorScreen = std::find_if(
        captures.begin(), captures.end(), [](const CompanionScreenCapture& capture) { return capture.isCursorScreen; });
    if (cursorScreen != captures.end()) {
        return *cursorScreen;
    }
    return captures.empty() ? std::nullopt : std::optional(captures.front());
}

std::optional<Point> hintPointOn(const WorkflowStep& step, const std::optional<CompanionScreenCapture>& capture)
{
    if (!capture) {
        return step.hintPoint(std::nullopt);
    }
    return step.hintPoint(Size{static_cast<double>(capture->screenshotWidthInPixels),
                               static_cast<double>(capture->screenshotHeightInPixels)});
}


const QString kFieldNotFocusedReason = QStringLiteral("field_not_focused");

// Why a typed text or a value had nowhere to go.
QString unfocusedFieldMessage(const WorkflowRunner::FieldFocusOutcome& outcome)
{
    if (outcome.kind == FocusKind::clickedIntoField) {
        return QStringLiteral("No text input took keyboard focus after clicking ") + quoted(outcome.fieldDescription)
            + QStringLiteral(", and its text could not be read back.");
    }
    return QStringLiteral("No text input had keyboard focus, and no field's text could be read back.");
}

// The fields a static text may label: AppKit's password fields say what
// they are by their subrole, some apps by their role.
const QSet<QString>& labelledFieldRoles()
{
    static const QSet<QString> roles = GroundingRules::textInputRoles() + QSet<QString>{"AXSecureTextField"};
    return roles;
}

bool sharesSignificantWord(const QString& first, const QString& second)
{
    const QSet<QString> words = GroundingRules::significantWords(first);
    return words.intersects(GroundingRules::significantWords(second));
}

}  // namespace

// ---------------------------------------------------------------- the handlers

Task<void> WorkflowRunner::performType(WorkflowStep step, OperationToken token)
{
    if (!isRidiruzarEnabled()) {
        const QString label = step.label.value_or(step.hint);
        const auto reason = PauseReason::actionRequiresRidiruzar(label);
        if (step.label && labelIsTheText(step, step.value.value_or(*step.label))) {
            pauseShowing(reason, PauseReason::actionRequiresRidiruzar(maskedTypedText(label)).summary());
        } else {
            pause(reason);
        }
        co_return;
    }
    const std::optional<QString> text = step.value ? step.value : step.label;
    if (!text || text->isEmpty()) {
        failStep(step.label.value_or(QStringLiteral("type")), QStringLiteral("missing_value"),
                 QStringLiteral("A type step needs the text in value (and the field's name in label)."), true);
        co_return;
    }
    const std::pair<QString, bool> split = InputDeliveryRules::splitTrailingNewline(*text);
    const QString body = split.first;
    const auto target = planTargetApplication();
    const FieldFocusOutcome outcome = co_await focusTextField(step, body, target, token);
    if (!isCurrent(token)) {
        co_return;
    }
    if (outcome.kind == FocusKind::notFound) {
        console::writeLine(kTypeLinePrefix + QStringLiteral("refusing to type — nothing matches ")
                           + quoted(outcome.fieldDescription) + QStringLiteral(" and no text input has focus"));
        failTargetNotResolved(outcome.fieldDescription, outcome.explanation);
        co_return;
    }
    if (outcome.ownWindowCovering) {
        failStep(outcome.fieldDescription, QStringLiteral("target_covered"), *outcome.ownWindowCovering, true);
        co_return;
    }
    co_await typeText(body, split.second, std::move(step), outcome, target, token);
}

Task<void> WorkflowRunner::performSetValue(WorkflowStep step, OperationToken token)
{
    if (!isRidiruzarEnabled()) {
        // The value comes first here: "50%" says more than "Volume".
        const std::optional<QString> value = step.value ? step.value : step.label;
        const auto reason = PauseReason::actionRequiresRidiruzar(value.value_or(step.hint));
        if (value) {
            pauseShowing(reason, PauseReason::actionRequiresRidiruzar(maskedTypedText(*value)).summary());
        } else {
            pause(reason);
        }
        co_return;
    }
    const std::optional<QString> value = step.value ? step.value : step.label;
    if (!value || value->isEmpty()) {
        failStep(step.label.value_or(QStringLiteral("setValue")), QStringLiteral("missing_value"),
                 QStringLiteral("A setValue step needs the value in value (and the control's name in label)."), true);
        co_return;
    }
    const auto target = planTargetApplication();
    const std::optional<ControlValueOutcome> control = co_await setStepControlValue(step, *value, target, token);
    if (!isCurrent(token)) {
        co_return;
    }
    if (control) {
        if (control->kind == ControlValueOutcome::Kind::set) {
            appendStepNote(control->outcomeDescription);
            advanceToNextStep(true);
        } else {
            failStepShowing(control->controlLabel, QStringLiteral("control_value_not_set"), control->message,
                            withQuotedTypedTextMasked(control->message, *value), true);
        }
        co_return;
    }

    const FieldFocusOutcome outcome = co_await focusTextField(step, *value, target, token);
    if (!isCurrent(token)) {
        co_return;
    }
    if (outcome.kind == FocusKind::notFound) {
        console::writeLine(QStringLiteral("[Workflow] setValue step: refusing — nothing matches ")
                           + quoted(outcome.fieldDescription) + QStringLiteral(" and no text input has focus"));
        failTargetNotResolved(outcome.fieldDescription, outcome.explanation);
        co_return;
    }
    if (outcome.ownWindowCovering) {
        failStep(outcome.fieldDescription, QStringLiteral("target_covered"), *outcome.ownWindowCovering, true);
        co_return;
    }
    if (!outcome.didFieldTakeFocus) {
        failStep(step.label.value_or(*value), kFieldNotFocusedReason,
                 unfocusedFieldMessage(outcome)
                     + QStringLiteral(" The value was not set: click into the field (point_2d) and try again."),
                 true);
        co_return;
    }
    const std::exception_ptr error = co_await errorOf(m_environment.executor->setFocusedValue(*value, target));
    if (!isCurrent(token)) {
        co_return;
    }
    if (!error) {
        advanceToNextStep(true);
        co_return;
    }
    failStep(step.label.value_or(*value), QStringLiteral("action_failed"),
             QStringLiteral("The value could not be set on the focused field: ") + describeError(error)
                 + QStringLiteral(" Use a type step to enter text."),
             true);
}

// ---------------------------------------------------------------- focusing the field

Task<WorkflowRunner::FieldFocusOutcome>
WorkflowRunner::focusTextField(WorkflowStep step, QString text, std::optional<RunningApplication> targetApplication,
                               OperationToken token)
{
    const FieldFocusOutcome kept{FocusKind::keptFocusedField, {}, std::nullopt};
    const FieldFocusOutcome clicked{FocusKind::clickedIntoField, {}, std::nullopt};
    if (isContextWithoutField(step)) {
        co_return FieldFocusOutcome{FocusKind::nothingToFocus, {}, std::nullopt};
    }
    const QString label = trimmed(step.label);
    const bool hasPoint = step.hasOwnPoint();
    const bool labelNamesField = !label.isEmpty() && !labelIsTheText(step, text);
    if (!labelNamesField && !hasPoint && !step.accessibilityMarkNumber) {
        co_return FieldFocusOutcome{FocusKind::nothingToFocus, {}, std::nullopt};
    }
    co_await perception().waitUntilStable(kSettleTimeoutSeconds);

    const QString fieldName = labelNamesField ? label : QStringLiteral("field");
    const QString fieldDescription = labelNamesField ? label : QStringLiteral("the text field at the given point");
    const QString shown = quoted(shownLabel(step, text));
    Clock& clock = *m_environment.clock;
    const MonotonicTime start = clock.now();
    const MonotonicTime deadline = start + kFieldSearchDuration;
    bool isFirstAttempt = true;
    std::optional<QString> bestRejectedName;
    std::optional<ElementResolver::Resolution> accepted;

    while (!accepted) {
        if (!isCurrent(token) || isTaskCancelled()) {
            co_return kept;
        }
        const std::vector<CompanionScreenCapture> captures = co_await captureScreensOrEmpty();
        const std::optional<CompanionScreenCapture> capture = chosenCapture(captures);
        if (!isCurrent(token)) {
            co_return kept;
        }
        const std::optional<Point> hintPoint = hintPointOn(step, capture);
        const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;

        std::optional<ElementResolver::Resolution> candidate;
        if (isFirstAttempt) {
            candidate = resolveMarkNumber(step, labelNamesField ? label : QString());
            if (!candidate) {
                if (const auto context = perception().stepContext(step, m_activePlan, fieldName)) {
                    candidate = co_await perception().resolveWithArbitration(fieldName, *context, hintPoint, capture,
                                                                             appName, true);
                    if (!isCurrent(token)) {
                        co_return kept;
                    }
                    if (const auto noneFits = perception().lastJevNoneFitsExplanation()) {
                        appendStepNote(*noneFits
                                       + QStringLiteral(". Check on the screenshot that the right thing "
                                                        "happened."));
                    }
                }
            }
        }
        if (!candidate) {
            const bool hasNoneFits = perception().lastJevNoneFitsExplanation().has_value();
            candidate =
                co_await perception().resolve(fieldName, hintPoint, capture, appName,
                                              m_previousStepResolvedGlobalScreenPoint, hasPoint, true, hasNoneFits);
            if (!isCurrent(token)) {
                co_return kept;
            }
        }

        std::optional<QString> explanation;
        if (!candidate) {
            explanation = perception().lastResolutionFailureExplanation();
        } else {
            const QString name = candidate->matchedTitle.value_or(candidate->label);
            // A text beside the field names it but takes no typing.
            bool isRejected = false;
            if (LabelledControl::isStaticTextLabel(*candidate)) {
                const auto field = LabelledControl::find(accessibility(), *candidate, labelledFieldRoles());
                isRejected = !field;
                if (field) {
                    candidate = field;
                }
            }
            isRejected = isRejected
                || (candidate->matchedRole && GroundingRules::nonTextControlRoles().contains(*candidate->matchedRole));
            if (!isRejected && labelNamesField && !hasPoint) {
                isRejected = !sharesSignificantWord(label, name) && !GroundingRules::isLabelOrWordPrefix(label, name)
                    && !GroundingRules::isLabelOrWordPrefix(name, label);
            }
            if (!isRejected) {
                accepted = candidate;
                continue;
            }
            explanation = QStringLiteral("the closest match, ") + quoted(name)
                + QStringLiteral(", is not a field that takes text");
            bestRejectedName = name;
        }

        const std::optional<RunningApplication> checkedApplication =
            targetApplication ? targetApplication : frontmostOtherApplication();
        if (clock.now() - start >= kFocusedFieldGrace && checkedApplication) {
            if (const auto role = ActionExecutor::focusedTextInputRole(accessibility(), checkedApplication->pid)) {
                if (bestRejectedName) {
                    console::writeLine(kTypeLinePrefix + QStringLiteral("nothing matches ") + shown
                                       + QStringLiteral(" (best was ") + quoted(*bestRejectedName)
                                       + QStringLiteral(") — keeping the focused ") + *role);
                } else {
                    console::writeLine(kTypeLinePrefix + QStringLiteral("could not resolve field ") + shown
                                       + QStringLiteral(" — typing into the focused ") + *role);
                }
                co_return kept;
            }
        }
        if (clock.now() >= deadline) {
            console::writeLine(kTypeLinePrefix + QStringLiteral("could not resolve field ") + shown
                               + QStringLiteral(" and no text input has focus"));
            if (checkedApplication) {
                const AXElement element = accessibility().applicationElement(checkedApplication->pid);
                accessibility().setMessagingTimeout(element, kProbeMessagingTimeoutSeconds);
                if (accessibility().copyAttributeValue(element, QStringLiteral("AXRole")).error
                    == AXError::cannotComplete) {
                    explanation = checkedApplication->localizedName.value_or(QStringLiteral("the app"))
                        + QStringLiteral(" is not answering accessibility requests right now, so its fields cannot "
                                         "be found by name; give point_2d for the field, or submit an observe step "
                                         "and try again");
                }
            }
            co_return FieldFocusOutcome{FocusKind::notFound, fieldDescription, explanation};
        }
        // A cancelled task still waits the interval out; the next pass ends
        // the search.
        co_await clock.pauseFor(kPassInterval);
        isFirstAttempt = false;
    }

    // An accepted candidate: click into it, and again when focus did not land.
    const Point point = accepted->globalScreenPoint;
    if (!isCurrent(token)) {
        co_return kept;
    }
    m_lastResolvedGlobalScreenPoint = point;
    ActionExecutor& executor = *m_environment.executor;
    const QStringList noModifiers;
    FieldFocusOutcome outcome = clicked;
    try {
        co_await executor.click(point, targetApplication, noModifiers);
        co_await clock.sleepFor(kAfterClickWait);
        if (!targetApplication || ActionExecutor::focusedTextInputRole(accessibility(), targetApplication->pid)) {
            co_return clicked;
        }
        console::writeLine(kTypeLinePrefix + shown
                           + QStringLiteral(" did not take focus on the first click — clicking it again"));
        co_await executor.click(point, targetApplication, noModifiers);
        co_await clock.sleepFor(kAfterClickWait);
        if (!ActionExecutor::focusedTextInputRole(accessibility(), targetApplication->pid)) {
            console::writeLine(kTypeLinePrefix + QStringLiteral("no text input has focus after clicking ") + shown
                               + QStringLiteral(" — typing anyway"));
            outcome.didFieldTakeFocus = false;
        }
    } catch (const std::exception& error) {
        console::writeLine(kTypeLinePrefix + QStringLiteral("focusing ") + shown + QStringLiteral(" failed: ")
                           + localizedDescription(error));
        if (const auto* refusal = dynamic_cast<const ActionExecutorError*>(&error);
            refusal && refusal->isOwnWindowCoveringPoint()) {
            // A field found by its point or mark rather than its label is
            // named by the point.
            outcome.ownWindowCovering =
                labelNamesField ? refusal->ownWindowCoversSentence(shown) : refusal->ownWindowAtPointSentence();
        } else {
            outcome.didFieldTakeFocus =
                !targetApplication || ActionExecutor::focusedTextInputRole(accessibility(), targetApplication->pid);
        }
    }
    outcome.fieldDescription = fieldDescription;
    co_return outcome;
}

// ---------------------------------------------------------------- entering the text

InputDeliveryRules::ExistingTextPolicy
WorkflowRunner::existingTextPolicy(const WorkflowStep& step, bool hasFieldToFocus,
                                   const std::optional<ActionExecutor::FocusedFieldContents>& fieldBefore)
{
    if (isContextWithoutField(step)) {
        return ExistingTextPolicy::insertAtCaret;
    }
    const std::optional<QString> beforeValue = fieldBefore ? fieldBefore->value : std::nullopt;
    const bool isKnownEmpty = beforeValue && beforeValue->isEmpty();
    QString word;
    for (const QChar character : text::lowercased(step.existingTextHandling.value_or(QString()))) {
        if (character.isLetter()) {
            word.append(character);
        }
    }
    if (InputDeliveryRules::replaceExistingTextWords().contains(word)) {
        return isKnownEmpty ? ExistingTextPolicy::insertAtCaret : ExistingTextPolicy::replace;
    }
    if (InputDeliveryRules::keepExistingTextWords().contains(word)) {
        return isKnownEmpty ? ExistingTextPolicy::insertAtCaret : ExistingTextPolicy::keep;
    }
    if (InputDeliveryRules::insertAtCaretWords().contains(word)) {
        return ExistingTextPolicy::insertAtCaret;
    }
    if (!hasFieldToFocus || !beforeValue || beforeValue->isEmpty()) {
        return ExistingTextPolicy::insertAtCaret;
    }
    if (InputDeliveryRules::singleLineTextFieldRoles().contains(fieldBefore->role.value_or(QString()))
        || fieldBefore->subrole == QStringLiteral("AXSearchField")) {
        return ExistingTextPolicy::replace;
    }
    return step.hasOwnPoint() ? ExistingTextPolicy::insertAtCaret : ExistingTextPolicy::keep;
}

QString WorkflowRunner::existingTextPolicyName(InputDeliveryRules::ExistingTextPolicy policy)
{
    switch (policy) {
    case ExistingTextPolicy::replace: return QStringLiteral("replace");
    case ExistingTextPolicy::keep: return QStringLiteral("appendAtEnd");
    case ExistingTextPolicy::insertAtCaret: return QStringLiteral("leaveCaretAlone");
    }
    return {};
}

QString WorkflowRunner::typedTextPreview(const QString& text)
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text::graphemeCount(oneLine) <= kPreviewCharacters) {
        return oneLine;
    }
    return text::graphemePrefix(oneLine, kPreviewCharacters) + QStringLiteral("…");
}

Task<void> WorkflowRunner::typeText(QString text, bool pressReturnAfterTyping, WorkflowStep step,
                                    FieldFocusOutcome focusOutcome, std::optional<RunningApplication> targetApplication,
                                    OperationToken token)
{
    ActionExecutor& executor = *m_environment.executor;
    const std::optional<RunningApplication> readingApplication =
        targetApplication ? targetApplication : frontmostOtherApplication();
    std::optional<ActionExecutor::FocusedFieldContents> fieldBefore;
    if (readingApplication) {
        ActionExecutor::FocusedFieldContents contents =
            ActionExecutor::focusedFieldContents(accessibility(), readingApplication->pid);
        if (contents.role) {
            fieldBefore = std::move(contents);
        }
    }
    const std::optional<QString> beforeValue = fieldBefore ? fieldBefore->value : std::nullopt;
    // Keys sent while no text input has focus go wherever the app sends them;
    // only a read-back that shows the text can still make the step a success.
    // An app seen only through screenshots tells nothing of its focus.
    const std::optional<QString> appName = m_activePlan ? m_activePlan->app : std::nullopt;
    const bool isFocusMissing = !focusOutcome.didFieldTakeFocus
        || (focusOutcome.kind == FocusKind::nothingToFocus && readingApplication && !skipsAccessibilityForApp(appName)
            && !ActionExecutor::focusedTextInputRole(accessibility(), readingApplication->pid));
    const ExistingTextPolicy policy =
        existingTextPolicy(step, focusOutcome.kind != FocusKind::nothingToFocus, fieldBefore);
    const QString policyName = existingTextPolicyName(policy);

    if (readingApplication && policy != ExistingTextPolicy::insertAtCaret) {
        const std::exception_ptr error = co_await errorOf(executor.prepareFocusedField(policy, *readingApplication));
        if (error) {
            console::writeLine(kTypeLinePrefix + QStringLiteral("could not prepare the field (") + policyName
                               + QStringLiteral("): ") + describeError(error));
        }
        if (!isCurrent(token)) {
            co_return;
        }
    }

    std::set<TextEntryMethod> triedMethods;
    TypedTextReadbackResult readback;
    while (!text.isEmpty()) {
        std::optional<TextEntryMethod> method;
        std::exception_ptr error;
        try {
            method = co_await executor.typeText(text, targetApplication, triedMethods);
        } catch (...) {
            error = std::current_exception();
        }
        if (!isCurrent(token)) {
            co_return;
        }
        if (error) {
            if (triedMethods.empty()) {
                failStep(step.label.value_or(kTextFieldForTyping), QStringLiteral("action_failed"),
                         QStringLiteral("The text could not be typed: ") + describeError(error), true);
                co_return;
            }
            // The previous read-back's verdict stands: nothing landed.
            break;
        }
        triedMethods.insert(*method);
        readback = co_await readBackTypedText(text, readingApplication, beforeValue);
        if (!isCurrent(token)) {
            co_return;
        }
        if (readback.verdict != TypedTextReadback::nothingLanded
            || *method != TextEntryMethod::accessibilityInsertion) {
            break;
        }
        console::writeLine(kTypeLinePrefix + QStringLiteral("the field did not change after ") + rawValue(*method)
                           + QStringLiteral(" — trying the next way of entering text"));
    }

    m_lastTypedTextReadback = readback.verdict;
    QStringList methodNames = textEntryMethodNames(triedMethods);
    methodNames.sort();
    TraceFields metadata = traceFields();
    metadata.insert(QStringLiteral("methods_tried"), methodNames.join(QLatin1Char(',')));
    metadata.insert(QStringLiteral("existing_text"), policyName);
    record(QStringLiteral("typed_text_readback"), InputDeliveryRules::rawValue(readback.verdict), std::nullopt,
           metadata);

    if (isFocusMissing && readback.verdict != TypedTextReadback::landed) {
        failStep(step.label.value_or(kTextFieldForTyping), kFieldNotFocusedReason,
                 unfocusedFieldMessage(focusOutcome)
                     + QStringLiteral(" Nothing shows that the text was typed: click "
                                      "into the field (point_2d) and type again."),
                 true);
        co_return;
    }
    if (readback.verdict == TypedTextReadback::nothingLanded) {
        const QString shown = quoted(typedTextPreview(readback.shownText.value_or(QString())));
        if (triedMethods.contains(TextEntryMethod::clipboardPaste)) {
            failStep(step.label.value_or(kTextFieldForTyping), QStringLiteral("typed_text_not_in_field"),
                     QStringLiteral("The text was sent %1 different ways but the focused field still shows what it "
                                    "showed before (")
                             .arg(triedMethods.size())
                         + shown
                         + QStringLiteral("). The field may not have keyboard focus: click into it (point_2d) and "
                                          "type again."),
                     true);
            co_return;
        }
        appendStepNote(QStringLiteral("The focused field's text did not change after typing (it shows ") + shown
                       + QStringLiteral("). If the text is not on the screenshot, click into the field (point_2d) "
                                        "and type again. A field that hides what is typed, such as a password "
                                        "prompt, also looks unchanged: do not retype into one."));
    }
    if (beforeValue && !beforeValue->isEmpty()) {
        if (policy == ExistingTextPolicy::keep) {
            appendStepNote(QStringLiteral("The field already held text; the new text was added at its end. To "
                                          "replace a field's text instead, send existing_text \"replace\"."));
        } else if (policy == ExistingTextPolicy::replace) {
            appendStepNote(QStringLiteral("The field held ") + quoted(typedTextPreview(*beforeValue))
                           + QStringLiteral("; the new text replaced it. To add to a field's text instead, send "
                                            "existing_text \"keep\"."));
        }
    }
    if (readback.verdict == TypedTextReadback::unverified && readback.shownText && !readback.shownText->isEmpty()
        && beforeValue != readback.shownText) {
        appendStepNote(QStringLiteral("After typing, the field shows ") + quoted(typedTextPreview(*readback.shownText))
                       + QStringLiteral(", which is not the text as typed; check it on the screenshot."));
    }
    if (pressReturnAfterTyping) {
        const QString returnKey = QStringLiteral("return");
        const std::exception_ptr error = co_await errorOf(executor.pressKey(returnKey, targetApplication));
        // Checked before the note: a plan that replaced this one during the
        // press must not be told about this one's Return.
        if (!isCurrent(token)) {
            co_return;
        }
        appendStepNote(error ? QStringLiteral("The text ended with a line break, but Return could not be pressed (")
                               + describeError(error) + QStringLiteral("). Send a pressKey Return step.")
                             : QStringLiteral("The text ended with a line break, so Diruzu pressed Return after "
                                              "typing it."));
    }
    advanceToNextStep(false);
}

Task<WorkflowRunner::TypedTextReadbackResult>
WorkflowRunner::readBackTypedText(QString text, std::optional<RunningApplication> application,
                                  std::optional<QString> beforeValue)
{
    if (!application) {
        co_return TypedTextReadbackResult{TypedTextReadback::unverified, std::nullopt};
    }
    const QString wanted = InputDeliveryRules::normalizedTextForComparison(text);
    const bool wasAlreadyThere =
        beforeValue && InputDeliveryRules::normalizedTextForComparison(*beforeValue).contains(wanted);
    std::optional<QString> previous;
    for (int read = 1; read <= kReadbackReads; ++read) {
        // Not cut short by cancellation: the read follows the full wait.
        co_await m_environment.clock->pauseFor(kReadbackInterval);
        const std::optional<QString> value =
            ActionExecutor::focusedFieldContents(accessibility(), application->pid).value;
        const bool isLastRead = read == kReadbackReads;
        if (!value) {
            if (read == 1) {
                previous = value;
                continue;
            }
            co_return TypedTextReadbackResult{TypedTextReadback::unverified, std::nullopt};
        }
        // A field that still shows what it showed before proves nothing,
        // even when that already held the text ("a" typed into "banana").
        if (!wanted.isEmpty() && beforeValue && *value == *beforeValue) {
            if (isLastRead) {
                co_return TypedTextReadbackResult{
                    wasAlreadyThere ? TypedTextReadback::unverified : TypedTextReadback::nothingLanded, value};
            }
            previous = value;
            continue;
        }
        if (!wanted.isEmpty() && InputDeliveryRules::normalizedTextForComparison(*value).contains(wanted)) {
            co_return TypedTextReadbackResult{TypedTextReadback::landed, value};
        }
        if (value == previous || isLastRead) {
            co_return TypedTextReadbackResult{TypedTextReadback::unverified, value};
        }
        previous = value;
    }
    co_return TypedTextReadbackResult{TypedTextReadback::unverified, previous};
}

}  // namespace diruzu
