#include "engine/TargetlessStepInterpretation.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Text.h"
#include "platform/Workspace.h"

#include <array>
#include <utility>

namespace diruzu {

using namespace text;

namespace {

using StepType = WorkflowStep::StepType;

// A text counts as found when something is left after trimming.
std::optional<QString> foundText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = trimmingWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<RunningApplication> frontmostApplication(const TargetlessContext& context)
{
    return context.workspace ? context.workspace->frontmostApplication() : std::nullopt;
}

// The app's own skill, else the frontmost application's.
const MarkdownAppSkill* skillFor(const TargetlessContext& context, const std::optional<QString>& appName)
{
    if (!context.skills) {
        return nullptr;
    }
    if (const MarkdownAppSkill* skill = context.skills->skill(appName, std::nullopt)) {
        return skill;
    }
    return context.skills->skillForApplication(frontmostApplication(context));
}

}  // namespace

std::optional<QString> targetlessKeyName(const TargetlessContext& context, const QString& goal,
                                         const std::optional<QString>& appName)
{
    if (const MarkdownAppSkill* skill = skillFor(context, appName)) {
        const auto alias = skill->commandAlias(goal);
        if (alias && alias->type == WorkflowStep::rawValue(StepType::pressKey)) {
            return alias->label;
        }
    }
    const QString key = normalizedMatchKey(goal);
    // "apply" before "cancel": "Cancel and apply" confirms.
    if (key.contains(QLatin1String("confirm")) || key.contains(QLatin1String("apply"))
        || key == QLatin1String("enter")) {
        return QStringLiteral("Return");
    }
    if (key.contains(QLatin1String("escape")) || key.contains(QLatin1String("cancel"))) {
        return QStringLiteral("Escape");
    }
    return std::nullopt;
}

std::optional<QString> targetlessShortcut(const QString& goal)
{
    static const std::array<std::pair<const char*, const char*>, 6> shortcuts{{
        {"selectall", "Cmd+A"},
        {"copy", "Cmd+C"},
        {"paste", "Cmd+V"},
        {"cut", "Cmd+X"},
        {"undo", "Cmd+Z"},
        {"redo", "Cmd+Shift+Z"},
    }};
    const QString key = normalizedMatchKey(goal);
    for (const auto& [word, shortcut] : shortcuts) {
        if (key == QLatin1String(word)) {
            return QString::fromLatin1(shortcut);
        }
    }
    return std::nullopt;
}

std::optional<QString> targetlessTypedText(const QString& goal)
{
    static const std::array<const char*, 4> prefixes{"type ", "enter ", "input ", "write "};
    const QString trimmed = trimmingWhitespaceAndNewlines(goal);
    const QString lower = lowercased(trimmed);
    for (const char* prefix : prefixes) {
        const QLatin1String word(prefix);
        if (lower.startsWith(word)) {
            // Cut from the goal as given so the text keeps its capitals.
            return foundText(trimmed.mid(word.size()));
        }
    }
    return std::nullopt;
}

bool isBlenderContext(const TargetlessContext& context, const std::optional<QString>& appName)
{
    if (const MarkdownAppSkill* skill = skillFor(context, appName); skill && skill->name == QLatin1String("blender")) {
        return true;
    }
    if (normalizedMatchKey(appName.value_or(QString())).contains(QLatin1String("blender"))) {
        return true;
    }
    const auto frontmost = frontmostApplication(context);
    return frontmost && frontmost->bundleIdentifier == QLatin1String("org.blenderfoundation.blender");
}

bool isDeleteConfirmationIntent(const TargetlessContext& context, const PointerActionRequest& request)
{
    if (!isBlenderContext(context, request.app)) {
        return false;
    }
    const QString key = normalizedMatchKey(request.goal + QLatin1Char(' ') + request.targetLabel.value_or(QString()));
    const auto has = [&key](const char* word) { return key.contains(QLatin1String(word)); };
    return has("confirmdelete") || has("deleteconfirmation") || (has("confirm") && has("delete"))
        || (has("apply") && has("delete"));
}

std::optional<WorkflowStep> targetlessStep(const TargetlessContext& context, const PointerActionRequest& request)
{
    const auto label = foundText(request.targetLabel);
    const auto goal = foundText(request.goal);
    std::optional<QString> payload;
    StepType type = request.actionType;
    switch (request.actionType) {
    case StepType::openURL: payload = label ? label : goal; break;
    case StepType::openApp: payload = label ? label : (foundText(request.app) ? foundText(request.app) : goal); break;
    case StepType::keyboardShortcut: payload = label ? label : targetlessShortcut(request.goal); break;
    case StepType::pressKey: payload = label ? label : targetlessKeyName(context, request.goal, request.app); break;
    case StepType::type: payload = label ? label : targetlessTypedText(request.goal); break;
    default:
        if (isDeleteConfirmationIntent(context, request)) {
            type = StepType::pressKey;
            payload = QStringLiteral("Return");
        }
        break;
    }
    if (!payload) {
        return std::nullopt;
    }
    WorkflowStep step;
    step.id = QString::fromLatin1(kTargetlessStepID);
    step.type = type;
    step.hint = request.goal;
    if (type == StepType::type) {
        step.value = payload;
    } else {
        step.label = payload;
    }
    return step;
}

WorkflowStep fillTargetlessPayload(const TargetlessContext& context, const WorkflowStep& step, const QString& goal,
                                   const std::optional<QString>& appName)
{
    // "Empty" here is zero characters: a label of spaces is left for the
    // payload check to refuse.
    const auto isEmpty = [](const std::optional<QString>& text) { return !text || text->isEmpty(); };
    std::optional<QString> label = step.label;
    std::optional<QString> value = step.value;
    if (step.type == StepType::keyboardShortcut && isEmpty(step.label)) {
        label = targetlessShortcut(goal);
        if (!label) {
            return step;
        }
    } else if (step.type == StepType::pressKey && isEmpty(step.label)) {
        label = targetlessKeyName(context, goal, appName);
        if (!label) {
            return step;
        }
    } else if (step.type == StepType::type && isEmpty(step.value) && isEmpty(step.label)) {
        value = targetlessTypedText(goal);
        if (!value) {
            return step;
        }
    } else {
        return step;
    }
    WorkflowStep filled;
    filled.id = step.id;
    filled.type = step.type;
    filled.label = label;
    filled.targetID = step.targetID;
    filled.targetMark = step.targetMark;
    filled.value = value;
    filled.direction = step.direction;
    filled.amount = step.amount;
    filled.by = step.by;
    filled.targetContext = step.targetContext;
    filled.hint = step.hint;
    filled.hintX = step.hintX;
    filled.hintY = step.hintY;
    filled.box2DNormalized = step.box2DNormalized;
    filled.screenNumber = step.screenNumber;
    return filled;
}

DiruzuEnginePlannedActionStep targetlessPlannedStep(const WorkflowStep& step)
{
    const QString type = WorkflowStep::rawValue(step.type);
    DiruzuEnginePlannedActionStep planned;
    planned.type = type;
    planned.label = step.label ? *step.label : step.value ? *step.value : step.direction.value_or(type);
    planned.targetID = QStringLiteral("targetless");
    planned.targetMark = 0;
    planned.hint =
        QStringLiteral("Run targetless ") + type + QStringLiteral(" action \"") + planned.label + QLatin1Char('"');
    // No box: a targetless step points at nothing on screen.
    planned.box2D = {};
    planned.matchedSource = QStringLiteral("semantic");
    planned.matchedConfidence = 1.0;
    return planned;
}

WorkflowStep groundedTargetStep(WorkflowStep::StepType type, const LocalPerceptionTargetCache::SnapshotTarget& target,
                                const QString& stepID)
{
    WorkflowStep step;
    step.id = stepID;
    step.type = type;
    step.label = target.label;
    step.targetID = target.id;
    step.targetMark = target.mark;
    step.targetContext = WorkflowStep::TargetContext::visibleElement;
    step.hint = QStringLiteral("Use local perception target \"") + target.label + QLatin1Char('"');
    step.box2DNormalized = std::vector<std::int64_t>(target.normalizedBox2D.begin(), target.normalizedBox2D.end());
    return step;
}

}  // namespace diruzu
