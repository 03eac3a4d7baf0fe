// Access: the target application, batched reads, the visiting order of top-level
// children, the web area and the search-predicate query.

#include "perception/AccessibilityTreeResolver.h"

#include "core/Console.h"
#include "core/Text.h"
#include "groundingrules/ChromiumBundleIdentifierPrefixes.h"
#include "groundingrules/GroundingRules.h"
#include "groundingrules/TreeResolverVocabulary.h"
#include "perception/AccessibilityFrame.h"
#include "perception/NoAXTreeFlags.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

namespace diruzu {

namespace {

const QString kChildren = QStringLiteral("AXChildren");
const QString kRole = QStringLiteral("AXRole");
const QString kSubrole = QStringLiteral("AXSubrole");
const QString kMenuBar = QStringLiteral("AXMenuBar");

constexpr double kWebAccessibilityMessagingTimeoutSeconds = 0.4;
constexpr Nanoseconds kWebAreaSearchDuration = std::chrono::milliseconds(150);
constexpr int kWebAreaSearchMaximumElements = 300;
constexpr int kWebAreaSearchDeepestExpandedDepth = 11;
constexpr int kOverlayChildrenExamined = 12;

// The processes already asked for web accessibility: each is asked once per
// run, whether it agreed or not.
struct WebAccessibilityProcesses {
    std::mutex lock;
    std::set<ProcessId> processes;
};

WebAccessibilityProcesses& webAccessibilityProcesses()
{
    static WebAccessibilityProcesses shared;
    return shared;
}

QString quotedBundleIdentifier(const std::optional<QString>& bundleIdentifier)
{
    return bundleIdentifier.value_or(QStringLiteral("?"));
}

}  // namespace

AccessibilityTreeResolver::AccessibilityTreeResolver(Environment environment) : m_environment(std::move(environment))
{
}

void AccessibilityTreeResolver::resetWebAccessibilityForTesting()
{
    auto& shared = webAccessibilityProcesses();
    std::lock_guard guard(shared.lock);
    shared.processes.clear();
}

bool AccessibilityTreeResolver::matchesOwnBundleIdentifier(const std::optional<QString>& bundleIdentifier) const
{
    return bundleIdentifier == m_environment.ownBundleIdentifier;
}

bool AccessibilityTreeResolver::isTerminated(const RunningApplication& application)
{
    // The remembered application is a snapshot; whether it has quit since is
    // asked afresh, as a live running-application object would answer.
    const auto current = workspace().runningApplication(application.pid);
    return !current || current->isTerminated;
}

std::optional<AXElement> AccessibilityTreeResolver::elementAttribute(const AXElement& element, const QString& attribute)
{
    const auto read = accessibility().copyAttributeValue(element, attribute);
    if (!read.ok()) {
        return std::nullopt;
    }
    return read.value.element();
}

std::optional<std::vector<AXElement>> AccessibilityTreeResolver::children(const AXElement& element)
{
    const auto read = accessibility().copyAttributeValue(element, kChildren);
    if (!read.ok()) {
        return std::nullopt;
    }
    return read.value.elements();
}

QString AccessibilityTreeResolver::textAttribute(const AXElement& element, const QString& attribute)
{
    const auto read = accessibility().copyAttributeValue(element, attribute);
    return read.ok() ? read.value.text().value_or(QString()) : QString();
}

// --- the target application ------------------------------------------------------

AccessibilityTreeResolver::TargetApplication
AccessibilityTreeResolver::targetApplication(const std::optional<QString>& appHint)
{
    if (appHint && !appHint->isEmpty() && text::lowercased(*appHint) != QLatin1String("unknown")) {
        if (const auto hinted = runningApplication(*appHint)) {
            enableWebAccessibility(*hinted);
            return {accessibility().applicationElement(hinted->pid),
                    hinted->bundleIdentifier ? hinted->bundleIdentifier : hinted->localizedName};
        }
        console::writeLine(
            QStringLiteral("[AX] no running app matches hint \"%1\" — falling back to snapshot").arg(*appHint));
    }

    if (m_environment.lastExternalApplication) {
        if (const auto last = m_environment.lastExternalApplication()) {
            if (!matchesOwnBundleIdentifier(last->bundleIdentifier) && !isTerminated(*last)) {
                return {accessibility().applicationElement(last->pid), last->bundleIdentifier};
            }
        }
    }

    if (const auto focused =
            elementAttribute(accessibility().systemWideElement(), QStringLiteral("AXFocusedApplication"))) {
        const auto frontmost = workspace().frontmostApplication();
        const std::optional<QString> frontmostBundleIdentifier = frontmost ? frontmost->bundleIdentifier : std::nullopt;
        if (!matchesOwnBundleIdentifier(frontmostBundleIdentifier)) {
            return {*focused, frontmostBundleIdentifier};
        }
        console::writeLine(QStringLiteral("[AX] focused app is our own menu bar — falling through"));
    }

    if (const auto frontmost = workspace().frontmostApplication();
        frontmost && !matchesOwnBundleIdentifier(frontmost->bundleIdentifier)) {
        return {accessibility().applicationElement(frontmost->pid), frontmost->bundleIdentifier};
    }

    std::vector<RunningApplication> candidates;
    for (auto& application : workspace().runningApplications()) {
        if (application.activationPolicy == ActivationPolicy::regular
            && !matchesOwnBundleIdentifier(application.bundleIdentifier)) {
            candidates.push_back(std::move(application));
        }
    }
    // Newest first; an application without a launch date counts as launched
    // at the distant past, and equal dates keep the workspace's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RunningApplication& a, const RunningApplication& b) {
                         if (!b.launchDate) {
                             return a.launchDate.has_value();
                         }
                         return a.launchDate && *a.launchDate > *b.launchDate;
                     });
    if (candidates.empty()) {
        return {};
    }
    const RunningApplication& newest = candidates.front();
    console::writeLine(QStringLiteral("[AX] falling back to most recent real app: %1")
                           .arg(quotedBundleIdentifier(newest.bundleIdentifier)));
    return {accessibility().applicationElement(newest.pid), newest.bundleIdentifier};
}

std::optional<RunningApplication> AccessibilityTreeResolver::runningApplication(const QString& appHint)
{
    std::vector<RunningApplication> running;
    std::vector<GroundingRules::RunningApplicationDescription> descriptions;
    for (auto& application : workspace().runningApplications()) {
        if (application.isTerminated) {
            continue;
        }
        descriptions.push_back({application.localizedName.value_or(QString()),
                                application.bundleIdentifier.value_or(QString()),
                                application.activationPolicy == ActivationPolicy::regular});
        running.push_back(std::move(application));
    }
    const auto index = GroundingRules::bestRunningApplicationMatch(appHint, descriptions);
    if (!index || *index >= running.size()) {
        return std::nullopt;
    }
    return running[*index];
}

void AccessibilityTreeResolver::enableWebAccessibility(const RunningApplication& application)
{
    if (!application.bundleIdentifier || !hasChromiumBundleIdentifierPrefix(*application.bundleIdentifier)) {
        return;
    }
    auto& shared = webAccessibilityProcesses();
    {
        std::lock_guard guard(shared.lock);
        if (shared.processes.count(application.pid)) {
            return;
        }
    }
    {
        // Recorded before the attempt: a process that refuses is not asked again.
        std::lock_guard guard(shared.lock);
        shared.processes.insert(application.pid);
    }
    const AXElement element = accessibility().applicationElement(application.pid);
    accessibility().setMessagingTimeout(element, kWebAccessibilityMessagingTimeoutSeconds);
    const AXError result =
        accessibility().setAttributeValue(element, QStringLiteral("AXEnhancedUserInterface"), AXValue(true));
    const QString bundleIdentifier = quotedBundleIdentifier(application.bundleIdentifier);
    if (result == AXError::success) {
        console::writeLine(
            QStringLiteral("[AX] enabled web accessibility (AXEnhancedUserInterface) for %1").arg(bundleIdentifier));
    } else {
        console::writeLine(QStringLiteral("[AX] ") + bundleIdentifier
                           + QStringLiteral(" refused AXEnhancedUserInterface (") + QString::number(axErrorCode(result))
                           + QStringLiteral("); relying on web area search"));
    }
}

// --- elements of an application -------------------------------------------------------

std::optional<AXElement> AccessibilityTreeResolver::focusedElement(const AXElement& application)
{
    return elementAttribute(application, QStringLiteral("AXFocusedUIElement"));
}

std::optional<AXElement> AccessibilityTreeResolver::focusedOrMainWindow(const AXElement& application)
{
    if (auto focused = elementAttribute(application, QStringLiteral("AXFocusedWindow"))) {
        return focused;
    }
    return elementAttribute(application, QStringLiteral("AXMainWindow"));
}

bool AccessibilityTreeResolver::hasOverlayChild(const AXElement& element)
{
    const auto list = children(element);
    if (!list) {
        return false;
    }
    const std::size_t examined = std::min<std::size_t>(list->size(), kOverlayChildrenExamined);
    for (std::size_t i = 0; i < examined; ++i) {
        if (TreeResolverVocabulary::overlayRoles().contains(textAttribute((*list)[i], kRole))) {
            return true;
        }
    }
    return false;
}

std::vector<AXElement> AccessibilityTreeResolver::orderedAppChildren(const AXElement& application)
{
    auto list = children(application);
    if (!list || list->empty()) {
        return {application};
    }
    const auto window = focusedOrMainWindow(application);
    std::vector<std::pair<int, AXElement>> prioritised;
    prioritised.reserve(list->size());
    for (AXElement& child : *list) {
        const QString role = textAttribute(child, kRole);
        const QString subrole = textAttribute(child, kSubrole);
        int priority = 2;
        if (TreeResolverVocabulary::overlayRoles().contains(role)
            || TreeResolverVocabulary::dialogSubroles().contains(subrole) || hasOverlayChild(child)) {
            priority = 0;
        } else if (window && *window == child) {
            priority = 1;
        }
        prioritised.emplace_back(priority, std::move(child));
    }
    std::stable_sort(prioritised.begin(), prioritised.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AXElement> ordered;
    ordered.reserve(prioritised.size());
    for (auto& entry : prioritised) {
        ordered.push_back(std::move(entry.second));
    }
    return ordered;
}

std::optional<AccessibilityTreeResolver::BatchedNodeAttributes>
AccessibilityTreeResolver::batchedAttributes(const AXElement& element)
{
    const auto read = accessibility().copyMultipleAttributeValues(
        element, TreeResolverVocabulary::batchedAttributeNames(), AXCopyMultipleOptions::none);
    if (!read.ok() || read.value.size() != 9) {
        return std::nullopt;
    }
    const AXValueList& answers = read.value;
    BatchedNodeAttributes attributes;
    attributes.role = answers[0].text().value_or(QString());
    attributes.title = answers[1].text().value_or(QString());
    attributes.description = answers[2].text().value_or(QString());
    if (auto text = answers[3].text()) {
        attributes.value = *text;
    } else {
        attributes.numericValue = answers[3].number();
    }
    attributes.help = answers[4].text().value_or(QString());
    // A missing position or size arrives as an error value: it reads as zero.
    if (answers[5].isAXValueType() && answers[6].isAXValueType()) {
        attributes.frame =
            usableAccessibilityFrame(answers[5].point().value_or(Point{}), answers[6].size().value_or(Size{}));
    }
    attributes.placeholder = answers[7].text().value_or(QString());
    attributes.isEnabled = answers[8].boolValue().value_or(true);
    return attributes;
}

// --- geometry ----------------------------------------------------------------------

AccessibilityTreeResolver::ScreenGeometry AccessibilityTreeResolver::screenGeometry()
{
    Displays& displays = m_environment.driver.displays();
    ScreenGeometry geometry;
    for (const ScreenInfo& screen : displays.screens()) {
        geometry.frames.push_back(screen.frameBottomLeft);
    }
    geometry.reference = appKitReferenceScreenFrame(displays);
    return geometry;
}

Rect AccessibilityTreeResolver::ScreenGeometry::appKitFrame(const Rect& accessibilityFrame) const
{
    if (!reference) {
        return accessibilityFrame;
    }
    return Rect(accessibilityFrame.origin.x,
                reference->size.height - accessibilityFrame.origin.y - accessibilityFrame.size.height,
                accessibilityFrame.size.width, accessibilityFrame.size.height);
}

bool AccessibilityTreeResolver::ScreenGeometry::intersectsAnyScreen(const Rect& appKitRect) const
{
    return std::any_of(frames.begin(), frames.end(), [&](const Rect& frame) { return frame.intersects(appKitRect); });
}

Rect AccessibilityTreeResolver::appKitFrame(const Rect& accessibilityFrame)
{
    return screenGeometry().appKitFrame(accessibilityFrame);
}

// --- web areas and the search predicate ----------------------------------------------------

std::optional<AXElement> AccessibilityTreeResolver::findWebArea(const AXElement& root)
{
    const MonotonicTime deadline = clock().now() + kWebAreaSearchDuration;
    std::deque<std::pair<AXElement, int>> queue;
    queue.emplace_back(root, 0);
    int examined = 0;
    while (clock().now() < deadline && !queue.empty()) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        if (examined == kWebAreaSearchMaximumElements) {
            return std::nullopt;
        }
        ++examined;
        if (textAttribute(element, kRole) == QLatin1String("AXWebArea")) {
            return element;
        }
        if (depth > kWebAreaSearchDeepestExpandedDepth) {
            continue;
        }
        if (auto list = children(element)) {
            for (AXElement& child : *list) {
                queue.emplace_back(std::move(child), depth + 1);
            }
        }
    }
    return std::nullopt;
}

std::vector<AXElement> AccessibilityTreeResolver::searchPredicateElements(const AXElement& root,
                                                                          const std::optional<QString>& searchText,
                                                                          const QStringList& searchKeys,
                                                                          int resultsLimit)
{
    AXDictionary parameters{
        {QStringLiteral("AXDirection"), AXValue(QStringLiteral("AXDirectionNext"))},
        {QStringLiteral("AXResultsLimit"), AXValue(resultsLimit)},
        {QStringLiteral("AXVisibleOnly"), AXValue(true)},
        {QStringLiteral("AXImmediateDescendantsOnly"), AXValue(false)},
    };
    if (!searchKeys.isEmpty()) {
        AXValueList keys;
        for (const QString& key : searchKeys) {
            keys.emplace_back(key);
        }
        parameters.push_back({QStringLiteral("AXSearchKey"), AXValue(std::move(keys))});
    }
    if (searchText && !searchText->isEmpty()) {
        parameters.push_back({QStringLiteral("AXSearchText"), AXValue(*searchText)});
    }
    const auto read = accessibility().copyParameterizedAttributeValue(
        root, TreeResolverVocabulary::searchPredicateAttribute(), AXValue(std::move(parameters)));
    if (!read.ok()) {
        return {};
    }
    return read.value.elements().value_or(std::vector<AXElement>{});
}

int AccessibilityTreeResolver::menuBarChildCount(const AXElement& application)
{
    const auto menuBar = elementAttribute(application, kMenuBar);
    if (!menuBar) {
        return 0;
    }
    const auto list = children(*menuBar);
    return list ? static_cast<int>(list->size()) : 0;
}

void AccessibilityTreeResolver::flagAppWithoutAXTree(const std::optional<QString>& applicationName)
{
    if (!applicationName || applicationName->isEmpty()) {
        return;
    }
    if (m_environment.noAXTreeFlags) {
        m_environment.noAXTreeFlags->flag(applicationName);
    }
    console::writeLine(QStringLiteral("[AX] 🚫 flagging app \"%1\" as no-AX-tree for 10min — future steps will "
                                      "skip straight to box_2d")
                           .arg(*applicationName));
}

std::optional<bool> AccessibilityTreeResolver::boolAttribute(const AXElement& element, const QString& attribute)
{
    const auto read = accessibility().copyAttributeValue(element, attribute);
    if (!read.ok()) {
        return std::nullopt;
    }
    return read.value.boolValue();
}

}  // namespace diruzu
