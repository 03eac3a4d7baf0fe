#include "companion/CompanionValues.h"

#include "platform/Displays.h"

namespace diruzu {

QString radialInputOptionRawValue(RadialInputOption option)
{
    switch (option) {
    case RadialInputOption::speak: return QStringLiteral("speak");
    case RadialInputOption::type: return QStringLiteral("type");
    case RadialInputOption::highlight: return QStringLiteral("highlight");
    }
    return {};
}

std::optional<RadialInputOption> radialInputOptionFromRawValue(const QString& rawValue)
{
    for (const RadialInputOption option : kAllRadialInputOptions) {
        if (radialInputOptionRawValue(option) == rawValue) {
            return option;
        }
    }
    return std::nullopt;
}

std::optional<Rect> companionPrimaryScreenFrame(Displays& displays)
{
    const std::vector<ScreenInfo> screens = displays.screens();
    std::vector<Rect> frames;
    frames.reserve(screens.size());
    for (const ScreenInfo& screen : screens) {
        frames.push_back(screen.frameBottomLeft);
    }
    std::optional<Rect> main;
    if (const auto mainScreen = displays.mainScreen()) {
        main = mainScreen->frameBottomLeft;
    }
    if (const auto primary = primaryScreenFrame(frames, main)) {
        return primary;
    }
    if (!frames.empty()) {
        return frames.front();
    }
    return std::nullopt;
}

Rect globalAppKitRect(Displays& displays, const Rect& globalScreenRect)
{
    const auto primary = companionPrimaryScreenFrame(displays);
    return primary ? flipRectY(globalScreenRect, primary->height()) : globalScreenRect;
}

Point globalScreenPoint(Displays& displays, Point globalAppKitPoint)
{
    const auto primary = companionPrimaryScreenFrame(displays);
    return primary ? flipPointY(globalAppKitPoint, primary->height()) : globalAppKitPoint;
}

std::optional<RunningApplication> activatedApplication(Workspace* workspace, const QVariantMap& userInfo)
{
    bool hasPid = false;
    const auto pid = static_cast<ProcessId>(userInfo.value(workspacenotification::pidKey).toLongLong(&hasPid));
    if (!workspace || !hasPid) {
        return std::nullopt;
    }
    return workspace->runningApplication(pid);
}

}  // namespace diruzu
