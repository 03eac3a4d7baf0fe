#pragma once

// The accessibility API as the driver uses it: the trust check, the element
// under a screen point, focused elements, attribute reads and writes,
// actions, an element's frame, and a point at which an element itself is hit.
// Errors are written for an agent. No messaging timeout of its own: the one
// in force is whatever the caller or the application set. Points and frames
// are global top-left screen points.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Error.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace diruzu {

class AXInputError : public Error {
public:
    enum class Kind { noElementAt, actionFailed, setAttributeFailed, notAuthorized, noFocusedElement };

    static AXInputError noElementAt(Point pointTopLeft);
    static AXInputError actionFailed(QString action, std::int32_t code);
    static AXInputError setAttributeFailed(QString attribute, std::int32_t code);
    static AXInputError notAuthorized();
    static AXInputError noFocusedElement();

    Kind kind() const { return m_kind; }
    Point point() const { return m_point; }
    const QString& name() const { return m_name; }
    std::int32_t code() const { return m_code; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    explicit AXInputError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    Point m_point;
    QString m_name;
    std::int32_t m_code = 0;
};

// A short description of an element; JSON keys "role", "subrole", "title",
// "description", absent fields left out.
struct TargetedElement {
    std::optional<QString> role;
    std::optional<QString> subrole;
    std::optional<QString> title;
    std::optional<QString> description;

    friend bool operator==(const TargetedElement&, const TargetedElement&) = default;

    json::OrderedJson toJson() const;
    static TargetedElement fromJson(const json::Json& object, std::string_view path = {});
};

struct TargetedElementHash {
    std::size_t operator()(const TargetedElement& element) const;
};

// The attribute's Boolean value; nothing when the read fails, gives nothing
// or gives another type. Never fails and changes nothing.
std::optional<bool> axBoolAttribute(AccessibilityService& accessibility, const AXElement& element,
                                    const QString& attribute);

class AXInput {
public:
    // How far up the hit test walks: the element under the point and at most
    // fifteen of its ancestors.
    static constexpr int hitTestComparisons = 16;

    explicit AXInput(const DriverEnvironment& environment) : m_accessibility(environment.accessibility()) {}
    explicit AXInput(AccessibilityService& accessibility) : m_accessibility(accessibility) {}

    void requireTrusted() const;
    AXElement elementAtPoint(Point pointTopLeft) const;
    AXElement systemFocusedElement() const;
    AXElement focusedElement(ProcessId pid) const;

    void performAction(const QString& action, const AXElement& element) const;
    QStringList actionNames(const AXElement& element) const;
    void setAttribute(const QString& attribute, const AXElement& element, const AXValue& value) const;
    std::optional<QString> stringAttribute(const QString& attribute, const AXElement& element) const;
    std::optional<bool> boolAttribute(const QString& attribute, const AXElement& element) const;
    std::vector<AXElement> children(const AXElement& element) const;
    // From "AXPosition" and "AXSize"; nothing unless both read as a point and
    // a size with a positive width and height.
    std::optional<Rect> frame(const AXElement& element) const;
    TargetedElement describe(const AXElement& element) const;
    // The element under the point is `element` or has it among its ancestors.
    bool hitTest(const AXElement& element, Point pointTopLeft) const;
    // A point where the element itself is hit: its centre, else the first of
    // a 5 × 5 grid over its frame (corners skipped), else the centre anyway.
    std::optional<Point> hitPoint(const AXElement& element) const;

private:
    AXElement focusedElementOf(const AXElement& container) const;
    bool chainContains(AXElement candidate, const AXElement& element) const;

    AccessibilityService& m_accessibility;
};

}  // namespace diruzu
