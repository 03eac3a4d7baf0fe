// What the coordinator does with Control+K and the radial switcher chord:
// the text command panel opens near the pointer, and the switcher shows
// while the chord is held and carries out the option it is released on.
// The highlight chord's transitions are in CompanionManagerHighlight.cpp.

#include "companion/CompanionManager.h"

#include <QPointer>

#include <cmath>
#include <numbers>

namespace diruzu {

namespace {

const QString kFinishSetupNotice = QStringLiteral("Finish setup from the Diruzu menu bar icon.");
const QString kHighlightChoiceNotice = QStringLiteral("Hold Ctrl+Shift and drag to highlight");

constexpr double kRadialDeadZoneInPoints = 24;

// The opened panel's refresh: a detection pass over the screen under the
// pointer, while the coordinator lives and detection is wanted. It waits for
// no stable screen: the user is about to type, not to act.
Task<void> refreshDetectionForTextCommand(QPointer<CompanionManager> coordinator)
{
    if (!coordinator || !(coordinator->isAccurateGroundingEnabled() || coordinator->isDetectionOverlayEnabled())) {
        co_return;
    }
    co_await coordinator->refreshNativeDetection(QStringLiteral("text command opened"), false);
}

}  // namespace

// ---------------------------------------------------------------- Control+K

void CompanionManager::openTextCommand()
{
    if (!m_hasCompletedOnboarding) {
        showNotice(kFinishSetupNotice);
        return;
    }
    captureHoverWindowContext(QStringLiteral("text command"));
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(companionnotification::diruzuDismissPanel);
    }
    publish(Published::textCommandActivityText, m_textCommandActivityText, std::nullopt);
    // Shown again when already open: the panel moves back under the pointer.
    textCommandPanelManager().showPanel();
    publish(Published::textCommandFocusRequest, m_textCommandFocusRequest, QUuid::createUuid());
    prewarmPerception();
    m_tasks.spawn(&refreshDetectionForTextCommand, QPointer<CompanionManager>(this));
}

// ---------------------------------------------------------------- the radial switcher

std::optional<RadialInputOption> CompanionManager::radialInputOption(Point point, Point center)
{
    const double dx = point.x - center.x;
    const double dy = point.y - center.y;
    if (std::hypot(dx, dy) < kRadialDeadZoneInPoints) {
        return std::nullopt;
    }
    const double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
    if (degrees >= 30 && degrees <= 150) {
        return RadialInputOption::speak;
    }
    if (degrees >= -90 && degrees < 30) {
        return RadialInputOption::type;
    }
    return RadialInputOption::highlight;
}

void CompanionManager::handleRadialInputTransition(const RadialSwitcherTransition& transition)
{
    if (const auto* began = std::get_if<RadialSwitcherBegan>(&transition)) {
        beginRadialInput(began->location);
    } else if (const auto* moved = std::get_if<RadialSwitcherMoved>(&transition)) {
        if (m_isRadialInputSwitcherVisible && m_radialInputSwitcherCenter) {
            publish(Published::highlightedRadialInputOption, m_highlightedRadialInputOption,
                    radialInputOption(moved->location, *m_radialInputSwitcherCenter));
        }
    } else {
        endRadialInput(std::get<RadialSwitcherEnded>(transition).location);
    }
}

void CompanionManager::beginRadialInput(Point point)
{
    // The switcher draws on the overlay: shown here without the welcome.
    revealOverlayIfReady();
    publish(Published::radialInputSwitcherCenter, m_radialInputSwitcherCenter, point);
    publish(Published::highlightedRadialInputOption, m_highlightedRadialInputOption, std::nullopt);
    publish(Published::isRadialInputSwitcherVisible, m_isRadialInputSwitcherVisible, true);
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(companionnotification::diruzuDismissPanel);
    }
}

void CompanionManager::endRadialInput(Point point)
{
    if (!m_isRadialInputSwitcherVisible) {
        return;
    }
    std::optional<RadialInputOption> choice;
    if (m_radialInputSwitcherCenter) {
        choice = radialInputOption(point, *m_radialInputSwitcherCenter);
    }
    if (!choice) {
        choice = m_highlightedRadialInputOption;
    }
    publish(Published::isRadialInputSwitcherVisible, m_isRadialInputSwitcherVisible, false);
    publish(Published::radialInputSwitcherCenter, m_radialInputSwitcherCenter, std::nullopt);
    publish(Published::highlightedRadialInputOption, m_highlightedRadialInputOption, std::nullopt);
    if (!choice) {
        return;
    }
    switch (*choice) {
    case RadialInputOption::speak:
        startVoiceTurn(QStringLiteral("radial speak"), VoiceTurnInputStyle::handsFree);
        break;
    case RadialInputOption::type: openTextCommand(); break;
    case RadialInputOption::highlight: beginRadialHighlight(); break;
    }
}

void CompanionManager::beginRadialHighlight()
{
    captureHoverWindowContext(QStringLiteral("radial highlight"));
    revealOverlayIfReady();
    // The stroke itself begins only when the user then holds Control+Shift.
    showNotice(kHighlightChoiceNotice);
}

}  // namespace diruzu
