#pragma once

// Small values shared by the coordinator, its handlers, the overlay views and
// the menu-bar panel: what the user pointed at with a focus highlight or the
// pointer, the conversions between the two global coordinate spaces those are
// measured in, the radial switcher's options and the notification names the
// panel, the coordinator, the executor and the runner signal each other with.
//
// Global AppKit coordinates: origin at the bottom-left corner of the primary
// display, y up, in points; every point and rectangle of a highlight context
// is in this space. Global screen coordinates: origin at the primary
// display's top-left corner, y down (the window list and accessibility).

#include "core/Geometry.h"
#include "engine/FocusHighlightContext.h"
#include "platform/DesktopTypes.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace diruzu {

class Displays;

// The radial input switcher's options, in the order of their list; an absent
// option means none is highlighted.
enum class RadialInputOption { speak, type, highlight };

inline constexpr RadialInputOption kAllRadialInputOptions[] = {RadialInputOption::speak, RadialInputOption::type,
                                                               RadialInputOption::highlight};

QString radialInputOptionRawValue(RadialInputOption option);
// Exactly "speak", "type" or "highlight" (case-sensitive); anything else is
// no option.
std::optional<RadialInputOption> radialInputOptionFromRawValue(const QString& rawValue);

// Notifications posted on the application's notification center, with no
// user info.
namespace companionnotification {
inline const QString diruzuDismissPanel = QStringLiteral("diruzuDismissPanel");
inline const QString diruzuOpenSettings = QStringLiteral("diruzuOpenSettings");
inline const QString diruzuOpenLogs = QStringLiteral("diruzuOpenLogs");
inline const QString diruzuUserInterfaceActionExecuted = QStringLiteral("diruzuUserInterfaceActionExecuted");
}  // namespace companionnotification

// The frame of the primary display among the screens: the first whose origin
// is (0, 0), else the main screen, else the first; none without a screen.
std::optional<Rect> companionPrimaryScreenFrame(Displays& displays);

// A rectangle in global screen coordinates in global AppKit coordinates;
// unchanged when there is no screen.
Rect globalAppKitRect(Displays& displays, const Rect& globalScreenRect);
// A point in global AppKit coordinates in global screen coordinates;
// unchanged when there is no screen.
Point globalScreenPoint(Displays& displays, Point globalAppKitPoint);

// The running application an activation notification names, as it is now
// (the notification only names it); none without a workspace or a pid.
std::optional<RunningApplication> activatedApplication(Workspace* workspace, const QVariantMap& userInfo);

}  // namespace diruzu
