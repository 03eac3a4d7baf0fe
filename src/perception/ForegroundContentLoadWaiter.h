#pragma once

// Whether the foreground content of an app has finished loading after Diruzu
// acted (opened an app or a URL, clicked a link), answered by polling the
// app's accessibility tree every 0.25 s up to a deadline; if not, one sentence
// why not, which goes to the live model with the step's result. Also the page
// signature (address and window title) compared before and after a step, and
// the number of an app's real on-screen windows.
//
// Every accessibility call is synchronous on the main thread and bounded by a
// 0.25 s messaging timeout on the application element; the web-area search
// stops after 400 elements and the element count at 400 elements or 0.15 s
// on the injected clock. Coordinates: window list bounds are global top-left
// points; only their sizes are read.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "core/Clock.h"
#include "core/Task.h"
#include "platform/AccessibilityService.h"
#include "platform/Workspace.h"

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace diruzu {

// The attribute's value when it is a text, else nothing (an error, a missing
// value and a value of another type all give nothing).
std::optional<QString> accessibilityStringAttribute(AccessibilityService& accessibility, const AXElement& element,
                                                    const QString& attribute);
// The same for an attribute whose value is an element.
std::optional<AXElement> accessibilityElementAttribute(AccessibilityService& accessibility, const AXElement& element,
                                                       const QString& attribute);

class ForegroundContentLoadWaiter {
public:
    struct Result {
        bool didFinishLoading = false;
        QString explanation;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // One poll of the app.
    struct Observation {
        // Why the content is not ready; none when nothing blocks.
        std::optional<QString> blockingReason;
        bool hasWebArea = false;
        QString windowTitle;
        // Elements counted in the window (0 when not counted).
        int nodeCount = 0;
        // A large window with almost no elements: the app draws without accessibility.
        bool exposesNoAccessibleContent = false;
        // The app has an on-screen window but lists no window to accessibility.
        bool isWindowSilentToAccessibility = false;
    };

    // The last web-area search per process; a search that found nothing is
    // remembered for 20 s. Ages are on the clock's monotonic time. One per
    // process, made from the injected clock; safe from any thread, its lock
    // never held during a search.
    class WebAreaCache {
    public:
        static constexpr Nanoseconds missingWebAreaRecheck = std::chrono::seconds(20);

        struct Entry {
            std::optional<AXElement> webArea;
            MonotonicTime checkedAt{};
        };

        explicit WebAreaCache(const Clock& clock) : m_clock(clock) {}
        const Clock& clock() const { return m_clock; }
        std::optional<Entry> entry(ProcessId pid) const;
        void store(ProcessId pid, std::optional<AXElement> webArea);

    private:
        const Clock& m_clock;
        mutable std::mutex m_lock;
        std::map<ProcessId, Entry> m_entryByProcessIdentifier;
    };

    struct Environment {
        // The desktop (accessibility, workspace, window server, displays) and
        // the clock the pauses and the count's budget run on.
        DriverEnvironment driver;
        WebAreaCache* webAreaCache = nullptr;
    };

    static constexpr double messagingTimeoutSeconds = 0.25;
    static constexpr Nanoseconds pollPause = std::chrono::milliseconds(250);
    static constexpr int webAreaSearchLimit = 400;
    static constexpr int webAreaDeepestExpandedDepth = 11;
    static constexpr int nodeCountLimit = 400;
    static constexpr Nanoseconds nodeCountBudget = std::chrono::milliseconds(150);
    static constexpr int nodeCountDeepestExpandedDepth = 9;

    explicit ForegroundContentLoadWaiter(Environment environment);

    // Finished, or not finished with the pending reason at the deadline, or
    // not finished with "cancelled" when the waiting task is cancelled
    // during a pause (a poll already running completes first).
    Task<Result> waitForForegroundContent(std::optional<RunningApplication> app, bool webPageOnly,
                                          std::optional<QString> expectedHost, double timeoutSeconds);
    // The page's address, a line feed and the window's title; nothing
    // without a focused or main window or a web area.
    std::optional<QString> currentPageSignature(ProcessId pid);
    Observation observe(const RunningApplication& app, const std::optional<QString>& expectedHost);
    // The process's windows on screen on layer 0 and at least 100 × 100 points.
    int onScreenWindows(ProcessId pid);

    // Breadth first from the window, at most 400 elements examined, children
    // queued only from depth 11 or less.
    std::optional<AXElement> findWebArea(const AXElement& window);
    // Depth first, at most 400 elements or 0.15 s, children pushed only from
    // depth 9 or less.
    int countAccessibleNodes(const AXElement& window);
    // The process's web area from the cache, searching `window` when the
    // cache has no live answer.
    std::optional<AXElement> cachedWebArea(ProcessId pid, const AXElement& window);

    // The host (lower-cased, "www." removed) equals the expected one or is a
    // subdomain of it, or the other way round.
    static bool hostMatches(const std::optional<QString>& host, const QString& expectedHost);
    // The label of the expected host a window title would name: the
    // second-level label, or the one before a short second-level label.
    static QString siteKeyword(const QString& expectedHost);

private:
    AccessibilityService& accessibility() const { return m_environment.driver.accessibility(); }
    Clock& clock() const { return *m_environment.driver.clock; }
    std::optional<RunningApplication> currentState(ProcessId pid) const;
    // The application element with the 0.25 s messaging timeout.
    AXElement applicationElement(ProcessId pid);
    std::optional<AXElement> focusedOrMainWindow(const AXElement& application);
    std::optional<std::vector<AXElement>> children(const AXElement& element);
    std::optional<QUrl> webAreaUrl(const AXElement& webArea);
    std::optional<double> numberAttribute(const AXElement& element, const QString& attribute);

    Environment m_environment;
};

}  // namespace diruzu
