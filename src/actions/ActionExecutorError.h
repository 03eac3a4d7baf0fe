#pragma once

// The action executor's errors. Each carries its user-readable message as its
// own description, so the "failed" events and console lines show it whole.

#include "core/Error.h"
#include "platform/OwnWindows.h"

#include <QString>

namespace diruzu {

class ActionExecutorError : public Error {
public:
    enum class Kind {
        unparseableKeyboardShortcut,
        invalidScrollDirection,
        actionDriverDisabled,
        disallowedURL,
        controlValueNotSettable,
        targetAppUnavailable,
        highlightedTextRangeUnavailable,
        noTextEntryMethodLeft,
        // A synthesized event that could not be created or posted: the
        // action did not reach the app and must not be reported as done.
        inputEventNotDelivered,
        // The point lies in one of Diruzu's own windows: the input would
        // press Diruzu itself, so none is sent. The payload is the
        // window's title; a panel has none.
        ownPanelCoversPoint,
        ownWindowCoversPoint,
        // The point lies on Diruzu's own icon in the menu bar, which takes
        // the click before anything below it.
        ownStatusItemAtPoint,
    };

    static ActionExecutorError unparseableKeyboardShortcut(QString shortcut);
    static ActionExecutorError invalidScrollDirection(QString direction);
    static ActionExecutorError actionDriverDisabled(QString driverDisplayName);
    static ActionExecutorError disallowedURL(QString reason);
    static ActionExecutorError controlValueNotSettable(QString sentence);
    static ActionExecutorError targetAppUnavailable();
    // The target app is Diruzu's own process: Diruzu does not operate
    // itself, so nothing is sent. A target app that is unavailable, with
    // the app's name as payload.
    static ActionExecutorError ownApplicationTarget(QString applicationName);
    static ActionExecutorError highlightedTextRangeUnavailable();
    static ActionExecutorError noTextEntryMethodLeft();
    // `what` names the input that was lost ("the key-down event of code 36").
    static ActionExecutorError inputEventNotDelivered(QString what);
    // `pointTopLeft`: the global top-left point where the input was refused.
    static ActionExecutorError ownWindowCoversPoint(const OwnWindowAtPoint& window, Point pointTopLeft);

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    QString message() const;
    bool isOwnWindowCoveringPoint() const
    {
        return m_kind == Kind::ownPanelCoversPoint || m_kind == Kind::ownWindowCoversPoint
            || m_kind == Kind::ownStatusItemAtPoint;
    }
    // For an own window covering the point: the sentence that says so of
    // `target` (quoted already, or "the target"); empty for other kinds.
    QString ownWindowCoversSentence(const QString& target) const;
    // The same sentence for a step given as a point rather than a label: it
    // names the point where the input was refused, "(x, y)" in global
    // top-left points to a tenth ("Diruzu's own menu-bar icon is at
    // (1179.4, 11.8); …").
    QString ownWindowAtPointSentence() const;
    bool isOwnApplicationTarget() const { return m_kind == Kind::targetAppUnavailable && !m_payload.isEmpty(); }

    std::optional<QString> errorDescription() const override { return message(); }
    QString selfDescription() const override;

    friend bool operator==(const ActionExecutorError& a, const ActionExecutorError& b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_point == b.m_point;
    }

private:
    ActionExecutorError(Kind kind, QString payload, std::optional<Point> point = std::nullopt)
        : m_kind(kind), m_payload(std::move(payload)), m_point(point)
    {
    }
    QString ownWindowSentence(const QString& target, const QString& iconIs) const;
    Kind m_kind;
    QString m_payload;
    // Where one of Diruzu's own windows refused the input.
    std::optional<Point> m_point;
};

}  // namespace diruzu
