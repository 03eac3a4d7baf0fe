#pragma once

// What the executor forwards every operation to. One operation per executor
// operation, with the same arguments and result; all but
// `armTextReplacement` are asynchronous and may fail with any error.
//
// Points are global AppKit points (origin at the bottom-left corner of the
// primary screen, y up). An absent target app lets the driver choose one.

#include "actions/InputDeliveryRules.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "platform/AccessibilityService.h"
#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>

namespace diruzu {

using TargetApplication = std::optional<RunningApplication>;
using TextEntryMethodSet = std::set<TextEntryMethod>;

class DiruzuActionDriver {
public:
    virtual ~DiruzuActionDriver() = default;

    virtual Task<void> click(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) = 0;
    virtual Task<void> rightClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) = 0;
    virtual Task<void> doubleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) = 0;
    virtual Task<void> tripleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers) = 0;
    virtual Task<void> hover(Point pointBottomLeft, TargetApplication targetApp) = 0;
    virtual Task<void> drag(Point startBottomLeft, Point endBottomLeft, TargetApplication targetApp) = 0;
    virtual Task<void> pressKeyboardShortcut(QString shortcut, TargetApplication targetApp) = 0;
    virtual Task<void> pressKey(QString key, TargetApplication targetApp) = 0;
    virtual Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy policy, RunningApplication app) = 0;
    virtual Task<void> focusTargetWindow(RunningApplication app) = 0;
    // Returns the driver's report sentence.
    virtual Task<QString> setControlValue(QString requestedValue, AXElement element, QString role,
                                          TargetApplication targetApp) = 0;
    // Returns the method that entered the text.
    virtual Task<TextEntryMethod> typeText(QString text, TargetApplication targetApp,
                                           TextEntryMethodSet forbiddenMethods) = 0;
    // Synchronous; never fails.
    virtual void armTextReplacement(ProcessId processIdentifier, std::int64_t location, std::int64_t length) = 0;
    virtual Task<void> setFocusedValue(QString text, TargetApplication targetApp) = 0;
    // Returns the application it brought up (none when the launched process
    // is not among the running applications).
    virtual Task<std::optional<RunningApplication>> openApplication(QString applicationName) = 0;
    virtual Task<void> openURL(QString url, std::optional<QString> preferredApplicationName) = 0;
    // `amount` is already defaulted (3) by the executor.
    virtual Task<void> scroll(QString direction, std::int64_t amount, QString granularity,
                              std::optional<Point> pointBottomLeft, TargetApplication targetApp) = 0;
};

}  // namespace diruzu
