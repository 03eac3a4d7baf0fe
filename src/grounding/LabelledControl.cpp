#include "grounding/LabelledControl.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"

#include <algorithm>
#include <vector>

namespace diruzu {

namespace {

constexpr int kMaximumDepth = 12;
constexpr int kMaximumAncestors = 32;
// A control counts as below its label when its top lies within this many
// label heights (at least this many points) under the label's bottom.
constexpr double kBelowGapInLabelHeights = 2;
constexpr double kMinimumBelowGapInPoints = 24;
// Columns are compared with this much slack on either side.
constexpr double kColumnSlackInPoints = 8;

const QString kRole = QStringLiteral("AXRole");
const QString kChildren = QStringLiteral("AXChildren");
const QString kParent = QStringLiteral("AXParent");
const QString kPosition = QStringLiteral("AXPosition");
const QString kSize = QStringLiteral("AXSize");

using text::quoted;

// Frames here are accessibility frames: top-left origin, y down.
std::optional<Rect> frameOf(const AXValue* position, const AXValue* size)
{
    const auto point = position ? position->point() : std::nullopt;
    const auto extent = size ? size->size() : std::nullopt;
    if (!point || !extent || extent->width <= 0 || extent->height <= 0) {
        return std::nullopt;
    }
    return Rect(*point, *extent);
}

std::optional<Rect> readFrame(AccessibilityService& accessibility, const AXElement& element)
{
    const auto values =
        accessibility.copyMultipleAttributeValues(element, {kPosition, kSize}, AXCopyMultipleOptions::none);
    if (!values.ok() || values.value.size() != 2) {
        return std::nullopt;
    }
    return frameOf(&values.value[0], &values.value[1]);
}

QString textOf(AccessibilityService& accessibility, const AXElement& element, const QString& attribute)
{
    const auto value = accessibility.copyAttributeValue(element, attribute);
    return value.ok() ? value.value.text().value_or(QString()) : QString();
}

// The window or sheet that holds the element (the topmost readable ancestor
// when there is neither).
AXElement containerOf(AccessibilityService& accessibility, const AXElement& element)
{
    AXElement current = element;
    for (int climbed = 0; climbed < kMaximumAncestors; ++climbed) {
        const auto parent = accessibility.copyAttributeValue(current, kParent);
        const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt;
        if (!parentElement) {
            break;
        }
        const QString role = textOf(accessibility, *parentElement, kRole);
        if (role == QLatin1String("AXApplication")) {
            break;
        }
        current = *parentElement;
        if (role == QLatin1String("AXWindow") || role == QLatin1String("AXSheet")) {
            break;
        }
    }
    return current;
}

bool isBoxBeforeItsLabel(const QString& role)
{
    return role == QLatin1String("AXCheckBox") || role == QLatin1String("AXRadioButton");
}

struct Candidate {
    AXElement element;
    QString role;
    Rect frame;
    double distance = 0;
};

struct Search {
    AccessibilityService& accessibility;
    const AXElement& label;
    const QString& labelText;
    const Rect& labelFrame;
    const std::optional<Rect>& containerFrame;
    const QSet<QString>& roles;
    // The control that names the label its title element.
    std::optional<Candidate> titled;
    // On the label's row, on the side such a control's label usually takes,
    // then on the other side; then just below the label.
    std::optional<Candidate> usualSide;
    std::optional<Candidate> otherSide;
    std::optional<Candidate> below;

    // Whether the control may stand for the label: enabled, and without a
    // title or description of its own that names something else. Read only
    // for a control that would be chosen, since most never are.
    bool mayStandForTheLabel(const AXElement& element) const
    {
        const auto values = accessibility.copyMultipleAttributeValues(
            element, {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXEnabled")},
            AXCopyMultipleOptions::none);
        if (!values.ok() || values.value.size() != 3 || values.value[2].boolValue() == std::optional(false)) {
            return false;
        }
        QString ownName = values.value[0].text().value_or(QString());
        if (ownName.isEmpty()) {
            ownName = values.value[1].text().value_or(QString());
        }
        return ownName.isEmpty() || GroundingRules::matchedTextFitsLabel(labelText, ownName);
    }

    void offer(std::optional<Candidate>& held, Candidate candidate) const
    {
        if ((!held || candidate.distance < held->distance) && mayStandForTheLabel(candidate.element)) {
            held = std::move(candidate);
        }
    }

    void consider(const AXElement& element, const QString& role)
    {
        const auto values = accessibility.copyMultipleAttributeValues(
            element, {kPosition, kSize, QStringLiteral("AXTitleUIElement")}, AXCopyMultipleOptions::none);
        if (!values.ok() || values.value.size() != 3) {
            return;
        }
        const std::optional<Rect> frame = frameOf(&values.value[0], &values.value[1]);
        if (!frame || (containerFrame && !containerFrame->intersects(*frame))) {
            return;
        }
        if (values.value[2].element() == std::optional(label)) {
            titled = Candidate{element, role, *frame, 0};
            return;
        }
        const double overlap = std::min(frame->maxY(), labelFrame.maxY()) - std::max(frame->minY(), labelFrame.minY());
        if (overlap > 0 && overlap >= std::min(frame->height(), labelFrame.height()) / 2) {
            const bool isAfter = frame->midX() >= labelFrame.midX();
            const double gap = isAfter ? std::max(0.0, frame->minX() - labelFrame.maxX())
                                       : std::max(0.0, labelFrame.minX() - frame->maxX());
            offer(isAfter != isBoxBeforeItsLabel(role) ? usualSide : otherSide, Candidate{element, role, *frame, gap});
            return;
        }
        const double gapBelow = frame->minY() - labelFrame.maxY();
        const double allowed = std::max(kMinimumBelowGapInPoints, kBelowGapInLabelHeights * labelFrame.height());
        const bool sharesColumn = frame->minX() < labelFrame.maxX() + kColumnSlackInPoints
            && frame->maxX() > labelFrame.minX() - kColumnSlackInPoints;
        if (frame->minY() >= labelFrame.midY() && gapBelow <= allowed && sharesColumn) {
            offer(below, Candidate{element, role, *frame, std::max(0.0, gapBelow)});
        }
    }

    void walk(const AXElement& element, int depth)
    {
        if (depth >= kMaximumDepth || titled) {
            return;
        }
        const auto values =
            accessibility.copyMultipleAttributeValues(element, {kRole, kChildren}, AXCopyMultipleOptions::none);
        if (!values.ok() || values.value.size() != 2) {
            return;
        }
        const QString role = values.value[0].text().value_or(QString());
        if (roles.contains(role)) {
            // A control's own parts (a slider's thumb) are not controls.
            consider(element, role);
            return;
        }
        for (const AXElement& child : values.value[1].elements().value_or(std::vector<AXElement>())) {
            if (child != label) {
                walk(child, depth + 1);
            }
        }
    }
};

}  // namespace

const QString LabelledControl::staticTextRole = QStringLiteral("AXStaticText");

bool LabelledControl::isStaticTextLabel(const ElementResolver::Resolution& resolution)
{
    return resolution.matchedRole == std::optional(staticTextRole) && resolution.accessibilityElement
        && resolution.globalScreenRect;
}

std::optional<ElementResolver::Resolution> LabelledControl::find(AccessibilityService& accessibility,
                                                                 const ElementResolver::Resolution& label,
                                                                 const QSet<QString>& roles)
{
    if (!isStaticTextLabel(label)) {
        return std::nullopt;
    }
    const AXElement& labelElement = *label.accessibilityElement;
    const std::optional<Rect> labelFrame = readFrame(accessibility, labelElement);
    if (!labelFrame) {
        return std::nullopt;
    }
    const AXElement container = containerOf(accessibility, labelElement);
    const std::optional<Rect> containerFrame = readFrame(accessibility, container);
    Search search{accessibility, labelElement, label.label, *labelFrame, containerFrame, roles, {}, {}, {}, {}};
    search.walk(container, 0);
    const std::optional<Candidate>& chosen = search.titled ? search.titled
        : search.usualSide                                 ? search.usualSide
        : search.otherSide                                 ? search.otherSide
                                                           : search.below;
    const QString shownTitle = quoted(label.matchedTitle.value_or(label.label));
    if (!chosen) {
        console::writeLine(QStringLiteral("[ElementResolver] ✗ ") + shownTitle
                           + QStringLiteral(" is a static text and labels no control that can take this step"));
        return std::nullopt;
    }
    // Both frames flip about the same screen height: place the control by
    // its offset from the label.
    const Rect& globalLabel = *label.globalScreenRect;
    const Rect globalFrame(chosen->frame.minX() + globalLabel.minX() - labelFrame->minX(),
                           globalLabel.minY() + labelFrame->maxY() - chosen->frame.maxY(), chosen->frame.width(),
                           chosen->frame.height());
    ElementResolver::Resolution control = label;
    control.globalScreenPoint = globalFrame.center();
    control.globalScreenRect = globalFrame;
    control.matchedRole = chosen->role;
    control.accessibilityElement = chosen->element;
    console::writeLine(QStringLiteral("[ElementResolver] ") + shownTitle
                       + QStringLiteral(" is a static text — using the ") + chosen->role
                       + QStringLiteral(" it labels"));
    return control;
}

}  // namespace diruzu
