#pragma once

// Finds a step's target in the page of a Chromium-family browser: reaches
// the page over the browser's DevTools port on the loopback interface,
// evaluates a text-matching script in it and turns the best matching
// document element into a screen point and frame.
//
// Coordinates: the page reports the element's top-left corner in screen
// coordinates (the browser window's screen position plus its chrome and
// borders, y down) and its size, in CSS pixels, taken as points without any
// page-zoom correction; the answer is in global AppKit points (bottom-left
// origin, y up), flipped with the reference screen's height as accessibility
// frames are.
//
// Nothing is kept between resolutions: each reads the port setting again,
// probes the ports again and evaluates a fresh script. Main thread; suspends
// while the DevTools client waits (0.5 s per probed port, up to 5 s for the
// target list and 10 s for the answer). Console lines only (tag
// "[BrowserResolver]").

#include "RazovaDriverCore/CDPClient.h"
#include "core/Geometry.h"
#include "core/Task.h"
#include "platform/Displays.h"
#include "platform/SettingsStore.h"
#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace diruzu {

class BrowserCoordinateResolver {
public:
    struct Environment {
        const CDPClient* cdpClient = nullptr;
        // May be null: no port of the user's own.
        const SettingsStore* settings = nullptr;
        Workspace* workspace = nullptr;
        Displays* displays = nullptr;
        // The coordinator's most recent external application; may be empty.
        std::function<std::optional<RunningApplication>()> lastExternalApplication;
    };

    // The page element a label names.
    struct DOMTarget {
        // The middle of `globalAppKitFrame`.
        Point globalAppKitPoint;
        Rect globalAppKitFrame;
        QString matchedLabel;
        friend bool operator==(const DOMTarget&, const DOMTarget&) = default;
    };

    // The page script's answer.
    struct DOMMatch {
        QString label;
        // Top-left corner in screen coordinates (y down) and size, CSS pixels.
        double screenX = 0;
        double screenY = 0;
        double width = 0;
        double height = 0;
        double score = 0;
    };

    static inline const QString kRemoteDebuggingPortSettingKey = QStringLiteral("browserRemoteDebuggingPort");
    // 9230, not 9226.
    static inline const std::vector<int> kDefaultDebuggingPorts{9222, 9223, 9224, 9225, 9230};
    // Cut of the matched label, in UTF-16 code units.
    static constexpr int kMatchedLabelLimit = 120;

    explicit BrowserCoordinateResolver(Environment environment);

    // The matched element's point and frame, or none (with at most one
    // console line saying why). Never throws, except when cancelled.
    Task<std::optional<DOMTarget>> resolveDOMTarget(QString label, std::optional<QString> applicationName);
    // With a name (the given one, else the remembered external app's): the
    // name holds one of the browser name words as whole words. Without one:
    // the frontmost app's bundle identifier is one of the six Chromium ones.
    bool isChromiumBrowserFrontmost(const std::optional<QString>& applicationName) const;
    // The user's port (when at least 1 and not a default one), then the defaults.
    std::vector<int> debuggingPorts() const;
    // One expression that finds the element best matching `query` and
    // evaluates to its DOMMatch as JSON text, or "null".
    static QString domMatchScript(const QString& query);
    // The answer as a DOMMatch; none when it is not the JSON object with all
    // six keys of the right types.
    static std::optional<DOMMatch> decodeDOMMatch(const QString& answer);

    // "chrome", "chromium", "brave", "edge", "arc", "browser", "google docs",
    // "google sheets", "google slides".
    static const QStringList& browserNameWords();
    static const QStringList& chromiumBundleIdentifiers();

private:
    Environment m_environment;
};

}  // namespace diruzu
