// Marks: the numbered elements the live model is shown, their two text
// renderings and their collection from the target application's windows,
// menu bar and web page.

#include "perception/AccessibilityTreeResolver.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/GroundingRules.h"
#include "groundingrules/TreeResolverVocabulary.h"
#include "perception/AccessibilityMarkRegistry.h"

#include <cmath>

namespace diruzu {

namespace {

constexpr double kMarkCollectionMessagingTimeoutSeconds = 0.2;
constexpr Nanoseconds kWindowWalkBudget = std::chrono::milliseconds(400);
constexpr Nanoseconds kMenuBarWalkBudget = std::chrono::milliseconds(150);
constexpr int kDeepestMarkedDepth = 11;
constexpr double kLargestMarkedExtentInPoints = 800;
constexpr double kDuplicateDistanceInPoints = 30;

// A label is shown between brackets that the live model reads as the edges
// of one entry; a bracket inside it would let on-screen text forge another
// entry ("OK] [3 button:Delete"), so brackets are shown as parentheses. The
// stored mark keeps its label as read.
QString shownLabel(const QString& label)
{
    if (!label.contains(u'[') && !label.contains(u']')) {
        return label;
    }
    QString shown = label;
    shown.replace(u'[', u'(');
    shown.replace(u']', u')');
    return shown;
}

std::vector<GroundingRules::MarkCandidate>
markCandidates(const std::vector<AccessibilityTreeResolver::ElementMark>& marks)
{
    std::vector<GroundingRules::MarkCandidate> candidates;
    candidates.reserve(marks.size());
    for (const auto& mark : marks) {
        candidates.push_back({mark.role, mark.center});
    }
    return candidates;
}

std::vector<AccessibilityTreeResolver::ElementMark> pick(std::vector<AccessibilityTreeResolver::ElementMark>& marks,
                                                         const std::vector<std::size_t>& indices)
{
    std::vector<AccessibilityTreeResolver::ElementMark> picked;
    picked.reserve(indices.size());
    for (const std::size_t index : indices) {
        picked.push_back(std::move(marks[index]));
    }
    return picked;
}

}  // namespace

struct AccessibilityTreeResolver::MarkWalk {
    const QSet<QString>& roles;
    std::optional<AXElement> focusedElement;
    ScreenGeometry screens;
    std::vector<ElementMark>& menuBarMarks;
    std::vector<ElementMark>& windowMarks;
};

// --- renderings -------------------------------------------------------------------

QString AccessibilityTreeResolver::marksSummary(const std::vector<ElementMark>& marks)
{
    QStringList items;
    items.reserve(static_cast<qsizetype>(marks.size()));
    for (const ElementMark& mark : marks) {
        items.append(u'[' + mark.role + u':' + shownLabel(mark.label) + u']');
    }
    return items.join(u' ');
}

QString AccessibilityTreeResolver::rememberNumberedMarks(const std::vector<ElementMark>& marks)
{
    if (m_environment.markRegistry) {
        m_environment.markRegistry->remember(marks);
    }
    QStringList items;
    items.reserve(static_cast<qsizetype>(marks.size()));
    for (std::size_t i = 0; i < marks.size(); ++i) {
        items.append(u'[' + QString::number(i + 1) + u' ' + marks[i].role + u':' + shownLabel(marks[i].label) + u']');
    }
    return items.join(u' ');
}

// --- one mark ---------------------------------------------------------------------

std::optional<AccessibilityTreeResolver::ElementMark>
AccessibilityTreeResolver::makeMark(const AXElement& element, const BatchedNodeAttributes& attributes,
                                    const std::optional<AXElement>& focusedElement)
{
    return makeMark(element, attributes, focusedElement, screenGeometry());
}

std::optional<AccessibilityTreeResolver::ElementMark>
AccessibilityTreeResolver::makeMark(const AXElement& element, const BatchedNodeAttributes& attributes,
                                    const std::optional<AXElement>& focusedElement, const ScreenGeometry& screens)
{
    const bool isFocused = focusedElement && *focusedElement == element;
    auto label = GroundingRules::elementDescription(attributes.role, attributes.title, attributes.description,
                                                    attributes.placeholder, attributes.value, attributes.numericValue,
                                                    attributes.isEnabled, isFocused);
    if (!label || !attributes.frame) {
        return std::nullopt;
    }
    const Size size = attributes.frame->size;
    if (size.width <= 0 || size.height <= 0 || size.height > kLargestMarkedExtentInPoints) {
        return std::nullopt;
    }
    if (size.width > kLargestMarkedExtentInPoints
        && !TreeResolverVocabulary::textInputRoles().contains(attributes.role)) {
        return std::nullopt;
    }
    const Rect frame = screens.appKitFrame(*attributes.frame);
    if (!screens.intersectsAnyScreen(frame)) {
        return std::nullopt;
    }
    return ElementMark{TreeResolverVocabulary::roleWord(attributes.role), std::move(*label), frame.center(),
                       attributes.isEnabled, AccessibilityElementReference{element}};
}

bool AccessibilityTreeResolver::insertIfNewMark(const ElementMark& mark, MarkDeduplicationRecord& record)
{
    auto& centers = record[mark.role + u':' + text::lowercased(mark.label)];
    // Static text with the same label counts once wherever it is.
    if (!centers.empty() && mark.role == QLatin1String("text")) {
        return false;
    }
    for (const Point& center : centers) {
        if (std::hypot(center.x - mark.center.x, center.y - mark.center.y) < kDuplicateDistanceInPoints) {
            return false;
        }
    }
    centers.push_back(mark.center);
    return true;
}

// --- the walk ----------------------------------------------------------------------

void AccessibilityTreeResolver::collectMarksInSubtree(const AXElement& element, int depth, bool isMenuBar,
                                                      MonotonicTime deadline, const QSet<QString>& roles,
                                                      const std::optional<AXElement>& focusedElement,
                                                      std::vector<ElementMark>& menuBarMarks,
                                                      std::vector<ElementMark>& windowMarks)
{
    MarkWalk walk{roles, focusedElement, screenGeometry(), menuBarMarks, windowMarks};
    walkMarks(walk, element, depth, isMenuBar, deadline);
}

void AccessibilityTreeResolver::walkMarks(MarkWalk& walk, const AXElement& element, int depth, bool isMenuBar,
                                          MonotonicTime deadline)
{
    if (depth > kDeepestMarkedDepth || clock().now() > deadline) {
        return;
    }
    if (const auto attributes = batchedAttributes(element); attributes && walk.roles.contains(attributes->role)) {
        if (auto mark = makeMark(element, *attributes, walk.focusedElement, walk.screens)) {
            (isMenuBar ? walk.menuBarMarks : walk.windowMarks).push_back(std::move(*mark));
        }
    }
    const auto list = children(element);
    if (!list) {
        return;
    }
    for (const AXElement& child : *list) {
        if (clock().now() > deadline) {
            return;
        }
        walkMarks(walk, child, depth + 1, isMenuBar, deadline);
    }
}

// --- collection --------------------------------------------------------------------

std::optional<std::vector<AccessibilityTreeResolver::ElementMark>>
AccessibilityTreeResolver::collectMarks(const std::optional<QString>& appHint, int limit)
{
    if (!accessibility().isProcessTrusted()) {
        return std::nullopt;
    }
    const TargetApplication target = targetApplication(appHint);
    const AXElement& application = target.applicationElement;
    if (application.isNull()) {
        return std::nullopt;
    }
    accessibility().setMessagingTimeout(application, kMarkCollectionMessagingTimeoutSeconds);

    std::vector<ElementMark> windowMarks;
    std::vector<ElementMark> menuBarMarks;
    const MonotonicTime deadline = clock().now() + kWindowWalkBudget;
    MarkWalk walk{TreeResolverVocabulary::actionableRoles(), focusedElement(application), screenGeometry(),
                  menuBarMarks, windowMarks};

    for (const AXElement& child : orderedAppChildren(application)) {
        if (clock().now() > deadline) {
            break;
        }
        walkMarks(walk, child, 1, false, deadline);
    }

    if (const auto menuBar = elementAttribute(application, QStringLiteral("AXMenuBar"))) {
        walkMarks(walk, *menuBar, 0, true, clock().now() + kMenuBarWalkBudget);
    }

    if (const auto window = focusedOrMainWindow(application)) {
        if (const auto webArea = findWebArea(*window)) {
            static const QStringList pageSearchKeys{
                QStringLiteral("AXControlSearchKey"), QStringLiteral("AXLinkSearchKey"),
                QStringLiteral("AXTextFieldSearchKey"), QStringLiteral("AXHeadingSearchKey")};
            const auto pageElements = searchPredicateElements(*webArea, std::nullopt, pageSearchKeys, limit);
            // Page elements are not filtered by role: the query already chose them.
            for (const AXElement& element : pageElements) {
                if (const auto attributes = batchedAttributes(element)) {
                    if (auto mark = makeMark(element, *attributes, walk.focusedElement, walk.screens)) {
                        windowMarks.push_back(std::move(*mark));
                    }
                }
            }
            if (!pageElements.empty()) {
                console::writeLine(QStringLiteral("[AX] web area search added %1 page element(s) to the marks")
                                       .arg(pageElements.size()));
            }
        }
    }

    // One record for both lists: a menu-bar mark that repeats a window mark goes.
    MarkDeduplicationRecord record;
    std::vector<ElementMark> keptWindowMarks;
    for (ElementMark& mark : windowMarks) {
        if (insertIfNewMark(mark, record)) {
            keptWindowMarks.push_back(std::move(mark));
        }
    }
    std::vector<ElementMark> keptMenuBarMarks;
    for (ElementMark& mark : menuBarMarks) {
        if (insertIfNewMark(mark, record)) {
            keptMenuBarMarks.push_back(std::move(mark));
        }
    }

    std::vector<ElementMark> result =
        pick(keptWindowMarks, GroundingRules::highestPriorityCandidates(markCandidates(keptWindowMarks), limit));
    // Within its own count the limit only orders: the menu-bar marks all stay.
    std::vector<ElementMark> orderedMenuBarMarks =
        pick(keptMenuBarMarks,
             GroundingRules::highestPriorityCandidates(markCandidates(keptMenuBarMarks),
                                                       static_cast<int>(keptMenuBarMarks.size())));
    result.insert(result.end(), std::make_move_iterator(orderedMenuBarMarks.begin()),
                  std::make_move_iterator(orderedMenuBarMarks.end()));
    return result;
}

}  // namespace diruzu
