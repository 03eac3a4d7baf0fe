#include "engine/HighlightSourceResolution.h"

#include "core/Numeric.h"
#include "core/Text.h"
#include "engine/RecordJsonWriting.h"
#include "grounding/ScreenPointInspector.h"

#include <QSet>

namespace diruzu {

namespace {

using json::OrderedJson;
using recordjson::putText;
using Resolution = DiruzuHighlightSourceResolution;

const QString kURL = QStringLiteral("AXURL");
const QString kDocument = QStringLiteral("AXDocument");
const QString kFilename = QStringLiteral("AXFilename");
const QString kLocalFile = QStringLiteral("local_file");
const QString kRemotePage = QStringLiteral("remote_page_url");
const QString kRemoteImage = QStringLiteral("remote_image_url");
const QString kScreenshotOnly = QStringLiteral("screenshot_only");

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> set = {"jpg",  "jpeg", "png",  "heic", "heif", "webp",
                                      "avif", "tif",  "tiff", "gif",  "bmp"};
    return set;
}

// The lower-cased extension of a path's last component ("" without one).
QString pathExtension(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return text::lowercased(name.mid(dot + 1));
}

// The extension of a URL text parsed again; nothing when it does not parse.
std::optional<QString> urlTextExtension(const QString& urlText)
{
    const QUrl parsed(urlText, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    return pathExtension(parsed.path());
}

// App fields from the window context, text fields from the highlight.
void fillContext(Resolution& resolution, const std::optional<FocusHighlightWindowContext>& window,
                 const std::optional<FocusHighlightContext>& highlight)
{
    if (window) {
        resolution.appName = window->appName;
        resolution.bundleIdentifier = window->bundleIdentifier;
        resolution.processIdentifier = window->processIdentifier;
        resolution.windowTitle = window->windowTitle;
    }
    if (highlight) {
        if (highlight->textSelection)
            resolution.selectedText = highlight->textSelection->selectedText;
        const Rect& box = highlight->globalAppKitBoundingRect;
        resolution.highlightScreenRect = std::array<double, 4>{box.minX(), box.minY(), box.width(), box.height()};
    }
}

bool hasAppNameAndBundle(const std::optional<FocusHighlightWindowContext>& window)
{
    return window && !window->appName.isEmpty() && window->bundleIdentifier;
}

}  // namespace

// ---------------------------------------------------------------- records

OrderedJson DiruzuHighlightToolCapability::toJson() const
{
    OrderedJson object;
    object["id"] = json::toStd(id);
    object["title"] = json::toStd(title);
    putText(object, "endpoint", endpoint);
    object["mode"] = json::toStd(mode);
    object["reason"] = json::toStd(reason);
    return object;
}

OrderedJson DiruzuHighlightSourceResolution::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    object["kind"] = json::toStd(kind);
    object["source"] = json::toStd(source);
    putText(object, "file_path", filePath);
    putText(object, "source_url", sourceURL);
    putText(object, "app_name", appName);
    putText(object, "bundle_identifier", bundleIdentifier);
    if (processIdentifier)
        object["process_identifier"] = *processIdentifier;
    putText(object, "window_title", windowTitle);
    object["confidence"] = confidence;
    putText(object, "reason", reason);
    putText(object, "message", message);
    object["content_category"] = json::toStd(contentCategory);
    putText(object, "file_extension", fileExtension);
    putText(object, "mime_type", mimeType);
    putText(object, "selected_text", selectedText);
    if (highlightScreenRect) {
        OrderedJson rect = OrderedJson::array();
        for (double value : *highlightScreenRect)
            rect.push_back(value);
        object["highlight_screen_rect"] = rect;
    }
    object["tools"] = recordjson::list(tools);
    return object;
}

OrderedJson DiruzuHighlightSourceResponse::toJson() const
{
    OrderedJson object;
    object["ok"] = ok;
    object["trace_id"] = json::toStd(traceID);
    object["source"] = source.toJson();
    return object;
}

// ---------------------------------------------------------------- helpers

std::optional<QString> firstNonEmptyTrimmed(const std::vector<std::optional<QString>>& texts)
{
    for (const auto& candidate : texts) {
        if (!candidate)
            continue;
        QString trimmed = text::trimmingWhitespaceAndNewlines(*candidate);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

std::vector<Point> highlightSamplePoints(const FocusHighlightContext& highlight)
{
    const Rect& box = highlight.globalAppKitBoundingRect;
    const Point centre{box.midX(), box.midY()};
    std::vector<Point> candidates{centre};
    const auto& stroke = highlight.globalAppKitPoints;
    const std::size_t first = stroke.size() > HighlightSourceResolver::strokePointsSampled
        ? stroke.size() - HighlightSourceResolver::strokePointsSampled
        : 0;
    candidates.insert(candidates.end(), stroke.begin() + static_cast<std::ptrdiff_t>(first), stroke.end());
    candidates.push_back(centre);
    candidates.push_back({box.minX() + 0.25 * box.width(), box.midY()});
    candidates.push_back({box.minX() + 0.75 * box.width(), box.midY()});

    std::vector<Point> points;
    QSet<QString> seen;
    for (const Point& point : candidates) {
        // A coordinate that is not a finite number has no whole part: it
        // keys as text so that it is still asked about only once.
        const auto whole = [](double value) {
            const auto cut = numeric::truncatedInteger<long long>(value);
            return cut ? QString::number(*cut) : QString::number(value);
        };
        const QString key = whole(point.x) + QLatin1Char(':') + whole(point.y);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        points.push_back(point);
    }
    return points;
}

QString highlightContentCategory(const std::optional<QString>& extension, const std::optional<QString>& sourceURL,
                                 const QString& kind)
{
    static const QSet<QString> code = {"swift", "py", "js", "jsx", "ts",  "tsx",  "html", "css", "scss",
                                       "java",  "kt", "go", "rs",  "rb",  "php",  "c",    "h",   "cpp",
                                       "hpp",   "m",  "mm", "sh",  "zsh", "bash", "sql"};
    static const QSet<QString> markdown = {"md", "markdown", "mdx"};
    static const QSet<QString> jsonSet = {"json", "jsonl"};
    static const QSet<QString> textSet = {"txt",  "text", "rtf",  "log", "csv", "tsv",
                                          "yaml", "yml",  "toml", "ini", "env"};
    if (!extension || extension->isEmpty()) {
        if (kind == kRemotePage)
            return QStringLiteral("web");
        if (kind == kScreenshotOnly)
            return QStringLiteral("visual");
        return QStringLiteral("unknown");
    }
    if (imageExtensions().contains(*extension))
        return QStringLiteral("image");
    if (code.contains(*extension))
        return QStringLiteral("code");
    if (markdown.contains(*extension))
        return QStringLiteral("markdown");
    if (jsonSet.contains(*extension))
        return QStringLiteral("json");
    if (textSet.contains(*extension))
        return QStringLiteral("text");
    if (*extension == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (!sourceURL)
        return QStringLiteral("file");
    return kind == kRemotePage ? QStringLiteral("web") : QStringLiteral("file");
}

std::optional<QString> highlightMIMEType(const std::optional<QString>& extension, const QString& category)
{
    static const QHash<QString, QString> byExtension = {
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},  {"png", "image/png"},
        {"heic", "image/heic"},       {"heif", "image/heif"},  {"webp", "image/webp"},
        {"avif", "image/avif"},       {"tif", "image/tiff"},   {"tiff", "image/tiff"},
        {"gif", "image/gif"},         {"bmp", "image/bmp"},    {"pdf", "application/pdf"},
        {"json", "application/json"}, {"md", "text/markdown"}, {"markdown", "text/markdown"},
        {"html", "text/html"},        {"htm", "text/html"},    {"csv", "text/csv"}};
    if (!extension)
        return category == QLatin1String("text") ? std::optional<QString>(QStringLiteral("text/plain")) : std::nullopt;
    if (auto found = byExtension.find(*extension); found != byExtension.end())
        return *found;
    if (category == QLatin1String("text") || category == QLatin1String("code") || category == QLatin1String("markdown"))
        return QStringLiteral("text/plain");
    return std::nullopt;
}

std::vector<DiruzuHighlightToolCapability> highlightToolCapabilities(const QString& kind, const QString& category,
                                                                     const std::optional<QString>& filePath,
                                                                     const std::optional<QString>& sourceURL,
                                                                     const std::optional<QString>& selectedText)
{
    const QString workflowPlan = QStringLiteral("/v1/workflow-plan");
    const QString visualContext = QStringLiteral("/v1/visual-context");
    std::vector<DiruzuHighlightToolCapability> tools;
    tools.push_back({"visual_context", "Get visual context", visualContext, "observe",
                     "Always useful for highlighted screen regions."});
    if (filePath || sourceURL)
        tools.push_back({"open_source", "Open source", workflowPlan, "action",
                         "The highlighted context resolved to a file or URL."});
    if (category == QLatin1String("text") || category == QLatin1String("code") || category == QLatin1String("markdown")
        || category == QLatin1String("json"))
        tools.push_back({"text_edit", "Edit text", std::nullopt, "agent_file_tool",
                         "Text-like files should be edited by the outer agent using file tools, then verified "
                         "through Diruzu if needed."});
    if (category == QLatin1String("pdf"))
        tools.push_back({"document_extract", "Extract document text", std::nullopt, "agent_file_tool",
                         "PDFs need document parsing or visual context before editing."});
    if (selectedText && !selectedText->isEmpty())
        tools.push_back({"selected_text_edit", "Edit selected text", workflowPlan, "action",
                         "Diruzu captured an active text selection or painted text range."});
    if (kind == kScreenshotOnly)
        tools.push_back({"screenshot_crop", "Use screenshot crop", visualContext, "observe",
                         "No source file was resolved, so screenshot/crop context is the reliable fallback."});
    return tools;
}

// ---------------------------------------------------------------- resolver

HighlightSourceResolver::HighlightSourceResolver(Environment environment) : m_environment(environment)
{
}

Resolution
HighlightSourceResolver::resolveHighlightedSource(const std::optional<QString>& path,
                                                  const std::optional<FocusHighlightContext>& highlight,
                                                  const std::optional<RunningApplication>& targetApplication) const
{
    const std::optional<WindowContext> hovered = highlight ? highlight->hoveredWindow : std::nullopt;
    if (path) {
        if (auto found =
                resolveLocalFileSource(*path, QStringLiteral("request.source_file_path"), hovered, highlight, 1.0))
            return *found;
    }
    if (highlight) {
        if (auto found = resolveHighlightSourceFromAccessibility(*highlight))
            return *found;
        if (auto found = resolveDocumentViaAppleScript(hovered, *highlight))
            return *found;
        if (auto found = resolveBrowserURLViaAppleScript(hovered, *highlight))
            return *found;
        const auto target = targetApplicationWindowContext(targetApplication);
        const std::optional<QString> hoveredBundle = hovered ? hovered->bundleIdentifier : std::nullopt;
        if (target && target->bundleIdentifier != hoveredBundle) {
            if (auto found = resolveDocumentViaAppleScript(target, *highlight))
                return *found;
            if (auto found = resolveBrowserURLViaAppleScript(target, *highlight))
                return *found;
        }
    }

    Resolution fallback;
    fallback.ok = false;
    fallback.kind = kScreenshotOnly;
    fallback.source = QStringLiteral("highlight_screenshot");
    fallback.confidence = 0.25;
    fallback.reason = QStringLiteral("source_file_unresolved");
    fallback.message = QStringLiteral(
        "Could not resolve a local file or URL. Diruzu can still provide visual context for the highlighted region.");
    fallback.contentCategory = QStringLiteral("visual");
    fillContext(fallback, hovered, highlight);
    fallback.tools = highlightToolCapabilities(kScreenshotOnly, fallback.contentCategory, std::nullopt, std::nullopt,
                                               fallback.selectedText);
    return fallback;
}

std::optional<Resolution> HighlightSourceResolver::resolveLocalFileSource(
    const QString& given, const QString& label, const std::optional<WindowContext>& window,
    const std::optional<FocusHighlightContext>& highlight, double confidence) const
{
    QString expanded = given;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = m_environment.workspace->homeDirectoryPath() + expanded.mid(1);
    const QString trimmed = text::trimmingWhitespaceAndNewlines(expanded);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(trimmed);
    const QString filePath = url.toLocalFile();
    if (!m_environment.workspace->fileExists(filePath))
        return std::nullopt;

    Resolution resolution;
    resolution.ok = true;
    resolution.kind = kLocalFile;
    resolution.source = label;
    resolution.confidence = confidence;
    resolution.filePath = filePath;
    resolution.sourceURL = url.toString(QUrl::FullyEncoded);
    resolution.fileExtension = pathExtension(filePath);
    if (resolution.fileExtension->isEmpty())
        resolution.fileExtension = urlTextExtension(*resolution.sourceURL);
    resolution.contentCategory = highlightContentCategory(resolution.fileExtension, resolution.sourceURL, kLocalFile);
    resolution.mimeType = highlightMIMEType(resolution.fileExtension, resolution.contentCategory);
    fillContext(resolution, window, highlight);
    resolution.message = QStringLiteral("Resolved the local file for the highlighted context.");
    resolution.tools = highlightToolCapabilities(kLocalFile, resolution.contentCategory, resolution.filePath,
                                                 resolution.sourceURL, resolution.selectedText);
    return resolution;
}

std::optional<Resolution> HighlightSourceResolver::resolveURLSource(
    const QUrl& url, const QString& label, const std::optional<WindowContext>& window,
    const std::optional<FocusHighlightContext>& highlight, double confidence) const
{
    if (url.isLocalFile())
        return resolveLocalFileSource(url.toLocalFile(), label, window, highlight, confidence);
    Resolution resolution;
    resolution.ok = true;
    resolution.kind = imageExtensions().contains(pathExtension(url.path())) ? kRemoteImage : kRemotePage;
    resolution.source = label;
    resolution.confidence = confidence;
    resolution.sourceURL = url.toString(QUrl::FullyEncoded);
    resolution.fileExtension = urlTextExtension(*resolution.sourceURL);
    resolution.contentCategory =
        highlightContentCategory(resolution.fileExtension, resolution.sourceURL, resolution.kind);
    resolution.mimeType = highlightMIMEType(resolution.fileExtension, resolution.contentCategory);
    fillContext(resolution, window, highlight);
    resolution.message =
        QStringLiteral("Resolved a browser URL. The outer agent can inspect or download it if needed.");
    resolution.tools = highlightToolCapabilities(resolution.kind, resolution.contentCategory, std::nullopt,
                                                 resolution.sourceURL, resolution.selectedText);
    return resolution;
}

std::optional<Resolution> HighlightSourceResolver::resolveSourceFromElementAttributes(
    const AXElement& element, const QString& labelPrefix, const std::optional<WindowContext>& window,
    const FocusHighlightContext& highlight, double confidence) const
{
    for (const QString& attribute : {kURL, kDocument, kFilename}) {
        const auto read = m_environment.accessibility->copyAttributeValue(element, attribute);
        if (!read.ok())
            continue;
        const QString label = labelPrefix + QLatin1Char('.') + attribute;
        std::optional<Resolution> found;
        if (auto url = read.value.url()) {
            found = resolveURLSource(*url, label, window, highlight, confidence);
        } else if (auto value = read.value.text()) {
            const QUrl parsed(*value, QUrl::StrictMode);
            if (parsed.isValid() && !parsed.scheme().isEmpty())
                found = resolveURLSource(parsed, label, window, highlight, confidence);
            else
                found = resolveLocalFileSource(*value, label, window, highlight, confidence);
        }
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<AXElement> HighlightSourceResolver::elementAttribute(const AXElement& element,
                                                                   const QString& attribute) const
{
    const auto read = m_environment.accessibility->copyAttributeValue(element, attribute);
    if (!read.ok())
        return std::nullopt;
    auto value = read.value.element();
    if (!value || value->isNull())
        return std::nullopt;
    return value;
}

std::optional<Resolution>
HighlightSourceResolver::resolveHighlightSourceFromAccessibility(const FocusHighlightContext& highlight) const
{
    if (!highlight.hoveredWindow)
        return std::nullopt;
    const WindowContext& window = *highlight.hoveredWindow;
    const ProcessId pid = window.processIdentifier;
    AccessibilityService& accessibility = *m_environment.accessibility;
    for (const Point& point : highlightSamplePoints(highlight)) {
        const Point topLeft = flipScreenPointY(point, *m_environment.displays);
        // Set on the system-wide element, this timeout becomes the default of
        // every element of the process that has none of its own.
        const AXElement systemWide = accessibility.systemWideElement();
        accessibility.setMessagingTimeout(systemWide, messagingTimeoutSeconds);
        const Point asked{static_cast<float>(topLeft.x), static_cast<float>(topLeft.y)};
        const auto hit = accessibility.copyElementAtPosition(systemWide, asked);
        if (!hit.ok() || hit.value.isNull())
            continue;
        const auto owner = accessibility.pid(hit.value);
        if (!owner.ok() || owner.value != pid)
            continue;
        if (auto found = resolveSourceFromElementAttributes(hit.value, QStringLiteral("accessibility.element"), window,
                                                            highlight, 0.9))
            return found;
    }

    const AXElement application = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(application, messagingTimeoutSeconds);
    if (auto focused = elementAttribute(application, QStringLiteral("AXFocusedUIElement"))) {
        if (auto found = resolveSourceFromElementAttributes(*focused, QStringLiteral("accessibility.focused_element"),
                                                            window, highlight, 0.75))
            return found;
    }
    const auto focusedWindow = elementAttribute(application, QStringLiteral("AXFocusedWindow"));
    if (!focusedWindow)
        return std::nullopt;
    if (auto found = resolveSourceFromElementAttributes(*focusedWindow, QStringLiteral("accessibility.focused_window"),
                                                        window, highlight, 0.7))
        return found;
    int visits = 0;
    return searchDescendantsForSource(*focusedWindow, 0, visits, highlight);
}

std::optional<Resolution>
HighlightSourceResolver::searchDescendantsForSource(const AXElement& element, int depth, int& visits,
                                                    const FocusHighlightContext& highlight) const
{
    if (depth > maximumSearchDepth || visits >= maximumSearchVisits)
        return std::nullopt;
    ++visits;
    if (auto found = resolveSourceFromElementAttributes(element, QStringLiteral("accessibility.descendant"),
                                                        highlight.hoveredWindow, highlight, 0.6))
        return found;
    const auto children = m_environment.accessibility->copyAttributeValue(element, QStringLiteral("AXChildren"));
    if (!children.ok())
        return std::nullopt;
    for (const AXElement& child : children.value.elements().value_or(std::vector<AXElement>{})) {
        if (auto found = searchDescendantsForSource(child, depth + 1, visits, highlight))
            return found;
    }
    return std::nullopt;
}

std::optional<Resolution>
HighlightSourceResolver::resolveDocumentViaAppleScript(const std::optional<WindowContext>& window,
                                                       const FocusHighlightContext& highlight) const
{
    if (!hasAppNameAndBundle(window) || !m_environment.appScripting)
        return std::nullopt;
    const QString& bundle = *window->bundleIdentifier;
    const QString* script = nullptr;
    QString label;
    double confidence = 0.95;
    if (bundle == QLatin1String("com.apple.Preview")) {
        script = &appscript::previewFrontDocument;
        label = QStringLiteral("applescript.preview.front_document");
    } else if (bundle == QLatin1String("com.apple.TextEdit")) {
        script = &appscript::textEditFrontDocument;
        label = QStringLiteral("applescript.textedit.front_document");
    } else if (bundle == QLatin1String("com.apple.finder")) {
        script = &appscript::finderFirstSelection;
        label = QStringLiteral("applescript.finder.selection");
        confidence = 0.8;
    } else {
        return std::nullopt;
    }
    const auto answer = m_environment.appScripting->runScript(*script);
    if (!answer)
        return std::nullopt;
    return resolveLocalFileSource(*answer, label, window, highlight, confidence);
}

std::optional<Resolution>
HighlightSourceResolver::resolveBrowserURLViaAppleScript(const std::optional<WindowContext>& window,
                                                         const FocusHighlightContext& highlight) const
{
    if (!hasAppNameAndBundle(window) || !m_environment.appScripting)
        return std::nullopt;
    const QString& bundle = *window->bundleIdentifier;
    const QString* script = nullptr;
    if (bundle == QLatin1String("com.apple.Safari"))
        script = &appscript::safariFrontTabURL;
    else if (bundle == QLatin1String("com.google.Chrome"))
        script = &appscript::chromeFrontTabURL;
    else
        return std::nullopt;
    const auto answer = m_environment.appScripting->runScript(*script);
    if (!answer)
        return std::nullopt;
    const QUrl url(*answer, QUrl::StrictMode);
    const QString scheme = text::lowercased(url.scheme());
    if (!url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")))
        return std::nullopt;
    const double confidence = scheme == QLatin1String("file") ? 0.75 : 0.45;
    return resolveURLSource(url, QStringLiteral("applescript.browser.active_tab"), window, highlight, confidence);
}

std::optional<FocusHighlightWindowContext>
HighlightSourceResolver::targetApplicationWindowContext(const std::optional<RunningApplication>& application) const
{
    if (!application || application->pid < 1)
        return std::nullopt;
    if (application->bundleIdentifier == m_environment.workspace->currentApplication().bundleIdentifier)
        return std::nullopt;
    WindowContext context;
    context.appName =
        application->localizedName.value_or(application->bundleIdentifier.value_or(QStringLiteral("Unknown")));
    context.bundleIdentifier = application->bundleIdentifier;
    context.processIdentifier = application->pid;
    return context;
}

}  // namespace diruzu
