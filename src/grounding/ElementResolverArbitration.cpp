// The element resolver's arbitration: before the tiers decide alone, JEV
// judges between candidates whose scores (or whose places relative to
// Gemini's point) leave the rules no clear winner.

#include "grounding/ElementResolver.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "grounding/JevText.h"
#include "grounding/JevVoiceAssist.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

using text::quoted;

using JevTargetArbitration::Candidate;
using JevTargetArbitration::Placement;
using JevTargetArbitration::RelationToGeminiPoint;

// A candidate as JEV sees it, and what the resolver answers when JEV picks it.
struct Contender {
    Candidate candidate;
    ElementResolver::Resolution resolution;
};

RelationToGeminiPoint relationToPoint(const Rect& frame, Point center, std::optional<Point> point, double tolerance)
{
    if (!point) {
        return RelationToGeminiPoint::noPointGiven;
    }
    if (frame.insetBy(-ElementResolver::nearFrameMargin, -ElementResolver::nearFrameMargin).contains(*point)) {
        return RelationToGeminiPoint::underThePoint;
    }
    const double distance = std::hypot(center.x - point->x, center.y - point->y);
    return distance > tolerance ? RelationToGeminiPoint::awayFromThePoint : RelationToGeminiPoint::nearThePoint;
}

}  // namespace

Task<std::optional<ElementResolver::Resolution>>
ElementResolver::resolveWithArbitration(QString label, JevTargetArbitration::StepContext stepContext,
                                        std::optional<Point> geminiPoint, std::optional<CompanionScreenCapture> capture,
                                        std::optional<QString> appName, bool expectsTextInput)
{
    lastJevNoneFitsExplanation.reset();
    JevVoiceAssist* assist = m_environment.jevVoiceAssist;
    if (!assist || isVisionOnlyApp(appName) || isFlaggedAsHavingNoAXTree(appName)) {
        co_return std::nullopt;
    }

    std::optional<Point> g;
    std::optional<ScreenPointInspector::Inspection> inspection;
    if (geminiPoint && capture) {
        g = globalPoint(*capture, *geminiPoint);
        inspection = inspectUnder(*g);
    }

    const QSet<QString> preferredRoles = expectsTextInput ? GroundingRules::textInputRoles() : QSet<QString>();
    const auto found = m_axResolver->arbitrationCandidates(label, appName, preferredRoles, arbitrationCandidateLimit);

    const double tolerance =
        capture ? nearToleranceShare * std::min(capture->displayFrame.width(), capture->displayFrame.height()) : 0.0;
    const bool anyInsideWebArea =
        std::any_of(found.begin(), found.end(), [](const auto& entry) { return entry.element.isInsideWebArea; });
    const Placement defaultPlacement = anyInsideWebArea ? Placement::browserChromeOutsideWebPage : Placement::appWindow;

    std::vector<Contender> contenders;
    std::vector<int> scores;
    std::vector<Point> centers;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const AccessibilityTreeResolver::ResolvedElement& e = found[i].element;
        const Point c = e.screenFrame.center();
        const std::optional<Rect> display = displayFrameContaining(c);

        Contender contender;
        Candidate& candidate = contender.candidate;
        candidate.id = QStringLiteral("c") + QString::number(i + 1);
        candidate.accessibilityRole = e.role;
        candidate.label = e.title;
        candidate.placeholder = e.placeholder;
        // Only a text input's own value goes out: a password field's never.
        candidate.currentValue = GroundingRules::textInputRoles().contains(e.role) ? e.currentValue : QString();
        if (e.role == QLatin1String("AXMenuBarItem")) {
            candidate.placement = Placement::menuBar;
        } else {
            candidate.placement = e.isInsideWebArea ? Placement::insideWebPage : defaultPlacement;
        }
        candidate.regionName = display ? screenRegionName(c, *display) : QString();
        candidate.relationToGeminiPoint = relationToPoint(e.screenFrame, c, g, tolerance);
        candidate.hasKeyboardFocus = found[i].isFocused;
        candidate.labelMatchScore = found[i].score;

        contender.resolution = accessibilityResolution(e, label);
        contenders.push_back(std::move(contender));
        scores.push_back(found[i].score);
        centers.push_back(c);
    }

    // The element under the point, unless an accessibility candidate is it.
    if (g && inspection) {
        const std::optional<Rect>& frame = inspection->frame;
        const bool covered =
            frame && std::any_of(found.begin(), found.end(), [&](const auto& entry) {
                return entry.element.screenFrame.insetBy(-sameElementMargin, -sameElementMargin).contains(*frame);
            });
        if (!covered) {
            const Point q = frame ? frame->center() : *g;
            const std::optional<Rect> display = displayFrameContaining(q);

            Contender contender;
            Candidate& candidate = contender.candidate;
            candidate.id = QStringLiteral("p1");
            candidate.accessibilityRole = inspection->role.value_or(QString());
            candidate.label = inspection->label;
            candidate.placement = Placement::notKnown;
            candidate.regionName = display ? screenRegionName(q, *display) : QString();
            candidate.relationToGeminiPoint = RelationToGeminiPoint::underThePoint;

            Resolution& resolution = contender.resolution;
            resolution.globalScreenPoint = q;
            resolution.displayFrame = display.value_or(capture->displayFrame);
            resolution.label = label;
            resolution.source =
                inspection->element ? ResolutionSource::accessibilityTree : ResolutionSource::localPerceptionCache;
            resolution.globalScreenRect = frame;
            resolution.matchedTitle = inspection->label;
            resolution.matchedRole = inspection->role;
            resolution.accessibilityElement = inspection->element;
            contenders.push_back(std::move(contender));
        }
    }

    std::vector<Candidate> candidates;
    candidates.reserve(contenders.size());
    for (const Contender& contender : contenders) {
        candidates.push_back(contender.candidate);
    }
    if (!JevTargetArbitration::shouldArbitrate(candidates, arbitrationScoreMargin)) {
        co_return std::nullopt;
    }
    console::writeLine(QStringLiteral("[ElementResolver] asking JEV to choose among ")
                       % QString::number(candidates.size()) % QStringLiteral(" candidates for ") % quoted(label));

    std::optional<QString> rulesPick;
    if (const auto index = GroundingRules::bestScoredIndex(scores, centers, g)) {
        rulesPick = QStringLiteral("c") + QString::number(*index + 1);
    }

    const auto verdict = co_await assist->arbitrateTarget(std::move(stepContext), candidates, rulesPick);
    if (!verdict) {
        co_return std::nullopt;
    }
    using Kind = JevTargetArbitration::Verdict::Outcome::Kind;
    switch (verdict->outcome.kind) {
    case Kind::undecided: co_return std::nullopt;
    case Kind::noneFits: {
        QStringList named;
        for (std::size_t i = 0; i < std::min<std::size_t>(candidates.size(), 3); ++i) {
            named.append(quoted(candidates[i].label));
        }
        lastJevNoneFitsExplanation =
            QStringLiteral("Diruzu's quick check judged that none of the on-screen matches for ") % quoted(label)
            % QStringLiteral(" (") % named.join(QStringLiteral(", ")) % QStringLiteral(") is what this step means");
        console::writeLine(QStringLiteral("[ElementResolver] JEV: none of the candidates fits ") % quoted(label)
                           % QStringLiteral(" \u2014 the rules decide, and Gemini is told"));
        co_return std::nullopt;
    }
    case Kind::pick: break;
    }
    const auto picked = std::find_if(contenders.begin(), contenders.end(), [&](const Contender& contender) {
        return contender.candidate.id == verdict->outcome.candidateID;
    });
    if (picked == contenders.end()) {
        co_return std::nullopt;
    }
    Resolution resolution = picked->resolution;
    resolution.jevVerdictSummary = verdict->summary();
    console::writeLine(QStringLiteral("[ElementResolver] \u2713 JEV chose ")
                       % quoted(resolution.matchedTitle.value_or(label)) % QStringLiteral(" [")
                       % resolution.matchedRole.value_or(QStringLiteral("?")) % QStringLiteral("] for ")
                       % quoted(label));
    co_return resolution;
}

}  // namespace diruzu
