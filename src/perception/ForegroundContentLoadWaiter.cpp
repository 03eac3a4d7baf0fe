#include "perception/ForegroundContentLoadWaiter.h"

#include "core/Console.h"
#include "core/Text.h"
#include "perception/FiniteNumbers.h"
#include "platform/WindowServer.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace diruzu {

namespace {

const QString kChildren = QStringLiteral("AXChildren");
const QString kRole = QStringLiteral("AXRole");
const QString kTitle = QStringLiteral("AXTitle");
const QString kWebArea = QStringLiteral("AXWebArea");
const QString kUrl = QStringLiteral("AXURL");

// A window of at most this many elements shows almost nothing.
constexpr int kAlmostNoContentNodes = 4;
// A window covering this share of the main screen is the app's real window.
constexpr double kLargeWindowShare = 0.3;
// The main screen's area when there is none (1440 × 900).
constexpr double kDefaultScreenArea = 1'296'000;
constexpr double kSmallestRealWindowSide = 100;

const QString kNoApp = QStringLiteral("no target app to wait for");
const QString kWebPageLoaded = QStringLiteral("web page loaded");
const QString kNoWebPage = QStringLiteral("no web page to wait for");
const QString kSilentWindow = QStringLiteral("its window is on screen but the app is not answering accessibility "
                                             "requests; the screenshot is the only view of it");
const QString kNoAccessibleContent = QStringLiteral(
    "main window is up but the app exposes no accessibility content; the screenshot is the only view of it");
const QString kCancelled = QStringLiteral("cancelled");

QString secondsSince(MonotonicTime start, MonotonicTime now)
{
    return text::formatFixed(std::chrono::duration<double>(now - start).count(), 1);
}

QString appName(const RunningApplication& app)
{
    return app.localizedName.value_or(QStringLiteral("app"));
}

QString percentage(double progress)
{
    return text::formatFixed(progress * 100, 0) + QLatin1Char('%');
}

QString withoutWww(const QString& host)
{
    return text::lowercased(host).remove(QStringLiteral("www."));
}

}  // namespace

std::optional<QString> accessibilityStringAttribute(AccessibilityService& accessibility, const AXElement& element,
                                                    const QString& attribute)
{
    const auto read = accessibility.copyAttributeValue(element, attribute);
    return read.ok() ? read.value.text() : std::nullopt;
}

std::optional<AXElement> accessibilityElementAttribute(AccessibilityService& accessibility, const AXElement& element,
                                                       const QString& attribute)
{
    const auto read = accessibility.copyAttributeValue(element, attribute);
    return read.ok() ? read.value.element() : std::nullopt;
}

// ---------------------------------------------------------------- web-area cache

std::optional<ForegroundContentLoadWaiter::WebAreaCache::Entry>
ForegroundContentLoadWaiter::WebAreaCache::entry(ProcessId pid) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_entryByProcessIdentifier.find(pid);
    if (found == m_entryByProcessIdentifier.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ForegroundContentLoadWaiter::WebAreaCache::store(ProcessId pid, std::optional<AXElement> webArea)
{
    std::lock_guard guard(m_lock);
    m_entryByProcessIdentifier[pid] = Entry{std::move(webArea), m_clock.now()};
}

// ---------------------------------------------------------------- the waiter

ForegroundContentLoadWaiter::ForegroundContentLoadWaiter(Environment environment)
    : m_environment(std::move(environment))
{
}

std::optional<RunningApplication> ForegroundContentLoadWaiter::currentState(ProcessId pid) const
{
    // The app given is a snapshot; whether it has quit or finished launching
    // since is asked afresh, as a live running-application object answers.
    return m_environment.driver.workspace().runningApplication(pid);
}

AXElement ForegroundContentLoadWaiter::applicationElement(ProcessId pid)
{
    const AXElement application = accessibility().applicationElement(pid);
    accessibility().setMessagingTimeout(application, messagingTimeoutSeconds);
    return application;
}

std::optional<AXElement> ForegroundContentLoadWaiter::focusedOrMainWindow(const AXElement& application)
{
    if (auto focused = accessibilityElementAttribute(accessibility(), application, QStringLiteral("AXFocusedWindow"))) {
        return focused;
    }
    return accessibilityElementAttribute(accessibility(), application, QStringLiteral("AXMainWindow"));
}

std::optional<std::vector<AXElement>> ForegroundContentLoadWaiter::children(const AXElement& element)
{
    const auto read = accessibility().copyAttributeValue(element, kChildren);
    return read.ok() ? read.value.elements() : std::nullopt;
}

std::optional<double> ForegroundContentLoadWaiter::numberAttribute(const AXElement& element, const QString& attribute)
{
    const auto read = accessibility().copyAttributeValue(element, attribute);
    return read.ok() && read.value.isNumber() ? read.value.number() : std::nullopt;
}

std::optional<QUrl> ForegroundContentLoadWaiter::webAreaUrl(const AXElement& webArea)
{
    const auto read = accessibility().copyAttributeValue(webArea, kUrl);
    if (!read.ok()) {
        return std::nullopt;
    }
    if (auto url = read.value.url()) {
        return url;
    }
    if (const auto address = read.value.text()) {
        const QUrl parsed(*address, QUrl::StrictMode);
        if (parsed.isValid() && !address->isEmpty()) {
            return parsed;
        }
    }
    return std::nullopt;
}

Task<ForegroundContentLoadWaiter::Result>
ForegroundContentLoadWaiter::waitForForegroundContent(std::optional<RunningApplication> app, bool webPageOnly,
                                                      std::optional<QString> expectedHost, double timeoutSeconds)
{
    if (!app) {
        co_return Result{true, kNoApp};
    }
    if (const auto state = currentState(app->pid); !state || state->isTerminated) {
        co_return Result{true, kNoApp};
    }
    const MonotonicTime start = clock().now();
    const MonotonicTime deadline = start + waitDuration(timeoutSeconds);
    const auto finish = [&](const QString& explanation) {
        console::writeLine(QStringLiteral("[LoadWait] ") + appName(*app) + QStringLiteral(" loaded after ")
                           + secondsSince(start, clock().now()) + QStringLiteral("s: ") + explanation);
        return Result{true, explanation};
    };
    std::optional<Observation> previous;
    for (;;) {
        const Observation observation = observe(*app, expectedHost);
        QString pending;
        if (observation.blockingReason) {
            pending = *observation.blockingReason;
        } else if (webPageOnly) {
            co_return finish(observation.hasWebArea ? kWebPageLoaded : kNoWebPage);
        } else if (observation.isWindowSilentToAccessibility) {
            co_return finish(kSilentWindow);
        } else if (observation.exposesNoAccessibleContent) {
            co_return finish(kNoAccessibleContent);
        } else if (previous && previous->nodeCount == observation.nodeCount
                   && previous->windowTitle == observation.windowTitle) {
            co_return finish(QStringLiteral("content settled at %1+ accessible nodes").arg(observation.nodeCount));
        } else {
            pending = QStringLiteral("content still arriving (%1 accessible nodes)").arg(observation.nodeCount);
        }
        previous = observation;

        if (clock().now() >= deadline) {
            console::writeLine(QStringLiteral("[LoadWait] ") + appName(*app) + QStringLiteral(" still loading after ")
                               + secondsSince(start, clock().now()) + QStringLiteral("s: ") + pending);
            co_return Result{false, pending};
        }
        try {
            co_await clock().sleepFor(pollPause);
        } catch (const CancelledError&) {
            // Answered just below.
        }
        if (isTaskCancelled()) {
            co_return Result{false, kCancelled};
        }
    }
}

ForegroundContentLoadWaiter::Observation
ForegroundContentLoadWaiter::observe(const RunningApplication& app, const std::optional<QString>& expectedHost)
{
    Observation observation;
    if (const auto state = currentState(app.pid); state && !state->isFinishedLaunching) {
        observation.blockingReason = QStringLiteral("app is still launching");
        return observation;
    }
    const AXElement application = applicationElement(app.pid);
    std::optional<AXElement> window = focusedOrMainWindow(application);
    if (!window) {
        const auto read = accessibility().copyAttributeValue(application, QStringLiteral("AXWindows"));
        if (const auto windows = read.ok() ? read.value.elements() : std::nullopt; windows && !windows->empty()) {
            window = windows->front();
        }
    }
    if (!window) {
        if (onScreenWindows(app.pid) == 0) {
            observation.blockingReason = QStringLiteral("no window yet");
        } else {
            observation.isWindowSilentToAccessibility = true;
        }
        return observation;
    }

    observation.windowTitle = accessibilityStringAttribute(accessibility(), *window, kTitle).value_or(QString());
    if (const auto webArea = findWebArea(*window)) {
        observation.hasWebArea = true;
        if (expectedHost) {
            const auto url = webAreaUrl(*webArea);
            std::optional<QString> host;
            if (url && !url->host().isEmpty()) {
                host = text::lowercased(url->host());
            }
            if (!hostMatches(host, *expectedHost)) {
                observation.blockingReason = QStringLiteral("browser is still showing ")
                    + host.value_or(QStringLiteral("the previous page")) + QStringLiteral(", not ") + *expectedHost;
                return observation;
            }
        }
        const auto loaded = numberAttribute(*webArea, QStringLiteral("AXLoaded"));
        const auto progress = numberAttribute(*webArea, QStringLiteral("AXLoadingProgress"));
        if (loaded && *loaded == 0) {
            observation.blockingReason = QStringLiteral("web page still loading (")
                + (progress ? percentage(*progress) : QStringLiteral("unknown progress")) + QLatin1Char(')');
            return observation;
        }
        if (progress && *progress < 1.0) {
            observation.blockingReason =
                QStringLiteral("web page still loading (") + percentage(*progress) + QLatin1Char(')');
            return observation;
        }
        observation.nodeCount = countAccessibleNodes(*window);
        return observation;
    }

    if (expectedHost) {
        const QString keyword = siteKeyword(*expectedHost);
        if (!text::lowercased(observation.windowTitle).contains(keyword)) {
            observation.blockingReason = QStringLiteral("web content for ") + *expectedHost
                + QStringLiteral(" is not shown yet (window: \"") + observation.windowTitle + QStringLiteral("\")");
            return observation;
        }
    }
    observation.nodeCount = countAccessibleNodes(*window);
    if (observation.nodeCount > kAlmostNoContentNodes) {
        return observation;
    }
    const auto sizeRead = accessibility().copyAttributeValue(*window, QStringLiteral("AXSize"));
    if (const auto size = sizeRead.ok() ? sizeRead.value.size() : std::nullopt) {
        const auto mainScreen = m_environment.driver.displays().mainScreen();
        const double screenArea =
            std::max(mainScreen ? mainScreen->frameBottomLeft.width() * mainScreen->frameBottomLeft.height()
                                : kDefaultScreenArea,
                     1.0);
        if (size->width * size->height / screenArea >= kLargeWindowShare) {
            observation.exposesNoAccessibleContent = true;
            return observation;
        }
    }
    observation.blockingReason =
        QStringLiteral("window shows almost no content yet (%1 accessible nodes, splash screen?)")
            .arg(observation.nodeCount);
    return observation;
}

std::optional<AXElement> ForegroundContentLoadWaiter::findWebArea(const AXElement& window)
{
    std::deque<std::pair<AXElement, int>> queue{{window, 0}};
    int examined = 0;
    while (!queue.empty()) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        if (++examined > webAreaSearchLimit) {
            return std::nullopt;
        }
        if (accessibilityStringAttribute(accessibility(), element, kRole) == kWebArea) {
            return element;
        }
        if (depth <= webAreaDeepestExpandedDepth) {
            if (const auto list = children(element)) {
                for (const AXElement& child : *list) {
                    queue.emplace_back(child, depth + 1);
                }
            }
        }
    }
    return std::nullopt;
}

int ForegroundContentLoadWaiter::countAccessibleNodes(const AXElement& window)
{
    const MonotonicTime start = clock().now();
    std::vector<std::pair<AXElement, int>> stack{{window, 0}};
    int count = 0;
    while (!stack.empty()) {
        auto [element, depth] = std::move(stack.back());
        stack.pop_back();
        ++count;
        if (count >= nodeCountLimit) {
            return nodeCountLimit;
        }
        if (clock().now() - start > nodeCountBudget) {
            return count;
        }
        if (depth <= nodeCountDeepestExpandedDepth) {
            if (const auto list = children(element)) {
                for (const AXElement& child : *list) {
                    stack.emplace_back(child, depth + 1);
                }
            }
        }
    }
    return count;
}

int ForegroundContentLoadWaiter::onScreenWindows(ProcessId pid)
{
    const auto list = m_environment.driver.windowServer().copyWindowListInfo(
        windowlist::optionOnScreenOnly | windowlist::excludeDesktopElements, 0);
    if (!list) {
        return 0;
    }
    const auto number = [](const WindowListEntry& entry, const QString& key) -> std::optional<double> {
        const auto found = entry.find(key);
        return found == entry.end() ? std::nullopt : found->second.toNumber();
    };
    int count = 0;
    for (const WindowListEntry& entry : *list) {
        if (number(entry, windowlist::kOwnerPID) != double(pid) || number(entry, windowlist::kLayer) != 0.0) {
            continue;
        }
        const auto bounds = entry.find(windowlist::kBounds);
        const PropertyDictionary* rect = bounds == entry.end() ? nullptr : bounds->second.dictionary();
        if (!rect) {
            continue;
        }
        const auto width = number(*rect, windowlist::kBoundsWidth);
        const auto height = number(*rect, windowlist::kBoundsHeight);
        if (!number(*rect, windowlist::kBoundsX) || !number(*rect, windowlist::kBoundsY) || !width || !height) {
            continue;
        }
        if (*width >= kSmallestRealWindowSide && *height >= kSmallestRealWindowSide) {
            ++count;
        }
    }
    return count;
}

std::optional<QString> ForegroundContentLoadWaiter::currentPageSignature(ProcessId pid)
{
    const std::optional<AXElement> window = focusedOrMainWindow(applicationElement(pid));
    if (!window) {
        return std::nullopt;
    }
    const auto webArea = cachedWebArea(pid, *window);
    if (!webArea) {
        return std::nullopt;
    }
    const auto url = webAreaUrl(*webArea);
    return (url ? url->toString() : QString()) + QLatin1Char('\n')
        + accessibilityStringAttribute(accessibility(), *window, kTitle).value_or(QString());
}

std::optional<AXElement> ForegroundContentLoadWaiter::cachedWebArea(ProcessId pid, const AXElement& window)
{
    WebAreaCache& cache = *m_environment.webAreaCache;
    if (const auto entry = cache.entry(pid)) {
        if (entry->webArea) {
            if (accessibilityStringAttribute(accessibility(), *entry->webArea, kRole) == kWebArea) {
                return entry->webArea;
            }
        } else if (cache.clock().now() - entry->checkedAt < WebAreaCache::missingWebAreaRecheck) {
            return std::nullopt;
        }
    }
    auto webArea = findWebArea(window);
    cache.store(pid, webArea);
    return webArea;
}

bool ForegroundContentLoadWaiter::hostMatches(const std::optional<QString>& host, const QString& expectedHost)
{
    if (!host) {
        return false;
    }
    const QString page = withoutWww(*host);
    const QString expected = withoutWww(expectedHost);
    return page == expected || page.endsWith(QLatin1Char('.') + expected) || expected.endsWith(QLatin1Char('.') + page);
}

QString ForegroundContentLoadWaiter::siteKeyword(const QString& expectedHost)
{
    const QString lowered = text::lowercased(expectedHost);
    const QStringList pieces = lowered.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return lowered;
    }
    const QString& secondLast = pieces[pieces.size() - 2];
    if (text::graphemeCount(secondLast) > 2 || pieces.size() == 2) {
        return secondLast;
    }
    return pieces[pieces.size() - 3];
}

}  // namespace diruzu
