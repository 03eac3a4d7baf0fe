#pragma once

// The element resolver turns a step's label, mark or point into the point on
// screen where the step acts. Its answer is a `Resolution`: where to act, on
// which display, what was matched and by which source. Every point and
// rectangle of a resolution is in global AppKit points (origin at the
// primary display's bottom-left corner, y up); Gemini's point comes in
// screenshot pixels (origin at the image's top-left corner, y down) of the
// capture the live model saw.
//
// `resolve` checks Gemini's point against what lies under it, then asks its
// tiers in order (the local perception cache when asked to prefer it, the
// accessibility tree, the browser page's DOM, the local perception cache,
// the native detector) and accepts an answer only when it agrees with the
// point or carries the label exactly; last comes Gemini's raw point, or a
// refusal explained in `lastResolutionFailureExplanation`.
//
// Main thread only. The application makes one, beside the perception
// services it reads, from the injected desktop and clock; its explanation
// fields hold the outcome of the last call that set them.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "grounding/JevTargetArbitration.h"
#include "grounding/ScreenPointInspector.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/BrowserCoordinateResolver.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "platform/AccessibilityService.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace diruzu {

class JevVoiceAssist;
class NativeElementDetector;
class NoAXTreeFlags;

class ElementResolver {
public:
    enum class ResolutionSource {
        accessibilityTree,
        browserDOMCoordinates,
        nativeDetectorCache,
        localPerceptionCache,
        llmRawCoordinates,
    };
    // The case name ("accessibilityTree"), as console lines write a source.
    static QString caseName(ResolutionSource source);

    struct Resolution {
        Point globalScreenPoint;
        // The display the point belongs to.
        Rect displayFrame;
        QString label;
        ResolutionSource source = ResolutionSource::accessibilityTree;
        std::optional<Rect> globalScreenRect;
        std::optional<QString> matchedTitle;
        std::optional<QString> matchedRole;
        std::optional<AXElement> accessibilityElement;
        std::optional<QString> jevVerdictSummary;
        std::optional<QString> labelMatchText;

        friend bool operator==(const Resolution&, const Resolution&) = default;
    };

    struct Environment {
        // The tree resolver's desktop, clock, flags and registry; the
        // resolver's own accessibility search is made from it. Its clock is
        // the one every age, deadline and pause runs on.
        AccessibilityTreeResolver::Environment accessibility;
        // The targets of the last full screenshot; may be null (no local
        // perception tiers, no inspector fallback).
        const LocalPerceptionTargetCache* localPerceptionCache = nullptr;
        // The judge between close candidates; null: no arbitration (the
        // tiered resolution decides alone).
        JevVoiceAssist* jevVoiceAssist = nullptr;
        // The on-device detector; may be null (no detector tier).
        NativeElementDetector* nativeDetector = nullptr;
        // The page of a Chromium browser over DevTools; may be null (no DOM
        // tier).
        BrowserCoordinateResolver* browserCoordinateResolver = nullptr;
    };

    // A match whose distance to Gemini's point is at most this share of the
    // display's smaller side is near.
    static constexpr double nearToleranceShare = 0.15;
    // A match's frame grown by this much that holds Gemini's point is near
    // at any distance.
    static constexpr double nearFrameMargin = 8;
    // Two frames that hold one another within this margin are one element.
    static constexpr double sameElementMargin = 2;
    // A screenshot older than this (seconds) may no longer show the screen.
    static constexpr double screenshotAgeWarningSeconds = 1.0;
    static constexpr int exactLocalTargetLimit = 160;
    static constexpr int explanationTextLimit = 3;
    // Accessibility candidates offered to JEV at most (the element under
    // Gemini's point may come on top).
    static constexpr int arbitrationCandidateLimit = 7;
    // Candidates whose scores lie within this of the best are close.
    static constexpr int arbitrationScoreMargin = 5;

    explicit ElementResolver(Environment environment);
    ~ElementResolver();
    ElementResolver(const ElementResolver&) = delete;
    ElementResolver& operator=(const ElementResolver&) = delete;

    // ---- Fields others read (and the runner resets) ----
    // Why the last `resolve` found nothing, for the live model.
    std::optional<QString> lastResolutionFailureExplanation;
    // Set when JEV judged that none of the candidates fits the step.
    std::optional<QString> lastJevNoneFitsExplanation;
    AccessibilityTreeResolver::SearchDiagnostics lastAccessibilitySearchDiagnostics;
    // Texts refused for not accounting for the label without a point, each
    // once, in the order refused.
    QStringList matchedTextsNotAccepted;

    AccessibilityTreeResolver& axResolver() { return *m_axResolver; }
    const ScreenPointInspector& inspector() const { return m_inspector; }

    // ---- Points and displays ----
    // A screenshot pixel as a global point, clamped to the image first.
    static Point globalPoint(const CompanionScreenCapture& capture, Point screenshotPixel);
    std::optional<Rect> displayFrameContaining(Point pointBottomLeft) const;
    // Gemini's point alone ("the area to scroll", "the drop point", the last
    // resort of `resolve`).
    Resolution rawLLMResolution(const QString& label, const CompanionScreenCapture& capture,
                                Point screenshotPixel) const;
    // Applications driven by what is seen only (their trees are of no use).
    static bool isVisionOnlyApp(const std::optional<QString>& applicationName);
    // True without a point or a capture; otherwise whether the match lies
    // near Gemini's point (printing how far it is when not).
    static bool isNearGeminiPoint(const Resolution& resolution, std::optional<Point> geminiPoint,
                                  const std::optional<CompanionScreenCapture>& capture);

    // Whether the application was found without an accessibility tree
    // lately (false when no flags were given).
    bool isFlaggedAsHavingNoAXTree(const std::optional<QString>& appName) const;
    // What lies under a global point: the accessibility inspection, else the
    // local perception fallback.
    std::optional<ScreenPointInspector::Inspection> inspectUnder(Point pointBottomLeft) const;

    // ---- Tiered resolution ----
    Task<std::optional<Resolution>> resolve(QString label, std::optional<Point> geminiPoint,
                                            std::optional<CompanionScreenCapture> capture,
                                            std::optional<QString> appName, std::optional<Point> previousStepPoint,
                                            bool preferLocalPerception, bool expectsTextInput,
                                            bool jevRejectedEveryMatch);
    bool shouldTrustMatch(const Resolution& resolution, const QString& label, std::optional<Point> geminiPoint,
                          const std::optional<CompanionScreenCapture>& capture,
                          const std::optional<ScreenPointInspector::Inspection>& inspection);

    // ---- Arbitration with JEV ----
    // Asks JEV which of the close candidates for the label the step means:
    // the best accessibility matches and, when none of them covers it, the
    // element under Gemini's point. Answers JEV's pick; nothing otherwise,
    // after setting `lastJevNoneFitsExplanation` when JEV judged that none
    // fits (the runner then resolves with `jevRejectedEveryMatch`).
    Task<std::optional<Resolution>> resolveWithArbitration(QString label, JevTargetArbitration::StepContext stepContext,
                                                           std::optional<Point> geminiPoint,
                                                           std::optional<CompanionScreenCapture> capture,
                                                           std::optional<QString> appName, bool expectsTextInput);

    // ---- Accessibility tier ----
    Task<std::optional<Resolution>> resolveViaAccessibility(QString label, std::optional<QString> appName,
                                                            std::optional<Point> nearPoint, bool expectsTextInput);
    // Searches until a match fits the label or the deadline passes (tested
    // before each attempt), pausing `intervalSeconds` between attempts.
    Task<std::optional<Resolution>> pollAccessibilityTree(QString label, std::optional<QString> appName,
                                                          double timeoutSeconds, double intervalSeconds);
    bool shouldTrustMatchWithoutPoint(const Resolution& resolution, const QString& label);
    QString failureExplanation(const QString& label) const;

    // ---- Local perception and detector tiers ----
    std::optional<Resolution> resolveFromLocalPerception(const QString& label, std::optional<Point> geminiPoint,
                                                         std::optional<Point> previousStepPoint) const;
    std::optional<Resolution> resolveExactLocalTarget(const std::optional<QString>& targetID,
                                                      std::optional<int> targetMark,
                                                      const QString& fallbackLabel) const;
    // The same choice among `targets`: by the trimmed id when one is given
    // (the mark is then not tried), else by the mark.
    static std::optional<Resolution>
    exactLocalTarget(const std::vector<LocalPerceptionTargetCache::SnapshotTarget>& targets,
                     const std::optional<QString>& targetID, std::optional<int> targetMark,
                     const QString& fallbackLabel);
    Task<std::optional<Resolution>> refineWithNativeDetector(QString label, std::optional<Point> geminiPoint,
                                                             CompanionScreenCapture capture);

private:
    // The explanation when a matching element is disabled.
    static QString disabledMatchExplanation(const QString& title);
    // An accessibility element as the resolution of `label`: its centre, on
    // its display (its own frame when it lies on none).
    Resolution accessibilityResolution(const AccessibilityTreeResolver::ResolvedElement& element,
                                       const QString& label) const;
    Clock& clock() const { return *m_environment.accessibility.driver.clock; }
    Displays& displays() const { return m_environment.accessibility.driver.displays(); }
    bool isLocalPerceptionFresh() const;
    Resolution domResolution(const BrowserCoordinateResolver::DOMTarget& target) const;

    Environment m_environment;
    std::unique_ptr<AccessibilityTreeResolver> m_axResolver;
    ScreenPointInspector m_inspector;
};

}  // namespace diruzu
