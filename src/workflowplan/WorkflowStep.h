#pragma once

// One step of a workflow plan: the one description of an action on screen
// that the voice tools, the engine and the harness hand to the runner. A
// plain value (copied, compared, hashed) with a JSON form whose keys are the
// field names. Free text from people and models becomes a step kind through
// the lenient readers here, never through the exact raw values of the JSON
// form; `validationError` tells a producer, in a sentence for the live model,
// what a step of a kind still lacks. Everything here is pure.

#include "core/Geometry.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace diruzu {

struct WorkflowStep {
    // The order is also the order of the step list offered to the live model.
    enum class StepType {
        click,
        rightClick,
        doubleClick,
        tripleClick,
        hover,
        drag,
        openApp,
        openURL,
        keyboardShortcut,
        pressKey,
        type,
        setValue,
        scroll,
        waitForState,
        observe,
    };

    enum class TargetContext {
        visibleElement,
        currentHighlight,
        currentSelection,
        focusedElement,
    };

    // Hint coordinates are pixels of the screenshot the step was planned on
    // (origin top-left, y down); the box is [y1, x1, y2, x2] in 0..1000 of it.
    QString id;
    StepType type = StepType::click;
    std::optional<QString> label;
    std::optional<QString> targetID;
    std::optional<std::int64_t> targetMark;
    std::optional<QString> value;
    std::optional<QString> direction;
    std::optional<std::int64_t> amount;
    std::optional<QString> by;
    std::optional<TargetContext> targetContext;
    QString hint;
    std::optional<std::int64_t> hintX;
    std::optional<std::int64_t> hintY;
    std::optional<std::vector<std::int64_t>> box2DNormalized;
    std::optional<std::int64_t> screenNumber;
    std::optional<QString> existingTextHandling;
    std::optional<QStringList> modifiers;
    std::optional<std::int64_t> destinationHintX;
    std::optional<std::int64_t> destinationHintY;
    std::optional<QString> destinationLabel;
    std::optional<std::int64_t> accessibilityMarkNumber;

    friend bool operator==(const WorkflowStep&, const WorkflowStep&) = default;

    // ---- kinds and contexts by their exact raw values (the case names)
    static const std::vector<StepType>& allStepTypes();
    static QString rawValue(StepType type);
    static std::optional<StepType> stepTypeFromRawValue(const QString& raw);
    static QString rawValue(TargetContext context);
    static std::optional<TargetContext> targetContextFromRawValue(const QString& raw);

    // ---- lenient readers of free text (alias keys: lower-cased, only
    // letters and numbers kept)
    // The harness's reader: a missing text and anything unknown read as click.
    static StepType parseLenient(const std::optional<QString>& text);
    // The voice tools' reader: the raw value of the kind, or none for a word
    // in no row (a missing or letterless text reads as "click").
    static std::optional<QString> parseToolStepType(const std::optional<QString>& text);
    static std::optional<TargetContext> parseLenientTargetContext(const std::optional<QString>& text);

    // What a step of `kind` (a raw value, compared exactly) still lacks, as
    // one sentence for the live model; none when it is complete enough.
    static std::optional<QString> validationError(const QString& kind, const std::optional<QString>& label,
                                                  const std::optional<QString>& value, bool hasPoint,
                                                  bool hasDropTarget);
    // The first of label, value (trimmed) that reads as an address or a path.
    static std::optional<QString> openURLTargetText(const std::optional<QString>& label,
                                                    const std::optional<QString>& value);

    // "prefix_" and the first 8 hexadecimal digits of a new UUID; the prefix
    // lower-cased, letters and numbers only, at most 10 characters ("action"
    // when nothing is left).
    static QString makeID(const QString& prefix);

    // The model's own point in screenshot pixels: the hint point, else the
    // centre of a four-number box scaled to the screenshot's pixel size.
    std::optional<Point> hintPoint(std::optional<Size> screenshotSizeInPixels) const;
    // Whether the step gives a point of its own (a whole hint point or a box).
    bool hasOwnPoint() const { return (hintX && hintY) || box2DNormalized; }

    // ---- JSON form: optional fields only when present; decoding requires
    // id, type and hint, refuses wrong JSON types and inexact raw values,
    // reads null as absent and ignores unknown keys.
    json::OrderedJson toJson() const;
    // Throws json::JsonDecodeError naming the key path under `path`.
    static WorkflowStep fromJson(const json::Json& object, std::string_view path = {});
};

}  // namespace diruzu

template <>
struct std::hash<diruzu::WorkflowStep> {
    std::size_t operator()(const diruzu::WorkflowStep& step) const noexcept;
};
