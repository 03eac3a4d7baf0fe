#include "workflow/ClickDetector.h"

#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/Numeric.h"
#include "core/Text.h"

#include <QTimer>

#include <cmath>
#include <utility>

namespace diruzu {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

ClickDetector::ClickDetector(EventTaps& eventTaps, Displays& displays, Clock& clock)
    : m_eventTaps(eventTaps), m_displays(displays), m_clock(clock)
{
}

ClickDetector::~ClickDetector()
{
    if (m_eventTap) {
        m_eventTap->invalidate();
    }
}

void ClickDetector::arm(std::optional<Rect> targetRect, OnTargetClicked onTargetClicked, Point targetPoint)
{
    m_armedTargetPointInGlobalScreenCoordinates = targetPoint;
    m_armedTargetRectInGlobalScreenCoordinates = targetRect;
    m_onTargetClicked = std::move(onTargetClicked);
    installEventTap();
    if (targetRect) {
        console::writeLine(
            QStringLiteral("[ClickDetector] armed rect ") + describeRect(*targetRect)
            + QStringLiteral(" (inflation %1pt)").arg(text::formatFixed(rectInflationInScreenPoints, 1)));
    } else {
        console::writeLine(
            QStringLiteral("[ClickDetector] armed point ") + describePoint(targetPoint)
            + QStringLiteral(" — tolerance %1pt").arg(text::formatFixed(pointOnlyHitToleranceInScreenPoints, 1)));
    }
}

void ClickDetector::disarm()
{
    if (!m_armedTargetPointInGlobalScreenCoordinates && !m_armedTargetRectInGlobalScreenCoordinates) {
        return;
    }
    m_armedTargetPointInGlobalScreenCoordinates.reset();
    m_armedTargetRectInGlobalScreenCoordinates.reset();
    m_onTargetClicked = nullptr;
    console::writeLine(QStringLiteral("[ClickDetector] disarmed"));
}

void ClickDetector::installEventTap()
{
    if (m_eventTap) {
        return;
    }
    m_eventTap = m_eventTaps.createListenOnlyTap(
        EventTapLocation::session, eventMaskBit(EventType::leftMouseDown),
        [this](EventType type, const SynthesizedEvent& event) { onTapEvent(type, event); });
    if (!m_eventTap) {
        console::writeLine(QStringLiteral("[ClickDetector] ✗ failed to create event tap — Accessibility permission "
                                          "missing?"));
        return;
    }
    m_eventTap->setEnabled(true);
    console::writeLine(QStringLiteral("[ClickDetector] event tap installed"));
}

void ClickDetector::onTapEvent(EventType type, const SynthesizedEvent& event)
{
    if (type == EventType::tapDisabledByTimeout || type == EventType::tapDisabledByUserInput) {
        QTimer::singleShot(0, &m_context, [this] { reenableTap(); });
    } else if (type == EventType::leftMouseDown) {
        const Point location = event.locationTopLeft;
        QTimer::singleShot(0, &m_context, [this, location] { handleClick(location); });
    }
}

void ClickDetector::reenableTap()
{
    if (!m_eventTap) {
        return;
    }
    m_eventTap->setEnabled(true);
    console::writeLine(QStringLiteral("[ClickDetector] tap was disabled — re-enabled"));
}

void ClickDetector::handleClick(Point locationTopLeft)
{
    if (!m_onTargetClicked) {
        return;
    }
    const MonotonicTime now = m_clock.now();
    if (m_lastSuccessfulHitTimestamp
        && now - *m_lastSuccessfulHitTimestamp < secondsToNanoseconds(postHitGraceIntervalInSeconds)) {
        return;
    }
    const Point p = RazovaActionDriver::driverScreenPoint(m_displays, locationTopLeft);
    const bool rectHit = m_armedTargetRectInGlobalScreenCoordinates
        && m_armedTargetRectInGlobalScreenCoordinates
               ->insetBy(-rectInflationInScreenPoints, -rectInflationInScreenPoints)
               .contains(p);
    const Point target = m_armedTargetPointInGlobalScreenCoordinates.value_or(p);
    const double dist = std::hypot(p.x - target.x, p.y - target.y);
    const bool pointHit = !m_armedTargetRectInGlobalScreenCoordinates && dist <= pointOnlyHitToleranceInScreenPoints;
    console::writeLine(QStringLiteral("[ClickDetector] click at ") + describePoint(p)
                       + QStringLiteral(" — rectHit=%1 pointHit=%2 dist=%3pt")
                             .arg(flag(rectHit), flag(pointHit))
                             .arg(numeric::clampedInteger<qint64>(dist)));
    if (!rectHit && !pointHit) {
        return;
    }
    m_armedTargetPointInGlobalScreenCoordinates.reset();
    m_armedTargetRectInGlobalScreenCoordinates.reset();
    const OnTargetClicked onTargetClicked = std::exchange(m_onTargetClicked, nullptr);
    m_lastSuccessfulHitTimestamp = now;
    onTargetClicked();
}

}  // namespace diruzu
