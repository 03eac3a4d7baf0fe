// The element resolver's accessibility tier (one search, polling, the trust
// test without a point and the failure explanation) and its local perception,
// exact local target and native detector tiers.

#include "core/Console.h"
#include "core/Text.h"
#include "grounding/ElementResolver.h"
#include "groundingrules/GroundingRules.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NativeElementDetector.h"

#include <QStringBuilder>

#include <QImage>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

using text::quoted;

}  // namespace

QString ElementResolver::disabledMatchExplanation(const QString& title)
{
    return quoted(title)
        % QStringLiteral(" is on screen but disabled (greyed out), so it cannot be used yet; something else has to"
                         " be done first");
}

// ---------------------------------------------------------------------------
// Accessibility tier

Task<std::optional<ElementResolver::Resolution>>
ElementResolver::resolveViaAccessibility(QString label, std::optional<QString> appName, std::optional<Point> nearPoint,
                                         bool expectsTextInput)
{
    // The search reads other applications' trees on this thread; it is
    // synchronous, so nothing can interleave with it here.
    const QSet<QString> preferredRoles = expectsTextInput ? GroundingRules::textInputRoles() : QSet<QString>();
    auto found = m_axResolver->findElement(label, appName, nearPoint, preferredRoles);
    lastAccessibilitySearchDiagnostics = std::move(found.diagnostics);
    if (!found.element) {
        co_return std::nullopt;
    }
    const AccessibilityTreeResolver::ResolvedElement& element = *found.element;
    const Point center = element.screenFrame.center();
    console::writeLine(QStringLiteral("[ElementResolver] ✓ AX matched ") % quoted(label) % QStringLiteral(" → ")
                       % quoted(element.title) % QStringLiteral(" [") % element.role % QStringLiteral("] at ")
                       % describePoint(center));
    Resolution resolution = accessibilityResolution(element, label);
    resolution.labelMatchText = element.matchedText;
    co_return resolution;
}

ElementResolver::Resolution
ElementResolver::accessibilityResolution(const AccessibilityTreeResolver::ResolvedElement& element,
                                         const QString& label) const
{
    const Point center = element.screenFrame.center();
    Resolution resolution;
    resolution.globalScreenPoint = center;
    resolution.displayFrame = displayFrameContaining(center).value_or(element.screenFrame);
    resolution.label = label;
    resolution.source = ResolutionSource::accessibilityTree;
    resolution.globalScreenRect = element.screenFrame;
    resolution.matchedTitle = element.title;
    resolution.matchedRole = element.role;
    resolution.accessibilityElement = element.element;
    return resolution;
}

Task<std::optional<ElementResolver::Resolution>> ElementResolver::pollAccessibilityTree(QString label,
                                                                                        std::optional<QString> appName,
                                                                                        double timeoutSeconds,
                                                                                        double intervalSeconds)
{
    if (isFlaggedAsHavingNoAXTree(appName)) {
        console::writeLine(QStringLiteral("[AX] skipping poll for ") % quoted(label) % QStringLiteral(" — app ")
                           % quoted(appName.value_or(QStringLiteral("?"))) % QStringLiteral(" flagged as no-AX-tree"));
        co_return std::nullopt;
    }
    const Deadline deadline(clock(), secondsToNanoseconds(timeoutSeconds));
    const Nanoseconds interval = std::max(secondsToNanoseconds(intervalSeconds), Nanoseconds::zero());
    while (!deadline.hasExpired()) {
        if (auto match = co_await resolveViaAccessibility(label, appName, std::nullopt, false);
            match && shouldTrustMatchWithoutPoint(*match, label)) {
            co_return match;
        }
        // A cancelled task still waits the whole interval: polling goes on
        // to its deadline, and must not spin while it does.
        co_await clock().pauseFor(interval);
    }
    co_return std::nullopt;
}

bool ElementResolver::shouldTrustMatchWithoutPoint(const Resolution& resolution, const QString& label)
{
    const auto& matched = resolution.labelMatchText ? resolution.labelMatchText : resolution.matchedTitle;
    if (!matched) {
        return true;
    }
    if (GroundingRules::matchedTextFitsLabel(label, *matched)) {
        return true;
    }
    if (matched->isEmpty() || matchedTextsNotAccepted.contains(*matched)) {
        return false;
    }
    matchedTextsNotAccepted.append(*matched);
    console::writeLine(QStringLiteral("[ElementResolver] ✗ ") % quoted(*matched)
                       % QStringLiteral(" does not account for ") % quoted(label)
                       % QStringLiteral(" and no point was given — not clicking it"));
    return false;
}

QString ElementResolver::failureExplanation(const QString& label) const
{
    if (const auto& disabled = lastAccessibilitySearchDiagnostics.disabledMatchTitle) {
        return disabledMatchExplanation(*disabled);
    }
    QStringList offered;
    for (const QStringList* texts :
         {&matchedTextsNotAccepted, &lastAccessibilitySearchDiagnostics.closestMatchedTexts}) {
        for (const QString& text : *texts) {
            if (!offered.contains(text)) {
                offered.append(text);
            }
        }
    }
    if (offered.isEmpty()) {
        return QStringLiteral("no element labelled ") % quoted(label)
            % QStringLiteral(" was found and no point was given");
    }
    QStringList named;
    for (const QString& text : offered.mid(0, explanationTextLimit)) {
        named.append(quoted(text));
    }
    return QStringLiteral("no element labelled ") % quoted(label)
        % QStringLiteral(" was found; the closest on screen: ") % named.join(QStringLiteral(", "))
        % QStringLiteral(". Use one of these exact labels if it is the one you mean, or give point_2d");
}

// ---------------------------------------------------------------------------
// Local perception and exact local target tiers

bool ElementResolver::isLocalPerceptionFresh() const
{
    return m_environment.localPerceptionCache
        && m_environment.localPerceptionCache->isSnapshotNewerThanLastScreenChange();
}

std::optional<ElementResolver::Resolution>
ElementResolver::resolveFromLocalPerception(const QString& label, std::optional<Point> geminiPoint,
                                            std::optional<Point> previousStepPoint) const
{
    const LocalPerceptionTargetCache* cache = m_environment.localPerceptionCache;
    if (!cache) {
        return std::nullopt;
    }
    if (!cache->isSnapshotNewerThanLastScreenChange()) {
        console::writeLine(
            QStringLiteral(
                "[ElementResolver] local perception cache predates the last window movement — skipping it for ")
            % quoted(label));
        return std::nullopt;
    }
    const Point reference = previousStepPoint.value_or(displays().pointerLocationBottomLeft());
    // Gemini's point is in pixels of the screenshot the model saw, which may
    // differ in size from the cache's image; it only weights the ranking.
    const auto target = cache->resolve(label, reference, geminiPoint);
    if (!target) {
        return std::nullopt;
    }
    console::writeLine(QStringLiteral("[ElementResolver] ✓ local perception resolved ") % quoted(label)
                       % QStringLiteral(" → ") % quoted(target->label) % QStringLiteral(" [") % target->source
                       % QStringLiteral("] at ") % describePoint(target->globalScreenPoint)
                       % QStringLiteral(", cacheAge=") % QString::number(target->cacheAgeMs) % QStringLiteral("ms"));
    Resolution resolution;
    resolution.globalScreenPoint = target->globalScreenPoint;
    resolution.displayFrame = target->displayFrame;
    resolution.label = target->label;
    resolution.source = ResolutionSource::localPerceptionCache;
    resolution.globalScreenRect = target->globalScreenRect;
    resolution.matchedTitle = target->label;
    return resolution;
}

std::optional<ElementResolver::Resolution>
ElementResolver::resolveExactLocalTarget(const std::optional<QString>& targetID, std::optional<int> targetMark,
                                         const QString& fallbackLabel) const
{
    const LocalPerceptionTargetCache* cache = m_environment.localPerceptionCache;
    if (!cache) {
        return std::nullopt;
    }
    return exactLocalTarget(cache->snapshotTargets(exactLocalTargetLimit), targetID, targetMark, fallbackLabel);
}

std::optional<ElementResolver::Resolution>
ElementResolver::exactLocalTarget(const std::vector<LocalPerceptionTargetCache::SnapshotTarget>& targets,
                                  const std::optional<QString>& targetID, std::optional<int> targetMark,
                                  const QString& fallbackLabel)
{
    const QString id = targetID ? text::trimmingWhitespaceAndNewlines(*targetID) : QString();
    const auto chosen = std::find_if(targets.begin(), targets.end(), [&](const auto& target) {
        // An id, when given, decides alone.
        return id.isEmpty() ? targetMark && target.mark == *targetMark : target.id == id;
    });
    if (chosen == targets.end()) {
        return std::nullopt;
    }
    const auto& center = chosen->globalCenter;
    const auto& box = chosen->globalBox;
    const auto& display = chosen->displayFrame;
    const QString label = chosen->label.isEmpty() ? fallbackLabel : chosen->label;
    console::writeLine(QStringLiteral("[ElementResolver] ✓ exact local target #") % QString::number(chosen->mark) % u' '
                       % quoted(label) % QStringLiteral(" [") % chosen->source % QStringLiteral("] at [")
                       % text::formatShortest(center[0]) % QStringLiteral(", ") % text::formatShortest(center[1])
                       % u']');
    Resolution resolution;
    resolution.globalScreenPoint = {center[0], center[1]};
    resolution.displayFrame =
        Rect(display[0], display[1], std::max(display[2] - display[0], 0.0), std::max(display[3] - display[1], 0.0));
    resolution.label = label;
    resolution.source = ResolutionSource::localPerceptionCache;
    resolution.globalScreenRect = Rect(box[0], box[1], std::max(box[2] - box[0], 0.0), std::max(box[3] - box[1], 0.0));
    return resolution;
}

// ---------------------------------------------------------------------------
// Native detector tier

Task<std::optional<ElementResolver::Resolution>>
ElementResolver::refineWithNativeDetector(QString label, std::optional<Point> geminiPoint,
                                          CompanionScreenCapture capture)
{
    NativeElementDetector* detector = m_environment.nativeDetector;
    if (!detector) {
        co_return std::nullopt;
    }
    const auto lookup = [&]() -> std::optional<NativeElementDetector::FoundElement> {
        if (geminiPoint) {
            if (auto near = detector->findElementNearPoint(label, *geminiPoint)) {
                return near;
            }
        }
        return detector->findElementByText(label, geminiPoint);
    };
    // The detector keeps the pixels of whatever image it analysed last,
    // usually a full-size screen for the overlay and the cache; they can be
    // read as the capture's pixels only when that image has the capture's
    // size.
    const Size captureSize{static_cast<double>(capture.screenshotWidthInPixels),
                           static_cast<double>(capture.screenshotHeightInPixels)};
    std::optional<NativeElementDetector::FoundElement> found;
    if (isLocalPerceptionFresh() && detector->cachedImageSize() == captureSize) {
        found = lookup();
    }
    if (!found) {
        const QImage image = QImage::fromData(capture.imageData);
        if (image.isNull()) {
            co_return std::nullopt;
        }
        co_await detector->detectElements(image);
        // Another detection that ended after this one left its own pixels.
        if (detector->cachedImageSize() != captureSize) {
            co_return std::nullopt;
        }
        found = lookup();
        if (!found) {
            co_return std::nullopt;
        }
    }
    const Point center = globalPoint(capture, found->center);
    const Point corner1 = globalPoint(capture, Point{found->bbox.minX(), found->bbox.minY()});
    const Point corner2 = globalPoint(capture, Point{found->bbox.maxX(), found->bbox.maxY()});
    console::writeLine(QStringLiteral("[ElementResolver] ✓ native detector refined ") % quoted(label)
                       % QStringLiteral(" → ") % quoted(found->label) % QStringLiteral(" at screenshotPixel=")
                       % describePoint(found->center) % QStringLiteral(", screen=") % describePoint(center)
                       % QStringLiteral(", cacheAge=") % QString::number(found->cacheAgeMs) % QStringLiteral("ms"));
    Resolution resolution;
    resolution.globalScreenPoint = center;
    resolution.displayFrame = capture.displayFrame;
    resolution.label = label;
    resolution.source = ResolutionSource::nativeDetectorCache;
    resolution.globalScreenRect = Rect(std::min(corner1.x, corner2.x), std::min(corner1.y, corner2.y),
                                       std::abs(corner2.x - corner1.x), std::abs(corner2.y - corner1.y));
    resolution.matchedTitle = found->label;
    co_return resolution;
}

}  // namespace diruzu
