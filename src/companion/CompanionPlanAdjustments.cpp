#include "companion/CompanionPlanAdjustments.h"

#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Console.h"
#include "core/Numeric.h"
#include "core/Text.h"

#include <array>
#include <utility>

namespace diruzu::planadjustments {

namespace {

using StepType = WorkflowStep::StepType;
using TargetContext = WorkflowStep::TargetContext;

QString trimmedLowercase(const QString& value)
{
    return text::lowercased(text::trimmingWhitespaceAndNewlines(value));
}

bool targetsUserText(const std::optional<TargetContext>& context)
{
    return context == TargetContext::currentHighlight || context == TargetContext::currentSelection;
}

struct BuiltInShortcut {
    const char* key;
    const char* shortcut;
};

constexpr std::array<BuiltInShortcut, 7> kBuiltInShortcuts{{
    {"selectall", "Cmd+A"},
    {"copy", "Cmd+C"},
    {"paste", "Cmd+V"},
    {"cut", "Cmd+X"},
    {"undo", "Cmd+Z"},
    {"redo", "Cmd+Shift+Z"},
    {"save", "Cmd+S"},
}};

// The field a type step names, when it names one. A label is the field only
// while the step carries its text in `value`; otherwise the label is the text.
struct TypedField {
    std::optional<QString> label;
    std::optional<QString> targetID;
    std::optional<std::int64_t> targetMark;
    std::optional<std::pair<std::int64_t, std::int64_t>> hintPoint;
    std::optional<std::vector<std::int64_t>> box;

    bool isNamed() const { return label || targetID || targetMark || hintPoint || box; }
    friend bool operator==(const TypedField&, const TypedField&) = default;
};

TypedField typedField(const WorkflowStep& step)
{
    TypedField field;
    if (step.value && step.label) {
        const QString label = trimmedLowercase(*step.label);
        if (!label.isEmpty()) {
            field.label = label;
        }
    }
    if (step.targetID && !text::trimmingWhitespaceAndNewlines(*step.targetID).isEmpty()) {
        field.targetID = text::trimmingWhitespaceAndNewlines(*step.targetID);
    }
    field.targetMark = step.targetMark;
    if (step.hintX && step.hintY) {
        field.hintPoint = std::pair(*step.hintX, *step.hintY);
    }
    field.box = step.box2DNormalized;
    return field;
}

// One run of consecutive type steps as one step.
WorkflowStep mergedTypeRun(std::vector<WorkflowStep>::const_iterator begin,
                           std::vector<WorkflowStep>::const_iterator end)
{
    const WorkflowStep& first = *begin;
    const WorkflowStep& last = *(end - 1);
    QStringList texts;
    for (auto it = begin; it != end; ++it) {
        const QString piece = it->value ? *it->value : it->label.value_or(QString());
        if (!piece.isEmpty()) {
            texts.append(piece);
        }
    }
    if (texts.isEmpty()) {
        return first;
    }
    WorkflowStep merged = first;
    merged.value = texts.join(QStringLiteral("\n\n"));
    merged.targetContext = first.targetContext ? first.targetContext : last.targetContext;
    merged.hint = first.hint.isEmpty() ? last.hint : first.hint;
    merged.direction = last.direction;
    merged.amount = last.amount;
    merged.by = last.by;
    merged.modifiers.reset();
    merged.destinationHintX.reset();
    merged.destinationHintY.reset();
    merged.destinationLabel.reset();
    if (texts.size() > 1) {
        console::writeLine(
            QStringLiteral("[Workflow] coalesced %1 consecutive type steps into one paste").arg(texts.size()));
    }
    return merged;
}

std::pair<double, double> normalizedPointIn(const std::vector<std::int64_t>& point, const Size& size)
{
    return std::pair(size.width * double(point[1]) / 1000.0, size.height * double(point[0]) / 1000.0);
}

std::pair<double, double> normalizedBoxCenterIn(const std::vector<std::int64_t>& box, const Size& size)
{
    return std::pair(double(box[1] + box[3]) / 2.0 * size.width / 1000.0,
                     double(box[0] + box[2]) / 2.0 * size.height / 1000.0);
}

}  // namespace

WorkflowStep normalizeNotesNewNoteStep(WorkflowStep step)
{
    if (step.type != StepType::click && step.type != StepType::keyboardShortcut) {
        return step;
    }
    if (trimmedLowercase(step.label.value_or(QString())) != QLatin1String("new note")) {
        return step;
    }
    console::writeLine(QStringLiteral("[Workflow] normalized Notes \"New Note\" click to Cmd+N"));
    WorkflowStep shortcut;
    shortcut.id = step.id;
    shortcut.type = StepType::keyboardShortcut;
    shortcut.label = QStringLiteral("Cmd+N");
    shortcut.value = step.value;
    shortcut.direction = step.direction;
    shortcut.amount = step.amount;
    shortcut.by = step.by;
    shortcut.targetContext = step.targetContext;
    shortcut.hint = step.hint.isEmpty() ? QStringLiteral("Create a new note") : step.hint;
    shortcut.screenNumber = step.screenNumber;
    return shortcut;
}

std::vector<WorkflowStep> applyNotesStepRules(std::vector<WorkflowStep> steps, const QString& appName)
{
    if (trimmedLowercase(appName) != QLatin1String("notes")) {
        return steps;
    }
    for (WorkflowStep& step : steps) {
        step = normalizeNotesNewNoteStep(std::move(step));
    }
    return steps;
}

std::optional<SemanticKeyShortcut> semanticKeyShortcut(const QString& key, const QString& appName,
                                                       const MarkdownAppSkillRegistry* skills)
{
    if (skills) {
        if (const MarkdownAppSkill* skill = skills->skill(trimmedLowercase(appName), std::nullopt)) {
            if (const auto alias = skill->commandAlias(key)) {
                if (const auto type = WorkflowStep::stepTypeFromRawValue(alias->type)) {
                    return SemanticKeyShortcut{*type, alias->label};
                }
            }
        }
    }
    for (const BuiltInShortcut& entry : kBuiltInShortcuts) {
        if (key == QLatin1String(entry.key)) {
            return SemanticKeyShortcut{StepType::keyboardShortcut, QString::fromLatin1(entry.shortcut)};
        }
    }
    return std::nullopt;
}

std::vector<WorkflowStep> normalizeSemanticKeySteps(std::vector<WorkflowStep> steps, const QString& appName,
                                                    const MarkdownAppSkillRegistry* skills)
{
    for (WorkflowStep& step : steps) {
        if (step.type != StepType::keyboardShortcut && step.type != StepType::pressKey) {
            continue;
        }
        const QString label = text::trimmingWhitespaceAndNewlines(step.label.value_or(QString()));
        if (label.isEmpty()) {
            continue;
        }
        const auto answer = semanticKeyShortcut(text::normalizedMatchKey(label), appName, skills);
        if (!answer) {
            continue;
        }
        console::writeLine(QStringLiteral("[Workflow] normalized semantic key \"") + label + QStringLiteral("\" to ")
                           + answer->label);
        WorkflowStep rewritten;
        rewritten.id = step.id;
        rewritten.type = answer->type;
        rewritten.label = answer->label;
        rewritten.value = step.value;
        rewritten.direction = step.direction;
        rewritten.amount = step.amount;
        rewritten.by = step.by;
        rewritten.targetContext = step.targetContext;
        rewritten.hint = step.hint;
        rewritten.hintX = step.hintX;
        rewritten.hintY = step.hintY;
        rewritten.box2DNormalized = step.box2DNormalized;
        rewritten.screenNumber = step.screenNumber;
        step = std::move(rewritten);
    }
    return steps;
}

std::vector<WorkflowStep> coalesceConsecutiveTypeSteps(const std::vector<WorkflowStep>& steps)
{
    std::vector<WorkflowStep> result;
    result.reserve(steps.size());
    auto it = steps.begin();
    while (it != steps.end()) {
        if (it->type != StepType::type) {
            result.push_back(*it);
            ++it;
            continue;
        }
        const TypedField field = typedField(*it);
        auto end = it + 1;
        while (end != steps.end() && end->type == StepType::type) {
            const TypedField next = typedField(*end);
            if (next.isNamed() && next != field) {
                break;
            }
            ++end;
        }
        result.push_back(mergedTypeRun(it, end));
        it = end;
    }
    return result;
}

std::vector<WorkflowStep> normalizeWorkflowSteps(std::vector<WorkflowStep> steps, const QString& appName,
                                                 const MarkdownAppSkillRegistry* skills)
{
    steps = applyNotesStepRules(std::move(steps), appName);
    steps = normalizeSemanticKeySteps(std::move(steps), appName, skills);
    return coalesceConsecutiveTypeSteps(steps);
}

bool planUsesTextContext(const WorkflowPlan& plan)
{
    bool usesText = false;
    for (const WorkflowStep& step : plan.steps) {
        if (step.type == StepType::openApp || step.type == StepType::openURL) {
            return false;
        }
        usesText = usesText || targetsUserText(step.targetContext);
    }
    return usesText;
}

bool stepEditsSelectedText(const WorkflowStep& step)
{
    if (step.targetContext && !targetsUserText(step.targetContext)) {
        return false;
    }
    if (step.type == StepType::type || step.type == StepType::setValue) {
        return true;
    }
    if (step.type != StepType::pressKey) {
        return false;
    }
    QString key = text::trimmingWhitespaceAndNewlines(step.label.value_or(QString()));
    const auto isPunctuation = [](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(':');
    };
    while (!key.isEmpty() && isPunctuation(key.front())) {
        key.remove(0, 1);
    }
    while (!key.isEmpty() && isPunctuation(key.back())) {
        key.chop(1);
    }
    key = text::lowercased(key);
    return key == QLatin1String("delete") || key == QLatin1String("del") || key == QLatin1String("backspace");
}

QString collapsedLowercaseWords(const QString& value)
{
    QString lowered = text::lowercased(value);
    lowered.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text::collapsingWhitespace(lowered);
}

std::vector<WorkflowStep> dropRedundantLeadingClick(std::vector<WorkflowStep> steps,
                                                    const std::optional<QString>& selectedText)
{
    if (steps.size() < 2 || !selectedText || selectedText->isEmpty()) {
        return steps;
    }
    const WorkflowStep& first = steps[0];
    const WorkflowStep& second = steps[1];
    if (first.type != StepType::click && first.type != StepType::doubleClick) {
        return steps;
    }
    if (second.type != StepType::keyboardShortcut && second.type != StepType::pressKey && second.type != StepType::type
        && second.type != StepType::setValue) {
        return steps;
    }
    bool drop = targetsUserText(second.targetContext);
    if (!drop && first.label) {
        drop = collapsedLowercaseWords(*selectedText).contains(collapsedLowercaseWords(*first.label));
    }
    if (!drop) {
        return steps;
    }
    console::writeLine(QStringLiteral("[FocusHighlight] preserving existing text context — dropping leading ")
                       + WorkflowStep::rawValue(first.type) + QStringLiteral(" step"));
    steps.erase(steps.begin());
    return steps;
}

std::optional<PixelPoint> screenshotPixelPoint(const std::optional<std::vector<std::int64_t>>& point2D,
                                               const std::optional<std::vector<std::int64_t>>& box2D,
                                               const std::optional<Size>& captureSizeInPixels,
                                               const Size& fallbackSizeInPixels)
{
    const Size& size = captureSizeInPixels ? *captureSizeInPixels : fallbackSizeInPixels;
    std::optional<std::pair<double, double>> point;
    if (point2D && point2D->size() == 2) {
        point = normalizedPointIn(*point2D, size);
    } else if (box2D && box2D->size() == 4) {
        point = normalizedBoxCenterIn(*box2D, size);
    }
    if (!point) {
        return std::nullopt;
    }
    const auto x = numeric::truncatedInteger<std::int64_t>(point->first);
    const auto y = numeric::truncatedInteger<std::int64_t>(point->second);
    if (!x || !y) {
        return std::nullopt;
    }
    return PixelPoint{*x, *y};
}

}  // namespace diruzu::planadjustments
