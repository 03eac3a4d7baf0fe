// What the executor tells about the focused field and the installed apps,
// without acting.

#include "actions/ActionExecutor.h"
#include "core/Console.h"
#include "core/Text.h"
#include "RazovaDriverCore/AXInput.h"

namespace diruzu {

namespace {

constexpr int kMaximumFocusedValueCharacters = 4000;
constexpr qsizetype kMaximumFieldValueUtf16Units = 500000;

std::optional<AXElement> focusedElement(AccessibilityService& accessibility, ProcessId pid)
{
    try {
        return AXInput(accessibility).focusedElement(pid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> textAttribute(AccessibilityService& accessibility, const AXElement& element,
                                     const QString& attribute)
{
    const auto value = accessibility.copyAttributeValue(element, attribute);
    return value.ok() ? value.value.text() : std::nullopt;
}

}  // namespace

const QSet<QString>& ActionExecutor::textInputRoles()
{
    static const QSet<QString> roles{"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};
    return roles;
}

const QSet<QString>& ActionExecutor::valueSettableRoles()
{
    static const QSet<QString> roles{"AXSlider", "AXIncrementor", "AXCheckBox", "AXRadioButton"};
    return roles;
}

std::optional<QString> ActionExecutor::focusedTextInputRole(AccessibilityService& accessibility, ProcessId pid)
{
    const auto element = focusedElement(accessibility, pid);
    if (!element) {
        return std::nullopt;
    }
    const QString role = textAttribute(accessibility, *element, QStringLiteral("AXRole")).value_or(QString());
    const QString subrole = textAttribute(accessibility, *element, QStringLiteral("AXSubrole")).value_or(QString());
    const QString description = subrole.isEmpty() ? role : role + QLatin1Char('/') + subrole;

    bool isTextInput = textInputRoles().contains(role) || subrole == QLatin1String("AXSearchField");
    if (!isTextInput) {
        const auto settable = accessibility.isAttributeSettable(*element, QStringLiteral("AXSelectedText"));
        isTextInput = settable.ok() && settable.value;
    }
    if (!isTextInput) {
        const auto names = accessibility.copyAttributeNames(*element);
        isTextInput = names.ok()
            && (names.value.contains(QStringLiteral("AXSelectedTextRange"))
                || names.value.contains(QStringLiteral("AXNumberOfCharacters")));
    }
    if (isTextInput) {
        return description;
    }
    console::writeLine(QStringLiteral("[ActionExecutor] focused element \"")
                       + (description.isEmpty() ? QStringLiteral("unknown") : description)
                       + QStringLiteral("\" does not look like a text input"));
    return std::nullopt;
}

std::optional<QString> ActionExecutor::focusedElementValue(AccessibilityService& accessibility, ProcessId pid)
{
    const auto element = focusedElement(accessibility, pid);
    if (!element) {
        return std::nullopt;
    }
    const auto value = textAttribute(accessibility, *element, QStringLiteral("AXValue"));
    if (!value) {
        return std::nullopt;
    }
    return text::graphemePrefix(*value, kMaximumFocusedValueCharacters);
}

ActionExecutor::FocusedFieldContents ActionExecutor::focusedFieldContents(AccessibilityService& accessibility,
                                                                          ProcessId pid)
{
    const auto element = focusedElement(accessibility, pid);
    if (!element) {
        return {};
    }
    FocusedFieldContents contents;
    const QString role = textAttribute(accessibility, *element, QStringLiteral("AXRole")).value_or(QString());
    const QString subrole = textAttribute(accessibility, *element, QStringLiteral("AXSubrole")).value_or(QString());
    contents.role = role;
    contents.subrole = subrole;
    const auto value = textAttribute(accessibility, *element, QStringLiteral("AXValue"));
    const bool isTextInput = textInputRoles().contains(role) || subrole == QLatin1String("AXSearchField");
    if (value && isTextInput && subrole != QLatin1String("AXSecureTextField")
        && value->size() <= kMaximumFieldValueUtf16Units) {
        contents.value = value;
    }
    return contents;
}

QStringList ActionExecutor::installedApplicationNames(Workspace& workspace)
{
    QStringList names;
    for (const QString& folder : workspace.applicationFolderPaths()) {
        const auto entries = workspace.contentsOfDirectory(folder);
        if (!entries) {
            continue;
        }
        for (const QString& entry : *entries) {
            if (entry.endsWith(QLatin1String(".app"))) {
                names.append(entry.chopped(4));
            }
        }
    }
    return names;
}

bool ActionExecutor::isOwnApplication(Workspace& workspace, const RunningApplication& application)
{
    const RunningApplication own = workspace.currentApplication();
    if (own.pid > 0 && application.pid == own.pid) {
        return true;
    }
    return own.bundleIdentifier && application.bundleIdentifier
        && own.bundleIdentifier->compare(*application.bundleIdentifier, Qt::CaseInsensitive) == 0;
}

}  // namespace diruzu
