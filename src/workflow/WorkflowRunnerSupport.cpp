// The runner's support rules: trace fields of steps and resolutions, a screen
// capture that never fails, probes of the target app (dialogs, windows, the
// frontmost app, its bundle identifier), the vision-only rule, the click
// target's state text and the canvas rule.

#include "workflow/WorkflowRunner.h"

#include "actions/TypedTextMask.h"
#include "core/Console.h"
#include "core/Text.h"

#include <array>
#include <cmath>

namespace diruzu {

namespace {

const QString kWindows = QStringLiteral("AXWindows");
constexpr double kApplicationMessagingTimeoutSeconds = 0.2;

constexpr std::array<const char*, 6> kCanvasAppWords{"blender", "figma", "photoshop", "illustrator", "unity", "unreal"};
constexpr std::array<const char*, 13> kCanvasObjectWords{"3d",       "canvas", "cone", "cube",  "cylinder",
                                                         "geometry", "house",  "mesh", "model", "object",
                                                         "shape",    "sphere", "torus"};
constexpr std::array<const char*, 10> kCanvasControlWords{"button", "control", "field",   "item", "menu",
                                                          "option", "panel",   "submenu", "tab",  "toolbar"};

template <std::size_t N>
bool containsAnyWord(const QString& text, const std::array<const char*, N>& words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

QString sourceWord(ElementResolver::ResolutionSource source)
{
    switch (source) {
    case ElementResolver::ResolutionSource::accessibilityTree: return QStringLiteral("accessibility_tree");
    case ElementResolver::ResolutionSource::browserDOMCoordinates: return QStringLiteral("browser_dom");
    case ElementResolver::ResolutionSource::nativeDetectorCache: return QStringLiteral("native_detector");
    case ElementResolver::ResolutionSource::localPerceptionCache: return QStringLiteral("local_perception");
    case ElementResolver::ResolutionSource::llmRawCoordinates: return QStringLiteral("llm_raw_coordinates");
    }
    return {};
}

QString oneDecimal(double value)
{
    return text::formatFixed(value, 1);
}

QString cornersText(const Rect& rect)
{
    return QStringList{oneDecimal(rect.minX()), oneDecimal(rect.minY()), oneDecimal(rect.maxX()),
                       oneDecimal(rect.maxY())}
        .join(QLatin1Char(','));
}

QString orNone(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("none"));
}

bool isTextEntryKind(WorkflowStep::StepType type)
{
    return type == WorkflowStep::StepType::type || type == WorkflowStep::StepType::setValue;
}

}  // namespace

std::optional<QString> WorkflowRunner::bundleIDForRunningApp(const std::optional<QString>& appName)
{
    if (!appName || appName->isEmpty()) {
        return std::nullopt;
    }
    const QString name = text::lowercased(*appName);
    for (const RunningApplication& application : workspace().runningApplications()) {
        const bool matches = (application.localizedName && text::lowercased(*application.localizedName).contains(name))
            || (application.bundleIdentifier && text::lowercased(*application.bundleIdentifier).contains(name));
        if (matches) {
            return application.bundleIdentifier;
        }
    }
    return std::nullopt;
}

Task<std::vector<CompanionScreenCapture>> WorkflowRunner::captureScreensOrEmpty()
{
    try {
        co_return co_await perception().captureAllScreens();
    } catch (const std::exception& error) {
        console::writeLine(QStringLiteral("[Workflow] failed to capture screens: ") + describeError(error));
    }
    co_return std::vector<CompanionScreenCapture>{};
}

WorkflowRunner::TraceFields WorkflowRunner::stepTraceFields(const WorkflowStep& step)
{
    std::optional<QString> label = step.label;
    std::optional<QString> valuePreview =
        step.value ? std::optional(text::graphemePrefix(*step.value, 80)) : std::nullopt;
    if (isTextEntryKind(step.type)) {
        // The text typed or set may be a password; without a value the label
        // is that text, and a label that repeats the value is it too.
        if (step.value) {
            valuePreview = maskedTypedText(*step.value);
        }
        if (label
            && (!step.value
                || text::trimmingWhitespaceAndNewlines(*label) == text::trimmingWhitespaceAndNewlines(*step.value))) {
            label = maskedTypedText(*label);
        }
    }
    TraceFields fields{
        {QStringLiteral("step_id"), step.id},
        {QStringLiteral("action_type"), WorkflowStep::rawValue(step.type)},
        {QStringLiteral("label"), orNone(label)},
        {QStringLiteral("value_preview"), orNone(valuePreview)},
        {QStringLiteral("target_id"), orNone(step.targetID)},
        {QStringLiteral("target_mark"), step.targetMark ? QString::number(*step.targetMark) : QStringLiteral("none")},
        {QStringLiteral("hint"), step.hint},
    };
    if (step.box2DNormalized) {
        QStringList numbers;
        for (const std::int64_t number : *step.box2DNormalized) {
            numbers.append(QString::number(number));
        }
        fields.insert(QStringLiteral("box_2d"), numbers.join(QLatin1Char(',')));
    }
    if (step.hintX && step.hintY) {
        fields.insert(QStringLiteral("hint_pixel"),
                      oneDecimal(static_cast<double>(*step.hintX)) + QLatin1Char(',')
                          + oneDecimal(static_cast<double>(*step.hintY)));
    }
    return fields;
}

WorkflowRunner::TraceFields WorkflowRunner::resolutionTraceFields(const ElementResolver::Resolution& resolution)
{
    TraceFields fields{
        {QStringLiteral("resolved_label"), resolution.label},
        {QStringLiteral("resolution_source"), sourceWord(resolution.source)},
        {QStringLiteral("resolved_x"), oneDecimal(resolution.globalScreenPoint.x)},
        {QStringLiteral("resolved_y"), oneDecimal(resolution.globalScreenPoint.y)},
        {QStringLiteral("display_frame"), cornersText(resolution.displayFrame)},
    };
    if (resolution.jevVerdictSummary) {
        fields.insert(QStringLiteral("jev_verdict"), *resolution.jevVerdictSummary);
    }
    if (resolution.globalScreenRect) {
        fields.insert(QStringLiteral("resolved_rect"), cornersText(*resolution.globalScreenRect));
    }
    return fields;
}

std::optional<QString> WorkflowRunner::detectModalDialog(const QString& appName)
{
    if (!accessibility().isProcessTrusted()) {
        return std::nullopt;
    }
    const auto application = perception().runningApplication(appName);
    if (!application) {
        return std::nullopt;
    }
    const AXElement element = accessibility().applicationElement(application->pid);
    accessibility().setMessagingTimeout(element, kApplicationMessagingTimeoutSeconds);
    const auto windows = accessibility().copyAttributeValue(element, kWindows);
    const auto windowList = windows.ok() ? windows.value.elements() : std::nullopt;
    if (!windowList || windowList->empty()) {
        return std::nullopt;
    }
    const auto textOf = [this](const AXElement& target, const QString& attribute) {
        const auto read = accessibility().copyAttributeValue(target, attribute);
        return read.ok() ? read.value.text().value_or(QString()) : QString();
    };
    for (const AXElement& window : *windowList) {
        const auto children = accessibility().copyAttributeValue(window, QStringLiteral("AXChildren"));
        if (const auto childList = children.ok() ? children.value.elements() : std::nullopt) {
            for (const AXElement& child : *childList) {
                if (textOf(child, QStringLiteral("AXRole")) == QLatin1String("AXSheet")) {
                    return textOf(child, QStringLiteral("AXTitle"));
                }
            }
        }
        const QString subrole = textOf(window, QStringLiteral("AXSubrole"));
        if (subrole == QLatin1String("AXDialog") || subrole == QLatin1String("AXSystemDialog")) {
            return textOf(window, QStringLiteral("AXTitle"));
        }
    }
    return std::nullopt;
}

bool WorkflowRunner::isRunningWithoutWindow(const RunningApplication& application)
{
    // The application's state now, not when it was looked up.
    const auto now = workspace().runningApplication(application.pid);
    if (!now || !now->isFinishedLaunching || now->isTerminated) {
        return false;
    }
    const AXElement element = accessibility().applicationElement(application.pid);
    accessibility().setMessagingTimeout(element, kApplicationMessagingTimeoutSeconds);
    const auto windows = accessibility().copyAttributeValue(element, kWindows);
    const auto windowList = windows.ok() ? windows.value.elements() : std::nullopt;
    if (!windowList || !windowList->empty()) {
        return false;
    }
    return perception().onScreenWindows(application.pid) == 0;
}

std::optional<RunningApplication> WorkflowRunner::frontmostOtherApplication()
{
    auto front = workspace().frontmostApplication();
    if (!front || front->bundleIdentifier == workspace().currentApplication().bundleIdentifier) {
        return std::nullopt;
    }
    return front;
}

bool WorkflowRunner::skipsAccessibilityForApp(const std::optional<QString>& appName) const
{
    if (!appName) {
        return false;
    }
    const QString name = text::lowercased(*appName);
    if (name.contains(QLatin1String("blender"))) {
        return true;
    }
    if (name.isEmpty()) {
        return false;
    }
    return perception().isFlaggedAsHavingNoAXTree(name);
}

std::optional<QString> WorkflowRunner::clickTargetStateDescription(Point globalScreenPoint)
{
    auto inspection = perception().inspect(globalScreenPoint);
    if (!inspection) {
        inspection = perception().inspectLocalPerception(globalScreenPoint);
    }
    if (!inspection || !inspection->element) {
        return std::nullopt;
    }
    QString value;
    if (const auto read = accessibility().copyAttributeValue(*inspection->element, QStringLiteral("AXValue"));
        read.ok()) {
        value = valueText(read.value, 200);
    }
    const auto selected = accessibility().copyAttributeValue(*inspection->element, QStringLiteral("AXSelected"));
    const bool isSelected = selected.ok() && selected.value.boolValue().value_or(false);
    return QStringList{inspection->role.value_or(QString()), inspection->label, value,
                       isSelected ? QStringLiteral("true") : QStringLiteral("false"),
                       inspection->frame ? frameText(*inspection->frame) : QString()}
        .join(QLatin1Char('|'));
}

QString WorkflowRunner::valueText(const AXValue& value, int characterLimit)
{
    if (const auto textValue = value.text()) {
        return text::graphemePrefix(*textValue, characterLimit);
    }
    if (const auto flag = value.boolValue()) {
        // A Boolean is a number whose string value is 1 or 0.
        return *flag ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (const auto number = value.number()) {
        return text::formatNumber(*number);
    }
    return {};
}

std::optional<CompanionScreenCapture>
WorkflowRunner::cursorScreenCapture(const std::vector<CompanionScreenCapture>& captures)
{
    for (const CompanionScreenCapture& capture : captures) {
        if (capture.isCursorScreen) {
            return capture;
        }
    }
    return captures.empty() ? std::nullopt : std::optional(captures.front());
}

std::optional<Point> WorkflowRunner::modelPointFor(const std::optional<WorkflowStep>& step,
                                                   const std::optional<CompanionScreenCapture>& capture)
{
    if (!step || !capture) {
        return std::nullopt;
    }
    return step->hintPoint(Size{static_cast<double>(capture->screenshotWidthInPixels),
                                static_cast<double>(capture->screenshotHeightInPixels)});
}

bool WorkflowRunner::isCanvasApp(const std::optional<QString>& appName)
{
    return appName && containsAnyWord(text::lowercased(*appName), kCanvasAppWords);
}

bool WorkflowRunner::mentionsCanvasObject(const QString& lowercasedText)
{
    return containsAnyWord(lowercasedText, kCanvasObjectWords);
}

bool WorkflowRunner::mentionsCanvasControl(const QString& lowercasedText)
{
    return containsAnyWord(lowercasedText, kCanvasControlWords);
}

std::optional<QString> WorkflowRunner::canvasVisualObjectReason(const ElementResolver::Resolution& resolution,
                                                                const std::optional<WorkflowStep>& step,
                                                                const std::optional<WorkflowPlan>& plan)
{
    if (!step || step->type != WorkflowStep::StepType::observe) {
        return std::nullopt;
    }
    if (!isCanvasApp(plan ? plan->app : std::nullopt)) {
        return std::nullopt;
    }
    if (resolution.source != ElementResolver::ResolutionSource::nativeDetectorCache
        && resolution.source != ElementResolver::ResolutionSource::localPerceptionCache) {
        return std::nullopt;
    }
    QStringList texts;
    if (plan) {
        texts.append(plan->goal);
    }
    if (step->label) {
        texts.append(*step->label);
    }
    texts.append(step->hint);
    const QString joined = text::lowercased(texts.join(QLatin1Char(' ')));
    if (!mentionsCanvasObject(joined) || mentionsCanvasControl(joined)) {
        return std::nullopt;
    }
    const bool hasPoint = step->hasOwnPoint();
    const QString reason = hasPoint ? QStringLiteral("canvas_visual_object_prefers_llm_coordinates")
                                    : QStringLiteral("canvas_visual_object_needs_point_2d_or_box_2d");
    if (!resolution.globalScreenRect) {
        return reason;
    }
    const double width = std::abs(resolution.globalScreenRect->size.width);
    const double height = std::abs(resolution.globalScreenRect->size.height);
    const bool isLabelShaped = height <= 80.0 && width / std::max(height, 1.0) >= 3.5;
    return isLabelShaped ? std::optional(reason) : std::nullopt;
}

}  // namespace diruzu
