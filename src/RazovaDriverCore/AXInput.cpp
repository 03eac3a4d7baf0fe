#include "RazovaDriverCore/AXInput.h"

#include <QHash>

#include <cmath>

namespace diruzu {

namespace {

// A coordinate as a whole number, the fraction dropped toward zero; a value
// that is not a finite number is written as it is.
QString wholeCoordinate(double value)
{
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    // Adding 0.0 turns -0 (from -0.5, say) into 0.
    return QString::number(std::trunc(value) + 0.0, 'f', 0);
}

}  // namespace

// MARK: - Errors

AXInputError AXInputError::noElementAt(Point pointTopLeft)
{
    AXInputError error(Kind::noElementAt);
    error.m_point = pointTopLeft;
    return error;
}

AXInputError AXInputError::actionFailed(QString action, std::int32_t code)
{
    AXInputError error(Kind::actionFailed);
    error.m_name = std::move(action);
    error.m_code = code;
    return error;
}

AXInputError AXInputError::setAttributeFailed(QString attribute, std::int32_t code)
{
    AXInputError error(Kind::setAttributeFailed);
    error.m_name = std::move(attribute);
    error.m_code = code;
    return error;
}

AXInputError AXInputError::notAuthorized()
{
    return AXInputError(Kind::notAuthorized);
}

AXInputError AXInputError::noFocusedElement()
{
    return AXInputError(Kind::noFocusedElement);
}

std::optional<QString> AXInputError::errorDescription() const
{
    switch (m_kind) {
    case Kind::noElementAt:
        return QStringLiteral("No AX element at (%1, %2).").arg(wholeCoordinate(m_point.x), wholeCoordinate(m_point.y));
    case Kind::actionFailed: return QStringLiteral("AX action %1 failed with code %2.").arg(m_name).arg(m_code);
    case Kind::setAttributeFailed:
        return QStringLiteral("AX setAttribute %1 failed with code %2.").arg(m_name).arg(m_code);
    case Kind::notAuthorized:
        return QStringLiteral("Accessibility permission not granted \u2014 call `check_permissions` with "
                              "`{\"prompt\": true}`.");
    case Kind::noFocusedElement: return QStringLiteral("No element currently has keyboard focus.");
    }
    return std::nullopt;
}

QString AXInputError::selfDescription() const
{
    switch (m_kind) {
    case Kind::noElementAt: return QStringLiteral("noElementAt(%1)").arg(describePoint(m_point));
    case Kind::actionFailed: return QStringLiteral("actionFailed(action: \"%1\", code: %2)").arg(m_name).arg(m_code);
    case Kind::setAttributeFailed:
        return QStringLiteral("setAttributeFailed(attribute: \"%1\", code: %2)").arg(m_name).arg(m_code);
    case Kind::notAuthorized: return QStringLiteral("notAuthorized");
    case Kind::noFocusedElement: return QStringLiteral("noFocusedElement");
    }
    return {};
}

// MARK: - TargetedElement

json::OrderedJson TargetedElement::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    const auto put = [&](const char* key, const std::optional<QString>& value) {
        if (value) {
            object[key] = json::toStd(*value);
        }
    };
    put("role", role);
    put("subrole", subrole);
    put("title", title);
    put("description", description);
    return object;
}

TargetedElement TargetedElement::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    const auto read = [&](const char* key) -> std::optional<QString> {
        const auto value = json::optionalString(object, key, path);
        return value ? std::optional<QString>(json::toQString(*value)) : std::nullopt;
    };
    return TargetedElement{read("role"), read("subrole"), read("title"), read("description")};
}

std::size_t TargetedElementHash::operator()(const TargetedElement& element) const
{
    std::size_t seed = 0;
    for (const auto* field : {&element.role, &element.subrole, &element.title, &element.description}) {
        seed = seed * 1'000'003 ^ (*field ? qHash(**field) + 1 : 0);
    }
    return seed;
}

std::optional<bool> axBoolAttribute(AccessibilityService& accessibility, const AXElement& element,
                                    const QString& attribute)
{
    const auto result = accessibility.copyAttributeValue(element, attribute);
    if (!result.ok()) {
        return std::nullopt;
    }
    return result.value.isBool() ? result.value.boolValue() : std::nullopt;
}

// MARK: - Trust and lookups

void AXInput::requireTrusted() const
{
    if (!m_accessibility.isProcessTrusted()) {
        throw AXInputError::notAuthorized();
    }
}

AXElement AXInput::elementAtPoint(Point pointTopLeft) const
{
    requireTrusted();
    const auto result = m_accessibility.copyElementAtPosition(m_accessibility.systemWideElement(), pointTopLeft);
    if (!result.ok() || result.value.isNull()) {
        throw AXInputError::noElementAt(pointTopLeft);
    }
    return result.value;
}

AXElement AXInput::focusedElementOf(const AXElement& container) const
{
    const auto result = m_accessibility.copyAttributeValue(container, QStringLiteral("AXFocusedUIElement"));
    if (!result.ok()) {
        throw AXInputError::noFocusedElement();
    }
    const auto element = result.value.element();
    if (!element || element->isNull()) {
        throw AXInputError::noFocusedElement();
    }
    return *element;
}

AXElement AXInput::systemFocusedElement() const
{
    requireTrusted();
    return focusedElementOf(m_accessibility.systemWideElement());
}

AXElement AXInput::focusedElement(ProcessId pid) const
{
    requireTrusted();
    return focusedElementOf(m_accessibility.applicationElement(pid));
}

// MARK: - Attributes and actions

void AXInput::performAction(const QString& action, const AXElement& element) const
{
    const AXError error = m_accessibility.performAction(element, action);
    if (error != AXError::success) {
        throw AXInputError::actionFailed(action, axErrorCode(error));
    }
}

QStringList AXInput::actionNames(const AXElement& element) const
{
    const auto result = m_accessibility.copyActionNames(element);
    return result.ok() ? result.value : QStringList();
}

void AXInput::setAttribute(const QString& attribute, const AXElement& element, const AXValue& value) const
{
    const AXError error = m_accessibility.setAttributeValue(element, attribute, value);
    if (error != AXError::success) {
        throw AXInputError::setAttributeFailed(attribute, axErrorCode(error));
    }
}

std::optional<QString> AXInput::stringAttribute(const QString& attribute, const AXElement& element) const
{
    const auto result = m_accessibility.copyAttributeValue(element, attribute);
    return result.ok() ? result.value.text() : std::nullopt;
}

std::optional<bool> AXInput::boolAttribute(const QString& attribute, const AXElement& element) const
{
    return axBoolAttribute(m_accessibility, element, attribute);
}

std::vector<AXElement> AXInput::children(const AXElement& element) const
{
    const auto result = m_accessibility.copyAttributeValue(element, QStringLiteral("AXChildren"));
    if (!result.ok()) {
        return {};
    }
    return result.value.elements().value_or(std::vector<AXElement>());
}

std::optional<Rect> AXInput::frame(const AXElement& element) const
{
    const auto position = m_accessibility.copyAttributeValue(element, QStringLiteral("AXPosition"));
    if (!position.ok()) {
        return std::nullopt;
    }
    const auto size = m_accessibility.copyAttributeValue(element, QStringLiteral("AXSize"));
    if (!size.ok()) {
        return std::nullopt;
    }
    const auto origin = position.value.point();
    const auto extent = size.value.size();
    if (!origin || !extent || !(extent->width > 0) || !(extent->height > 0)) {
        return std::nullopt;
    }
    return Rect(*origin, *extent);
}

TargetedElement AXInput::describe(const AXElement& element) const
{
    return TargetedElement{
        stringAttribute(QStringLiteral("AXRole"), element), stringAttribute(QStringLiteral("AXSubrole"), element),
        stringAttribute(QStringLiteral("AXTitle"), element), stringAttribute(QStringLiteral("AXDescription"), element)};
}

// MARK: - Hit testing

bool AXInput::chainContains(AXElement candidate, const AXElement& element) const
{
    for (int comparison = 0; comparison < hitTestComparisons; ++comparison) {
        if (candidate == element) {
            return true;
        }
        if (comparison + 1 == hitTestComparisons) {
            break;
        }
        const auto parent = m_accessibility.copyAttributeValue(candidate, QStringLiteral("AXParent"));
        if (!parent.ok()) {
            return false;
        }
        const auto next = parent.value.element();
        if (!next || next->isNull()) {
            return false;
        }
        candidate = *next;
    }
    return false;
}

bool AXInput::hitTest(const AXElement& element, Point pointTopLeft) const
{
    AXElement under;
    try {
        under = elementAtPoint(pointTopLeft);
    } catch (const AXInputError&) {
        return false;
    }
    return chainContains(under, element);
}

std::optional<Point> AXInput::hitPoint(const AXElement& element) const
{
    const auto bounds = frame(element);
    if (!bounds) {
        return std::nullopt;
    }
    const Point centre = bounds->center();
    if (hitTest(element, centre)) {
        return centre;
    }
    constexpr int cells = 5;
    for (int row = 0; row < cells; ++row) {
        for (int column = 0; column < cells; ++column) {
            const bool corner = (row == 0 || row == cells - 1) && (column == 0 || column == cells - 1);
            if (corner || !m_accessibility.isProcessTrusted()) {
                continue;
            }
            const Point cell{bounds->minX() + (column + 0.5) / cells * bounds->width(),
                             bounds->minY() + (row + 0.5) / cells * bounds->height()};
            const auto under = m_accessibility.copyElementAtPosition(m_accessibility.systemWideElement(), cell);
            if (under.ok() && !under.value.isNull() && chainContains(under.value, element)) {
                return cell;
            }
        }
    }
    return centre;
}

}  // namespace diruzu
