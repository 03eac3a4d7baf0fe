#include "grounding/ElementResolver.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Numeric.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "perception/NoAXTreeFlags.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

using text::quoted;

// A distance as the console shows it: whole points, cut toward zero.
QString wholePoints(double value)
{
    return QString::number(numeric::clampedInteger<std::int64_t>(value));
}

// One of the two frames, grown by `margin` on every side, holds the other.
bool holdOneAnother(const Rect& first, const Rect& second, double margin)
{
    return first.insetBy(-margin, -margin).contains(second) || second.insetBy(-margin, -margin).contains(first);
}

}  // namespace

QString ElementResolver::caseName(ResolutionSource source)
{
    switch (source) {
    case ResolutionSource::accessibilityTree: return QStringLiteral("accessibilityTree");
    case ResolutionSource::browserDOMCoordinates: return QStringLiteral("browserDOMCoordinates");
    case ResolutionSource::nativeDetectorCache: return QStringLiteral("nativeDetectorCache");
    case ResolutionSource::localPerceptionCache: return QStringLiteral("localPerceptionCache");
    case ResolutionSource::llmRawCoordinates: return QStringLiteral("llmRawCoordinates");
    }
    return {};
}

ElementResolver::ElementResolver(Environment environment)
    : m_environment(std::move(environment)),
      m_axResolver(std::make_unique<AccessibilityTreeResolver>(m_environment.accessibility)),
      m_inspector(ScreenPointInspector::Environment{m_environment.accessibility.driver.desktop.accessibility,
                                                    m_environment.accessibility.driver.desktop.displays,
                                                    m_environment.localPerceptionCache})
{
}

ElementResolver::~ElementResolver() = default;

// ---------------------------------------------------------------------------
// Points and displays

Point ElementResolver::globalPoint(const CompanionScreenCapture& capture, Point screenshotPixel)
{
    const double width = static_cast<double>(capture.screenshotWidthInPixels);
    const double height = static_cast<double>(capture.screenshotHeightInPixels);
    const double widthInPoints = static_cast<double>(capture.displayWidthInPoints);
    const double heightInPoints = static_cast<double>(capture.displayHeightInPoints);
    const double x = std::min(std::max(screenshotPixel.x, 0.0), width);
    const double y = std::min(std::max(screenshotPixel.y, 0.0), height);
    // A capture of no pixels still gives a point on its display, never an
    // infinite one.
    const double xScale = widthInPoints / std::max(width, 1.0);
    const double yScale = heightInPoints / std::max(height, 1.0);
    const Rect& frame = capture.displayFrame;
    return {frame.minX() + x * xScale, frame.minY() + heightInPoints - y * yScale};
}

std::optional<Rect> ElementResolver::displayFrameContaining(Point pointBottomLeft) const
{
    for (const ScreenInfo& screen : displays().screens()) {
        if (screen.frameBottomLeft.contains(pointBottomLeft)) {
            return screen.frameBottomLeft;
        }
    }
    return std::nullopt;
}

ElementResolver::Resolution ElementResolver::rawLLMResolution(const QString& label,
                                                              const CompanionScreenCapture& capture,
                                                              Point screenshotPixel) const
{
    const Point point = globalPoint(capture, screenshotPixel);
    console::writeLine(QStringLiteral("[ElementResolver] ⚠ using raw LLM coords for ") % quoted(label)
                       % QStringLiteral(" → screenshotPixel=") % describePoint(screenshotPixel)
                       % QStringLiteral(", capture=") % QString::number(capture.screenshotWidthInPixels) % u'x'
                       % QString::number(capture.screenshotHeightInPixels) % QStringLiteral(", displayFrame=")
                       % describeRect(capture.displayFrame) % QStringLiteral(", screen=") % describePoint(point));
    Resolution resolution;
    resolution.globalScreenPoint = point;
    resolution.displayFrame = capture.displayFrame;
    resolution.label = label;
    resolution.source = ResolutionSource::llmRawCoordinates;
    return resolution;
}

bool ElementResolver::isVisionOnlyApp(const std::optional<QString>& applicationName)
{
    return applicationName && text::lowercased(*applicationName).contains(QStringLiteral("blender"));
}

bool ElementResolver::isNearGeminiPoint(const Resolution& resolution, std::optional<Point> geminiPoint,
                                        const std::optional<CompanionScreenCapture>& capture)
{
    if (!geminiPoint || !capture) {
        return true;
    }
    const Point g = globalPoint(*capture, *geminiPoint);
    if (resolution.globalScreenRect
        && resolution.globalScreenRect->insetBy(-nearFrameMargin, -nearFrameMargin).contains(g)) {
        return true;
    }
    const double distance = std::hypot(resolution.globalScreenPoint.x - g.x, resolution.globalScreenPoint.y - g.y);
    const Rect& display = capture->displayFrame;
    const double tolerance = nearToleranceShare * std::min(display.width(), display.height());
    if (distance <= tolerance) {
        return true;
    }
    console::writeLine(QStringLiteral("[ElementResolver] ") % caseName(resolution.source) % QStringLiteral(" match ")
                       % quoted(resolution.matchedTitle.value_or(resolution.label)) % QStringLiteral(" is ")
                       % wholePoints(distance) % QStringLiteral("pt from Gemini's point (tolerance ")
                       % wholePoints(tolerance) % QStringLiteral("pt)"));
    return false;
}

bool ElementResolver::isFlaggedAsHavingNoAXTree(const std::optional<QString>& appName) const
{
    NoAXTreeFlags* flags = m_environment.accessibility.noAXTreeFlags;
    return flags && flags->isFlaggedAsHavingNoAXTree(appName);
}

std::optional<ScreenPointInspector::Inspection> ElementResolver::inspectUnder(Point pointBottomLeft) const
{
    if (auto inspection = m_inspector.inspect(pointBottomLeft)) {
        return inspection;
    }
    return m_inspector.inspectLocalPerception(pointBottomLeft);
}

// ---------------------------------------------------------------------------
// Tiered resolution

Task<std::optional<ElementResolver::Resolution>>
ElementResolver::resolve(QString label, std::optional<Point> geminiPoint, std::optional<CompanionScreenCapture> capture,
                         std::optional<QString> appName, std::optional<Point> previousStepPoint,
                         bool preferLocalPerception, bool expectsTextInput, bool jevRejectedEveryMatch)
{
    lastResolutionFailureExplanation.reset();
    matchedTextsNotAccepted.clear();
    lastAccessibilitySearchDiagnostics = {};

    if (capture) {
        const double ageSeconds = static_cast<double>(capture->captureTimestamp.msecsTo(clock().wallNow())) / 1000.0;
        if (ageSeconds > screenshotAgeWarningSeconds) {
            console::writeLine(QStringLiteral("[ElementResolver] ⚠ screenshot is ") % text::formatFixed(ageSeconds, 2)
                               % QStringLiteral("s old — coords may have drifted for ") % quoted(label));
        }
    }

    const bool visionOnly = isVisionOnlyApp(appName);
    if (visionOnly) {
        console::writeLine(QStringLiteral("[ElementResolver] ⏭ vision-only app ")
                           % quoted(appName.value_or(QStringLiteral("?"))) % QStringLiteral(" — skipping AX/CDP for ")
                           % quoted(label));
    }

    // Checking Gemini's point against what lies under it.
    std::optional<Point> g;
    std::optional<ScreenPointInspector::Inspection> inspection;
    if (geminiPoint && capture) {
        g = globalPoint(*capture, *geminiPoint);
        inspection = inspectUnder(*g);
        const QString roleUnder = inspection ? inspection->role.value_or(QString()) : QString();
        const bool cannotTakeText = GroundingRules::nonTextControlRoles().contains(roleUnder);

        if (jevRejectedEveryMatch && (!expectsTextInput || !cannotTakeText)) {
            QString line = QStringLiteral("[ElementResolver] JEV rejected every match for ") % quoted(label)
                % QStringLiteral(" — using Gemini's point");
            if (inspection) {
                line += QStringLiteral(" (on ") % quoted(inspection->label) % u')';
            }
            console::writeLine(line);
            Resolution resolution;
            resolution.globalScreenPoint = *g;
            resolution.displayFrame = capture->displayFrame;
            resolution.label = label;
            resolution.source = ResolutionSource::llmRawCoordinates;
            if (inspection) {
                resolution.globalScreenRect = inspection->frame;
                resolution.matchedTitle = inspection->label;
                resolution.matchedRole = inspection->role;
                resolution.accessibilityElement = inspection->element;
            }
            co_return resolution;
        }

        if (inspection) {
            const QString describedUnder = quoted(inspection->label) % QStringLiteral(" (");
            if (expectsTextInput && cannotTakeText) {
                console::writeLine(QStringLiteral("[ElementResolver] Gemini's point for ") % quoted(label)
                                   % QStringLiteral(" is on ") % describedUnder
                                   % inspection->role.value_or(QStringLiteral("?"))
                                   % QStringLiteral("), which cannot take text — looking for the field by its label"));
            } else {
                // What stands for the point when the element under it confirms it.
                Resolution pointCandidate;
                pointCandidate.globalScreenPoint = inspection->frame ? inspection->frame->center() : *g;
                pointCandidate.displayFrame = capture->displayFrame;
                pointCandidate.label = label;
                pointCandidate.source = ResolutionSource::llmRawCoordinates;
                pointCandidate.globalScreenRect = inspection->frame;
                pointCandidate.matchedTitle = inspection->label;
                pointCandidate.matchedRole = inspection->role;
                pointCandidate.accessibilityElement = inspection->element;

                const int agreement = GroundingRules::labelAgreement(label, inspection->label);
                if (agreement == 2) {
                    console::writeLine(QStringLiteral("[ElementResolver] Gemini's point for ") % quoted(label)
                                       % QStringLiteral(" is on ") % describedUnder % inspection->source
                                       % QStringLiteral(") — the point may be off; label matches will be trusted"));
                } else if (agreement == 0) {
                    console::writeLine(QStringLiteral("[ElementResolver] ✓ point verified: ") % describedUnder
                                       % inspection->source % QStringLiteral(") is under Gemini's point for ")
                                       % quoted(label));
                    co_return pointCandidate;
                } else {
                    bool pointAccepted = visionOnly || isFlaggedAsHavingNoAXTree(appName);
                    if (!pointAccepted) {
                        const auto match = co_await resolveViaAccessibility(label, appName, g, expectsTextInput);
                        if (!match) {
                            pointAccepted = true;
                        } else if (match->globalScreenRect && inspection->frame
                                   && holdOneAnother(*match->globalScreenRect, *inspection->frame, sameElementMargin)) {
                            // The match is the element under the point.
                            pointAccepted = true;
                        } else if (!isNearGeminiPoint(*match, geminiPoint, capture)) {
                            pointAccepted = true;
                        } else {
                            const QString wanted = GroundingRules::searchableLabel(label);
                            const QString carried = GroundingRules::searchableLabel(
                                match->labelMatchText.value_or(match->matchedTitle.value_or(QString())));
                            if (!wanted.isEmpty() && wanted == carried) {
                                console::writeLine(QStringLiteral("[ElementResolver] ✓ ")
                                                   % quoted(match->matchedTitle.value_or(label))
                                                   % QStringLiteral(" near Gemini's point carries the label exactly"
                                                                    " — using it instead of ")
                                                   % quoted(inspection->label) % QStringLiteral(" under the point"));
                                co_return match;
                            }
                            pointAccepted = true;
                        }
                    }
                    if (pointAccepted) {
                        console::writeLine(QStringLiteral("[ElementResolver] ✓ point accepted: ") % describedUnder
                                           % inspection->source % QStringLiteral(") shares part of ") % quoted(label)
                                           % QStringLiteral(" and nothing nearby carries it exactly"));
                        co_return pointCandidate;
                    }
                }
            }
        }
    }

    const auto trusted = [&](const Resolution& candidate) {
        return shouldTrustMatch(candidate, label, geminiPoint, capture, inspection);
    };

    if (preferLocalPerception) {
        if (auto preferred = resolveFromLocalPerception(label, geminiPoint, previousStepPoint);
            preferred && isNearGeminiPoint(*preferred, geminiPoint, capture)) {
            co_return preferred;
        }
    }

    if (visionOnly) {
        // Asked again even when it was preferred above: the label check
        // differs from the near test.
        if (auto local = resolveFromLocalPerception(label, geminiPoint, previousStepPoint); local && trusted(*local)) {
            co_return local;
        }
    } else {
        if (!isFlaggedAsHavingNoAXTree(appName)) {
            if (auto match = co_await resolveViaAccessibility(label, appName, g, expectsTextInput);
                match && trusted(*match)) {
                co_return match;
            }
        }
        if (BrowserCoordinateResolver* browser = m_environment.browserCoordinateResolver) {
            if (const auto dom = co_await browser->resolveDOMTarget(label, appName)) {
                if (Resolution fromDom = domResolution(*dom); trusted(fromDom)) {
                    co_return fromDom;
                }
            }
        }
        if (auto local = resolveFromLocalPerception(label, geminiPoint, previousStepPoint); local && trusted(*local)) {
            co_return local;
        }
    }

    if (!capture) {
        console::writeLine(
            QStringLiteral("[ElementResolver] ✗ no AX/local match and no screenshot capture — giving up on ")
            % quoted(label));
        co_return std::nullopt;
    }

    if (auto detected = co_await refineWithNativeDetector(label, geminiPoint, *capture);
        detected && trusted(*detected)) {
        co_return detected;
    }

    if (!geminiPoint) {
        const QString explanation = failureExplanation(label);
        lastResolutionFailureExplanation = explanation;
        console::writeLine(QStringLiteral("[ElementResolver] ✗ could not resolve ") % quoted(label)
                           % QStringLiteral(" — ") % explanation);
        co_return std::nullopt;
    }
    if (!inspection) {
        co_return rawLLMResolution(label, *capture, *geminiPoint);
    }
    if (const auto& disabled = lastAccessibilitySearchDiagnostics.disabledMatchTitle) {
        lastResolutionFailureExplanation = disabledMatchExplanation(*disabled);
    } else {
        lastResolutionFailureExplanation = QStringLiteral("Gemini's point is on ") % quoted(inspection->label)
            % QStringLiteral(", not on ") % quoted(label) % QStringLiteral(", and no exact ") % quoted(label)
            % QStringLiteral(" was found elsewhere");
    }
    console::writeLine(QStringLiteral("[ElementResolver] ✗ refusing Gemini's point for ") % quoted(label)
                       % QStringLiteral(": it is on ") % quoted(inspection->label)
                       % QStringLiteral(" and no exact label match exists"));
    co_return std::nullopt;
}

bool ElementResolver::shouldTrustMatch(const Resolution& resolution, const QString& label,
                                       std::optional<Point> geminiPoint,
                                       const std::optional<CompanionScreenCapture>& capture,
                                       const std::optional<ScreenPointInspector::Inspection>& inspection)
{
    if (!geminiPoint || !capture) {
        return shouldTrustMatchWithoutPoint(resolution, label);
    }
    if (isNearGeminiPoint(resolution, geminiPoint, capture)) {
        return true;
    }
    const QString source = caseName(resolution.source);
    const auto& title = resolution.matchedTitle;
    if (title && GroundingRules::isLabelOrWordPrefix(label, *title)) {
        if (inspection) {
            console::writeLine(QStringLiteral("[ElementResolver] ✓ trusting exact ") % source
                               % QStringLiteral(" match ") % quoted(*title)
                               % QStringLiteral(" over Gemini's point, which is on ") % quoted(inspection->label));
        } else {
            console::writeLine(QStringLiteral("[ElementResolver] ✓ trusting exact ") % source
                               % QStringLiteral(" match ") % quoted(*title)
                               % QStringLiteral(" over Gemini's point (nothing known under the point)"));
        }
        return true;
    }
    console::writeLine(QStringLiteral("[ElementResolver] ✗ not trusting loose ") % source % QStringLiteral(" match ")
                       % quoted(title.value_or(resolution.label))
                       % QStringLiteral(" far from Gemini's point — trying the next tier"));
    return false;
}

ElementResolver::Resolution ElementResolver::domResolution(const BrowserCoordinateResolver::DOMTarget& target) const
{
    Resolution resolution;
    resolution.globalScreenPoint = target.globalAppKitPoint;
    if (auto display = displayFrameContaining(target.globalAppKitPoint)) {
        resolution.displayFrame = *display;
    } else if (auto main = displays().mainScreen()) {
        resolution.displayFrame = main->frameBottomLeft;
    }
    resolution.label = target.matchedLabel;
    resolution.source = ResolutionSource::browserDOMCoordinates;
    resolution.globalScreenRect = target.globalAppKitFrame;
    return resolution;
}

}  // namespace diruzu
