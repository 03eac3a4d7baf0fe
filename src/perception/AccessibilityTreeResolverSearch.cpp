// Search: the element of the target application that a step's label names,
// its diagnostics when there is none, and the candidates put to arbitration.

#include "perception/AccessibilityTreeResolver.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "groundingrules/TreeResolverVocabulary.h"

#include <algorithm>

namespace diruzu {

namespace {

constexpr double kSearchMessagingTimeoutSeconds = 0.2;
constexpr Nanoseconds kSearchWalkBudget = std::chrono::milliseconds(400);
constexpr int kSearchMaximumDepth = 12;
constexpr int kWebAreaSearchResultsLimit = 30;
constexpr int kContainsMatchScore = 130;
constexpr int kNearScoreMargin = 5;
constexpr double kLargestCandidateExtentInPoints = 800;
constexpr qsizetype kClosestMatchedTextCount = 3;

const QString kContainsMarker = QStringLiteral("(contains \"");

// The text between `(contains "` and the label's last double quote; empty
// when the label has no such form.
QString containsText(const QString& label)
{
    const qsizetype marker = label.indexOf(kContainsMarker);
    const qsizetype lastQuote = label.lastIndexOf(u'"');
    if (marker < 0 || lastQuote < 0) {
        return {};
    }
    const qsizetype start = marker + kContainsMarker.size();
    if (lastQuote < start) {
        return {};
    }
    return label.mid(start, lastQuote - start);
}

using text::quoted;

// Highest score first; equal scores keep the search order.
std::vector<AccessibilityTreeResolver::ScoredCandidate>
sortedByScore(std::vector<AccessibilityTreeResolver::ScoredCandidate> candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    return candidates;
}

QStringList closestMatchedTexts(const std::vector<AccessibilityTreeResolver::ScoredCandidate>& candidates)
{
    QStringList texts;
    for (const auto& candidate : sortedByScore(candidates)) {
        const QString& text =
            candidate.element.matchedText.isEmpty() ? candidate.element.title : candidate.element.matchedText;
        if (text.isEmpty() || texts.contains(text)) {
            continue;
        }
        texts.append(text);
        if (texts.size() == kClosestMatchedTextCount) {
            break;
        }
    }
    return texts;
}

}  // namespace

struct AccessibilityTreeResolver::Search {
    QString label;
    // The searchable form of the label, its content words and parenthetical.
    QString query;
    QSet<QString> queryContentWords;
    QString queryParenthetical;
    QString containsText;
    std::optional<QString> bundleIdentifier;
    const QSet<QString>& preferredRoles;
    int maxDepth = kSearchMaximumDepth;
    MonotonicTime deadline{};
    ScreenGeometry screens;
    std::vector<ScoredCandidate> candidates;
    int disabledMatchScore = 0;
    std::optional<QString> disabledMatchText;

    void noteDisabledMatch(int score, const QString& text)
    {
        if (text.isEmpty()) {
            return;
        }
        // The first of equally good disabled matches keeps its place.
        if (disabledMatchText ? score > disabledMatchScore : score >= 1) {
            disabledMatchScore = score;
            disabledMatchText = text;
        }
    }
};

// --- one application ------------------------------------------------------------------

std::vector<AccessibilityTreeResolver::ScoredCandidate> AccessibilityTreeResolver::searchApp(
    const AXElement& application, const QString& label, const std::optional<QString>& bundleIdentifier,
    const QSet<QString>& preferredRoles, int maxDepth, std::optional<QString>& disabledMatchTitle)
{
    Search search{label, {}, {}, {}, {}, bundleIdentifier, preferredRoles, maxDepth, {}, screenGeometry(), {}, 0, {}};
    search.query = GroundingRules::searchableLabel(label);
    search.queryContentWords = GroundingRules::labelContentWords(search.query);
    search.queryParenthetical = GroundingRules::parentheticalText(label);
    search.containsText = containsText(label);
    search.deadline = clock().now() + kSearchWalkBudget;

    for (const AXElement& child : orderedAppChildren(application)) {
        if (clock().now() > search.deadline) {
            break;
        }
        searchNode(search, child, 1, false);
    }
    if (const auto menuBar = elementAttribute(application, QStringLiteral("AXMenuBar"))) {
        searchNode(search, *menuBar, 0, false);
    }
    // The page is asked even when the walk ran out of time: one query, no walk.
    searchWebArea(search, application);

    disabledMatchTitle = search.disabledMatchText;
    return std::move(search.candidates);
}

void AccessibilityTreeResolver::searchNode(Search& search, const AXElement& element, int depth, bool insideWebArea)
{
    if (depth >= search.maxDepth || clock().now() > search.deadline) {
        return;
    }
    bool childrenInsideWebArea = insideWebArea;
    if (const auto attributes = batchedAttributes(element)) {
        if (attributes->role.isEmpty() || TreeResolverVocabulary::actionableRoles().contains(attributes->role)) {
            considerForMatch(search, element, *attributes, insideWebArea);
        }
        childrenInsideWebArea = insideWebArea || attributes->role == QLatin1String("AXWebArea");
    }
    const auto list = children(element);
    if (!list) {
        return;
    }
    for (const AXElement& child : *list) {
        if (clock().now() > search.deadline) {
            return;
        }
        searchNode(search, child, depth + 1, childrenInsideWebArea);
    }
}

void AccessibilityTreeResolver::considerForMatch(Search& search, const AXElement& element,
                                                 const BatchedNodeAttributes& attributes, bool insideWebArea)
{
    const bool isTextInput = TreeResolverVocabulary::textInputRoles().contains(attributes.role);
    int score = 0;
    QString matchedText;
    if (!search.containsText.isEmpty() && isTextInput
        && GroundingRules::matchesTruncatedLabel(attributes.value, search.containsText)) {
        score = kContainsMatchScore;
        matchedText = attributes.value;
    } else {
        if (!search.containsText.isEmpty() && isTextInput && attributes.title.isEmpty()
            && attributes.description.isEmpty() && attributes.placeholder.isEmpty()) {
            return;
        }
        const auto match = GroundingRules::labelMatchScore(
            search.query, search.queryContentWords, search.queryParenthetical, attributes.role,
            {attributes.title, attributes.description, attributes.value, attributes.help, attributes.placeholder},
            search.preferredRoles, insideWebArea);
        if (!match.matchedText || match.score < 1) {
            return;
        }
        score = match.score;
        matchedText = *match.matchedText;
    }

    if (!attributes.isEnabled) {
        search.noteDisabledMatch(score, matchedText);
        return;
    }
    if (!attributes.frame) {
        return;
    }
    const Size size = attributes.frame->size;
    if (size.width <= 0 || size.height <= 0 || size.height > kLargestCandidateExtentInPoints
        || (size.width > kLargestCandidateExtentInPoints && !isTextInput)) {
        return;
    }
    const Rect frame = search.screens.appKitFrame(*attributes.frame);
    if (!search.screens.intersectsAnyScreen(frame)) {
        return;
    }
    QString title;
    for (const QString* text :
         {&attributes.title, &attributes.description, &attributes.value, &attributes.placeholder}) {
        if (!text->isEmpty()) {
            title = *text;
            break;
        }
    }
    search.candidates.push_back({ResolvedElement{frame, attributes.role, title, search.bundleIdentifier, element,
                                                 insideWebArea, attributes.placeholder, attributes.value, matchedText},
                                 score});
}

void AccessibilityTreeResolver::searchWebArea(Search& search, const AXElement& application)
{
    const auto window = focusedOrMainWindow(application);
    if (!window) {
        return;
    }
    const auto webArea = findWebArea(*window);
    if (!webArea) {
        return;
    }
    const QStringList keys{QStringLiteral("AXAnyTypeSearchKey")};
    const QString searchText = search.query.isEmpty() ? search.label : search.query;
    auto elements = searchPredicateElements(*webArea, searchText, keys, kWebAreaSearchResultsLimit);
    if (elements.empty() && !search.queryContentWords.isEmpty()) {
        // The longest content word; sorted first so that equally long words
        // always give the same choice.
        QStringList words(search.queryContentWords.begin(), search.queryContentWords.end());
        words.sort();
        QString longest;
        int longestLength = -1;
        for (const QString& word : words) {
            const int length = text::graphemeCount(word);
            if (length > longestLength) {
                longest = word;
                longestLength = length;
            }
        }
        if (longest != search.query) {
            elements = searchPredicateElements(*webArea, longest, keys, kWebAreaSearchResultsLimit);
        }
    }
    // The query already chose these elements: no role filter, no deadline,
    // and their children are not searched.
    for (const AXElement& element : elements) {
        if (const auto attributes = batchedAttributes(element)) {
            considerForMatch(search, element, *attributes, true);
        }
    }
}

// --- the two searches ---------------------------------------------------------------

AccessibilityTreeResolver::FindElementResult
AccessibilityTreeResolver::findElement(const QString& label, const std::optional<QString>& appHint,
                                       std::optional<Point> nearPoint, const QSet<QString>& preferredRoles)
{
    if (!accessibility().isProcessTrusted()) {
        console::writeLine(QStringLiteral("[AX] permission not granted"));
        return {};
    }
    const TargetApplication target = targetApplication(appHint);
    if (target.applicationElement.isNull()) {
        console::writeLine(QStringLiteral("[AX] no target app (hint: ")
                           + quoted(appHint.value_or(QStringLiteral("nil"))) + u')');
        return {};
    }
    const AXElement& application = target.applicationElement;
    accessibility().setMessagingTimeout(application, kSearchMessagingTimeoutSeconds);
    const QString bundleIdentifier = target.bundleIdentifier.value_or(QStringLiteral("?"));
    console::writeLine(QStringLiteral("[AX] searching ") + quoted(bundleIdentifier) + QStringLiteral(" for ")
                       + quoted(label) + QStringLiteral(" (hint: ") + quoted(appHint.value_or(QStringLiteral("none")))
                       + u')');

    FindElementResult result;
    const auto candidates = searchApp(application, label, target.bundleIdentifier, preferredRoles, kSearchMaximumDepth,
                                      result.diagnostics.disabledMatchTitle);
    result.diagnostics.closestMatchedTexts = closestMatchedTexts(candidates);

    if (candidates.empty()) {
        const int menuBarChildren = menuBarChildCount(application);
        if (menuBarChildren == 0) {
            flagAppWithoutAXTree(appHint);
        }
        console::writeLine(QStringLiteral("[AX] no match among 0 candidates in ") + quoted(bundleIdentifier)
                           + QStringLiteral(" (menuBarChildren=") + QString::number(menuBarChildren) + u')');
        return result;
    }

    std::vector<int> scores;
    std::vector<Point> centers;
    for (const auto& candidate : candidates) {
        scores.push_back(candidate.score);
        centers.push_back(candidate.element.screenFrame.center());
    }
    const std::size_t chosen = GroundingRules::bestScoredIndex(scores, centers, nearPoint).value_or(0);
    const int best = *std::max_element(scores.begin(), scores.end());
    const auto nearCount =
        std::count_if(scores.begin(), scores.end(), [&](int score) { return score >= best - kNearScoreMargin; });
    if (nearCount >= 2 && nearPoint) {
        console::writeLine(QStringLiteral("[AX] ") + QString::number(nearCount)
                           + QStringLiteral(" equally good matches for ") + quoted(label)
                           + QStringLiteral(" — choosing ") + quoted(candidates[chosen].element.title)
                           + QStringLiteral(" nearest Gemini's point"));
    }
    result.element = candidates[chosen].element;
    return result;
}

std::vector<AccessibilityTreeResolver::ArbitrationCandidate>
AccessibilityTreeResolver::arbitrationCandidates(const QString& label, const std::optional<QString>& appHint,
                                                 const QSet<QString>& preferredRoles, int limit)
{
    if (!accessibility().isProcessTrusted() || limit < 1) {
        return {};
    }
    const TargetApplication target = targetApplication(appHint);
    if (target.applicationElement.isNull()) {
        return {};
    }
    accessibility().setMessagingTimeout(target.applicationElement, kSearchMessagingTimeoutSeconds);
    std::optional<QString> ignoredDisabledMatch;
    const auto candidates = sortedByScore(searchApp(target.applicationElement, label, target.bundleIdentifier,
                                                    preferredRoles, kSearchMaximumDepth, ignoredDisabledMatch));
    std::vector<ArbitrationCandidate> taken;
    for (const auto& candidate : candidates) {
        const bool sameFrameTaken = std::any_of(taken.begin(), taken.end(), [&](const ArbitrationCandidate& entry) {
            return entry.element.screenFrame == candidate.element.screenFrame;
        });
        if (sameFrameTaken) {
            continue;
        }
        const bool isFocused = boolAttribute(candidate.element.element, QStringLiteral("AXFocused")).value_or(false);
        taken.push_back({candidate.element, candidate.score, isFocused});
        if (static_cast<int>(taken.size()) == limit) {
            break;
        }
    }
    return taken;
}

}  // namespace diruzu
