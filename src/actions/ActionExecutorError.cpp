#include "actions/ActionExecutorError.h"

#include <cmath>

namespace diruzu {

ActionExecutorError ActionExecutorError::unparseableKeyboardShortcut(QString shortcut)
{
    return {Kind::unparseableKeyboardShortcut, std::move(shortcut)};
}

ActionExecutorError ActionExecutorError::invalidScrollDirection(QString direction)
{
    return {Kind::invalidScrollDirection, std::move(direction)};
}

ActionExecutorError ActionExecutorError::actionDriverDisabled(QString driverDisplayName)
{
    return {Kind::actionDriverDisabled, std::move(driverDisplayName)};
}

ActionExecutorError ActionExecutorError::disallowedURL(QString reason)
{
    return {Kind::disallowedURL, std::move(reason)};
}

ActionExecutorError ActionExecutorError::controlValueNotSettable(QString sentence)
{
    return {Kind::controlValueNotSettable, std::move(sentence)};
}

ActionExecutorError ActionExecutorError::targetAppUnavailable()
{
    return {Kind::targetAppUnavailable, {}};
}

ActionExecutorError ActionExecutorError::ownApplicationTarget(QString applicationName)
{
    return {Kind::targetAppUnavailable, std::move(applicationName)};
}

ActionExecutorError ActionExecutorError::highlightedTextRangeUnavailable()
{
    return {Kind::highlightedTextRangeUnavailable, {}};
}

ActionExecutorError ActionExecutorError::noTextEntryMethodLeft()
{
    return {Kind::noTextEntryMethodLeft, {}};
}

ActionExecutorError ActionExecutorError::inputEventNotDelivered(QString what)
{
    return {Kind::inputEventNotDelivered, std::move(what)};
}

ActionExecutorError ActionExecutorError::ownWindowCoversPoint(const OwnWindowAtPoint& window, Point pointTopLeft)
{
    if (window.isStatusItem) {
        return {Kind::ownStatusItemAtPoint, {}, pointTopLeft};
    }
    if (window.isTitled) {
        return {Kind::ownWindowCoversPoint, window.title, pointTopLeft};
    }
    return {Kind::ownPanelCoversPoint, {}, pointTopLeft};
}

QString ActionExecutorError::ownWindowCoversSentence(const QString& target) const
{
    return ownWindowSentence(target, QStringLiteral("is over"));
}

QString ActionExecutorError::ownWindowAtPointSentence() const
{
    if (!m_point) {
        return ownWindowCoversSentence(QStringLiteral("the target"));
    }
    // To a tenth of a point: a point placed from a screenshot carries the
    // scaling's rounding errors (11.783999999999992), which say nothing.
    const auto tenth = [](double value) { return std::round(value * 10) / 10; };
    return ownWindowSentence(describePoint({tenth(m_point->x), tenth(m_point->y)}), QStringLiteral("is at"));
}

QString ActionExecutorError::ownWindowSentence(const QString& target, const QString& iconIs) const
{
    switch (m_kind) {
    case Kind::ownPanelCoversPoint:
        return QStringLiteral("Diruzu's own panel covers %1; close the panel and try again.").arg(target);
    case Kind::ownWindowCoversPoint:
        return QStringLiteral("Diruzu's own window \"%1\" covers %2; close the window and try again.")
            .arg(m_payload, target);
    case Kind::ownStatusItemAtPoint:
        return QStringLiteral("Diruzu's own menu-bar icon %1 %2; Diruzu does not operate its own icon, so aim "
                              "inside the target app's window instead.")
            .arg(iconIs, target);
    default: return {};
    }
}

QString ActionExecutorError::message() const
{
    switch (m_kind) {
    case Kind::unparseableKeyboardShortcut:
        return QStringLiteral("Couldn't parse keyboard shortcut \"%1\".").arg(m_payload);
    case Kind::invalidScrollDirection: return QStringLiteral("Invalid scroll direction \"%1\".").arg(m_payload);
    case Kind::actionDriverDisabled: return m_payload + QStringLiteral(" action driver is disabled.");
    case Kind::disallowedURL: return QStringLiteral("This URL cannot be opened by Diruzu: %1.").arg(m_payload);
    case Kind::controlValueNotSettable: return m_payload;
    case Kind::targetAppUnavailable:
        if (isOwnApplicationTarget()) {
            return QStringLiteral("Diruzu does not operate itself, so nothing was sent to \"%1\". Name the app this "
                                  "step is meant for.")
                .arg(m_payload);
        }
        return QStringLiteral("No target app is available for this autopilot action.");
    case Kind::highlightedTextRangeUnavailable:
        return QStringLiteral("The highlighted text range is no longer available.");
    case Kind::noTextEntryMethodLeft: return QStringLiteral("No way of entering text into the focused field worked.");
    case Kind::inputEventNotDelivered:
        return QStringLiteral("The input did not reach the app: %1 could not be created or posted.").arg(m_payload);
    case Kind::ownPanelCoversPoint:
    case Kind::ownWindowCoversPoint:
    case Kind::ownStatusItemAtPoint: return ownWindowCoversSentence(QStringLiteral("the target"));
    }
    return {};
}

QString ActionExecutorError::selfDescription() const
{
    // The kind's name: a switch with no default, so that a kind added
    // without its name here fails the build.
    const char* kindName = "";
    switch (m_kind) {
    case Kind::unparseableKeyboardShortcut: kindName = "unparseableKeyboardShortcut"; break;
    case Kind::invalidScrollDirection: kindName = "invalidScrollDirection"; break;
    case Kind::actionDriverDisabled: kindName = "actionDriverDisabled"; break;
    case Kind::disallowedURL: kindName = "disallowedURL"; break;
    case Kind::controlValueNotSettable: kindName = "controlValueNotSettable"; break;
    case Kind::targetAppUnavailable: kindName = "targetAppUnavailable"; break;
    case Kind::highlightedTextRangeUnavailable: kindName = "highlightedTextRangeUnavailable"; break;
    case Kind::noTextEntryMethodLeft: kindName = "noTextEntryMethodLeft"; break;
    case Kind::inputEventNotDelivered: kindName = "inputEventNotDelivered"; break;
    case Kind::ownPanelCoversPoint: kindName = "ownPanelCoversPoint"; break;
    case Kind::ownWindowCoversPoint: kindName = "ownWindowCoversPoint"; break;
    case Kind::ownStatusItemAtPoint: kindName = "ownStatusItemAtPoint"; break;
    }
    const QString name = QString::fromLatin1(kindName);
    if (isOwnApplicationTarget()) {
        return QStringLiteral("%1(\"%2\")").arg(name, m_payload);
    }
    switch (m_kind) {
    case Kind::targetAppUnavailable:
    case Kind::highlightedTextRangeUnavailable:
    case Kind::noTextEntryMethodLeft:
    case Kind::ownPanelCoversPoint:
    case Kind::ownStatusItemAtPoint: return name;
    default: return QStringLiteral("%1(\"%2\")").arg(name, m_payload);
    }
}

}  // namespace diruzu
