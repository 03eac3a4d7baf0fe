#include "grounding/ScreenPointInspector.h"

#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "perception/ForegroundContentLoadWaiter.h"
#include "perception/LocalPerceptionTargetCache.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace diruzu {

namespace {

const QString kRole = QStringLiteral("AXRole");
const QString kParent = QStringLiteral("AXParent");
const QString kPosition = QStringLiteral("AXPosition");
const QString kSize = QStringLiteral("AXSize");

// The height the two vertical spaces flip about: the primary display's.
std::optional<double> primaryDisplayHeight(Displays& displays)
{
    std::vector<Rect> frames;
    for (const ScreenInfo& screen : displays.screens()) {
        frames.push_back(screen.frameBottomLeft);
    }
    std::optional<Rect> mainFrame;
    if (const auto main = displays.mainScreen()) {
        mainFrame = main->frameBottomLeft;
    }
    const auto primary = primaryScreenFrame(frames, mainFrame);
    if (!primary) {
        return std::nullopt;
    }
    return primary->height();
}

}  // namespace

Point flipScreenPointY(Point point, Displays& displays)
{
    const auto height = primaryDisplayHeight(displays);
    return height ? flipPointY(point, *height) : point;
}

const QSet<QString>& ScreenPointInspector::containerRoles()
{
    static const QSet<QString> roles = {
        QStringLiteral("AXWindow"),     QStringLiteral("AXWebArea"),    QStringLiteral("AXApplication"),
        QStringLiteral("AXScrollArea"), QStringLiteral("AXSplitGroup"), QStringLiteral("AXTabGroup"),
        QStringLiteral("AXToolbar"),    QStringLiteral("AXSheet"),      QStringLiteral("AXDrawer"),
        QStringLiteral("AXLayoutArea"), QStringLiteral("AXOutline"),    QStringLiteral("AXTable"),
        QStringLiteral("AXList"),       QStringLiteral("AXBrowser"),
    };
    return roles;
}

ScreenPointInspector::ScreenPointInspector(Environment environment) : m_environment(environment)
{
}

std::optional<ScreenPointInspector::Inspection> ScreenPointInspector::inspect(Point pointBottomLeft) const
{
    const Point pointTopLeft = flipScreenPointY(pointBottomLeft, *m_environment.displays);
    const AXElement systemWide = accessibility().systemWideElement();
    accessibility().setMessagingTimeout(systemWide, messagingTimeoutSeconds);
    // The API takes 32-bit coordinates.
    const Point asked{static_cast<float>(pointTopLeft.x), static_cast<float>(pointTopLeft.y)};
    const auto hit = accessibility().copyElementAtPosition(systemWide, asked);
    if (!hit.ok() || hit.value.isNull()) {
        return std::nullopt;
    }
    AXElement element = hit.value;
    for (int level = 0;; ++level) {
        const auto role = accessibilityStringAttribute(accessibility(), element, kRole);
        if (role && containerRoles().contains(*role)) {
            return std::nullopt;
        }
        // An ancestor lends its label only when it is the control itself
        // (the button around its text), not a mere grouping.
        const bool tryLabel = level == 0 || (role && GroundingRules::interactiveRoles().contains(*role));
        if (tryLabel) {
            if (auto found = label(element)) {
                return Inspection{*found, frame(element), accessibilitySource, role, element, level};
            }
        }
        if (level >= maximumLevelsClimbed) {
            return std::nullopt;
        }
        const auto parent = accessibilityElementAttribute(accessibility(), element, kParent);
        if (!parent || parent->isNull()) {
            return std::nullopt;
        }
        element = *parent;
    }
}

std::optional<ScreenPointInspector::Inspection>
ScreenPointInspector::inspectLocalPerception(Point pointBottomLeft) const
{
    const LocalPerceptionTargetCache* cache = m_environment.localPerceptionCache;
    if (!cache || !cache->isSnapshotNewerThanLastScreenChange()) {
        return std::nullopt;
    }
    std::optional<Inspection> best;
    double bestArea = 0;
    for (const auto& target : cache->snapshotTargets(localPerceptionTargetLimit)) {
        const auto& box = target.globalBox;
        const Rect rect(box[0], box[1], box[2] - box[0], box[3] - box[1]);
        if (!rect.contains(pointBottomLeft)) {
            continue;
        }
        const double area = std::max(rect.size.width, 0.0) * std::max(rect.size.height, 0.0);
        if (!best || area < bestArea) {
            best = Inspection{target.label, rect, localPerceptionSource, std::nullopt, std::nullopt, 0};
            bestArea = area;
        }
    }
    return best;
}

std::optional<Rect> ScreenPointInspector::frame(const AXElement& element) const
{
    const auto position = accessibility().copyAttributeValue(element, kPosition);
    const auto size = accessibility().copyAttributeValue(element, kSize);
    if (!position.ok() || !size.ok()) {
        return std::nullopt;
    }
    const auto origin = position.value.point();
    const auto extent = size.value.size();
    if (!origin || !extent) {
        return std::nullopt;
    }
    const auto height = primaryDisplayHeight(*m_environment.displays);
    if (!height) {
        return std::nullopt;
    }
    return flipRectY(Rect(*origin, *extent), *height);
}

std::optional<QString> ScreenPointInspector::label(const AXElement& element) const
{
    static const QStringList attributes = {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                           QStringLiteral("AXValue"), QStringLiteral("AXPlaceholderValue")};
    QStringList kept;
    for (const QString& attribute : attributes) {
        const auto read = accessibilityStringAttribute(accessibility(), element, attribute);
        if (!read) {
            continue;
        }
        const QString trimmed = text::trimmingWhitespaceAndNewlines(*read);
        if (trimmed.isEmpty() || text::graphemeCount(trimmed) > maximumLabelLength || kept.contains(trimmed)) {
            continue;
        }
        kept.append(trimmed);
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept.join(QStringLiteral(" · "));
}

}  // namespace diruzu
