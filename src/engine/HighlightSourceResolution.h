#pragma once

// Where highlighted screen content comes from: a local file, a web page or
// image URL, or, when nothing better is found, the highlighted region
// itself, with the app and window it was painted over, the selected text, a
// content category and MIME type, a confidence and the tools an outer agent
// should use next. Sources are tried in a fixed order: a path the agent
// gives, the accessibility tree of the highlighted app, scripting questions
// to a few document apps and browsers, then the screenshot fallback.
//
// Synchronous on the main thread; accessibility questions wait at most 0.2 s
// each, a script at most as long as the scripting service allows.

#include "core/Json.h"
#include "engine/FocusHighlightContext.h"
#include "platform/AccessibilityService.h"
#include "platform/AppScripting.h"
#include "platform/Displays.h"
#include "platform/Workspace.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

namespace diruzu {

// The request body; each key may be absent. Both spellings are accepted.
struct DiruzuHighlightSourceRequest {
    std::optional<QString> sourceFilePath;
    std::optional<QString> source_file_path;
    std::optional<QString> traceID;
    std::optional<QString> trace_id;
};

struct DiruzuHighlightToolCapability {
    QString id;
    QString title;
    std::optional<QString> endpoint;
    QString mode;
    QString reason;

    json::OrderedJson toJson() const;
    friend bool operator==(const DiruzuHighlightToolCapability&, const DiruzuHighlightToolCapability&) = default;
};

// Written with snake_case keys; absent optionals left out.
struct DiruzuHighlightSourceResolution {
    bool ok = false;
    QString kind;
    QString source;
    std::optional<QString> filePath;
    std::optional<QString> sourceURL;
    std::optional<QString> appName;
    std::optional<QString> bundleIdentifier;
    std::optional<std::int64_t> processIdentifier;
    std::optional<QString> windowTitle;
    double confidence = 0;
    std::optional<QString> reason;
    std::optional<QString> message;
    QString contentCategory;
    std::optional<QString> fileExtension;
    std::optional<QString> mimeType;
    std::optional<QString> selectedText;
    // [minX, minY, width, height] in global AppKit points.
    std::optional<std::array<double, 4>> highlightScreenRect;
    std::vector<DiruzuHighlightToolCapability> tools;

    json::OrderedJson toJson() const;
};

struct DiruzuHighlightSourceResponse {
    bool ok = false;
    QString traceID;
    DiruzuHighlightSourceResolution source;

    json::OrderedJson toJson() const;
};

// The first text that is not empty once trimmed of white space and line
// breaks, trimmed; nothing when there is none.
std::optional<QString> firstNonEmptyTrimmed(const std::vector<std::optional<QString>>& texts);

// The points asked about, in order: the bounding rectangle's centre, the last
// 8 stroke points, the centre again, and the points at a quarter and three
// quarters of the width on the middle line; a point whose coordinates, cut to
// whole numbers toward zero, repeat an earlier one's is dropped.
std::vector<Point> highlightSamplePoints(const FocusHighlightContext& highlight);

QString highlightContentCategory(const std::optional<QString>& extension, const std::optional<QString>& sourceURL,
                                 const QString& kind);
std::optional<QString> highlightMIMEType(const std::optional<QString>& extension, const QString& category);
std::vector<DiruzuHighlightToolCapability> highlightToolCapabilities(const QString& kind, const QString& category,
                                                                     const std::optional<QString>& filePath,
                                                                     const std::optional<QString>& sourceURL,
                                                                     const std::optional<QString>& selectedText);

class HighlightSourceResolver {
public:
    struct Environment {
        AccessibilityService* accessibility = nullptr;
        Displays* displays = nullptr;
        Workspace* workspace = nullptr;
        // Null: no scripting questions.
        AppScripting* appScripting = nullptr;
    };

    static constexpr double messagingTimeoutSeconds = 0.2;
    static constexpr int maximumSearchDepth = 3;
    static constexpr int maximumSearchVisits = 80;
    static constexpr int strokePointsSampled = 8;

    using Resolution = DiruzuHighlightSourceResolution;
    using WindowContext = FocusHighlightWindowContext;

    explicit HighlightSourceResolver(Environment environment);

    // Always an answer: the screenshot fallback when nothing else is found.
    Resolution resolveHighlightedSource(const std::optional<QString>& path,
                                        const std::optional<FocusHighlightContext>& highlight,
                                        const std::optional<RunningApplication>& targetApplication) const;

    std::optional<Resolution> resolveLocalFileSource(const QString& text, const QString& label,
                                                     const std::optional<WindowContext>& window,
                                                     const std::optional<FocusHighlightContext>& highlight,
                                                     double confidence) const;
    std::optional<Resolution> resolveURLSource(const QUrl& url, const QString& label,
                                               const std::optional<WindowContext>& window,
                                               const std::optional<FocusHighlightContext>& highlight,
                                               double confidence) const;
    std::optional<Resolution> resolveHighlightSourceFromAccessibility(const FocusHighlightContext& highlight) const;
    std::optional<Resolution> resolveDocumentViaAppleScript(const std::optional<WindowContext>& window,
                                                            const FocusHighlightContext& highlight) const;
    std::optional<Resolution> resolveBrowserURLViaAppleScript(const std::optional<WindowContext>& window,
                                                              const FocusHighlightContext& highlight) const;
    // A window context for the app the user works in; none for this
    // application itself or a process id below 1.
    std::optional<WindowContext>
    targetApplicationWindowContext(const std::optional<RunningApplication>& application) const;

private:
    std::optional<Resolution> resolveSourceFromElementAttributes(const AXElement& element, const QString& labelPrefix,
                                                                 const std::optional<WindowContext>& window,
                                                                 const FocusHighlightContext& highlight,
                                                                 double confidence) const;
    std::optional<Resolution> searchDescendantsForSource(const AXElement& element, int depth, int& visits,
                                                         const FocusHighlightContext& highlight) const;
    std::optional<AXElement> elementAttribute(const AXElement& element, const QString& attribute) const;

    Environment m_environment;
};

}  // namespace diruzu
