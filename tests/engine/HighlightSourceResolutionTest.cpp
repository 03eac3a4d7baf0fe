// Where highlighted content comes from, on a virtual desktop with document
// windows, a browser, an app on a display above the main one and scripting
// answers (tests/fixtures/desktops/highlight-sources.json).

#include "engine/DiruzuEngine.h"

#include "RecordedEvents.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = platform::virtualdesktop;

// Counts the scripts asked, answering through the desktop.
class CountingScripting final : public AppScripting {
public:
    explicit CountingScripting(AppScripting& inner) : m_inner(inner) {}
    std::optional<QString> runScript(const QString& script) override
    {
        asked.push_back(script);
        return m_inner.runScript(script);
    }
    QStringList asked;

private:
    AppScripting& m_inner;
};

FocusHighlightWindowContext windowOf(const QString& app, const QString& bundle, ProcessId pid, const QString& title)
{
    FocusHighlightWindowContext window;
    window.appName = app;
    window.bundleIdentifier = bundle;
    window.processIdentifier = pid;
    window.windowTitle = title;
    return window;
}

// A short stroke around a centre in global AppKit points, its box grown by 12.
FocusHighlightContext strokeAt(Point centre, std::optional<FocusHighlightWindowContext> window)
{
    FocusHighlightContext highlight;
    highlight.globalAppKitPoints = {{centre.x - 40, centre.y - 10}, {centre.x + 40, centre.y + 10}};
    highlight.globalAppKitBoundingRect = Rect(centre.x - 52, centre.y - 22, 104, 44);
    highlight.hoveredWindow = std::move(window);
    return highlight;
}

const FocusHighlightWindowContext kTextEdit = windowOf("TextEdit", "com.apple.TextEdit", 634, "Quarterly Report.txt");
const FocusHighlightWindowContext kPreview = windowOf("Preview", "com.apple.Preview", 700, "Budget.pdf");
const FocusHighlightWindowContext kChrome = windowOf("Google Chrome", "com.google.Chrome", 523, "Chart");
const FocusHighlightWindowContext kViewer = windowOf("Viewer", "com.example.viewer", 810, "Chart");

// Centres in global AppKit points (the main display is 982 points high).
constexpr Point kOverTextEdit{600, 582};
constexpr Point kOverPreview{1260, 582};
constexpr Point kOverChrome{340, 682};
// On the upper display, over the viewer's image.
constexpr Point kOverViewer{300, 1782};

class HighlightSourceTest : public ::testing::Test {
protected:
    HighlightSourceTest()
    {
        auto loaded = vd::loadDesktopScenario(
            QDir(QStringLiteral(DIRUZU_TEST_SOURCE_DIR)).filePath("tests/fixtures/desktops/highlight-sources.json"),
            clock);
        EXPECT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        services = mac->services();
        scripting = std::make_unique<CountingScripting>(*services.appScripting);
    }

    HighlightSourceResolver resolver()
    {
        return HighlightSourceResolver(
            {services.accessibility, services.displays, services.workspace, scripting.get()});
    }

    std::optional<RunningApplication> app(ProcessId pid) { return services.workspace->runningApplication(pid); }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    DesktopServices services;
    std::unique_ptr<CountingScripting> scripting;
};

TEST_F(HighlightSourceTest, EngineAnswersTheFallbackWithoutHighlightOrPath)
{
    testing::RecordedEvents events;
    DiruzuEngine::Services engineServices;
    engineServices.clock = &clock;
    engineServices.recorder = &events;
    engineServices.workspace = services.workspace;
    DiruzuEngine engine({}, engineServices);
    engine.setHighlightServices({services.accessibility, services.displays, scripting.get(), {}});

    const auto response =
        engine.resolveHighlightSource({std::nullopt, QStringLiteral("  "), std::nullopt, QStringLiteral(" trace_42 ")});
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.traceID, QStringLiteral("trace_42"));
    const auto written = response.toJson();
    EXPECT_EQ(written["source"].dump(),
              R"({"ok":false,"kind":"screenshot_only","source":"highlight_screenshot","confidence":0.25,)"
              R"("reason":"source_file_unresolved","message":"Could not resolve a local file or URL. Diruzu can )"
              R"(still provide visual context for the highlighted region.","content_category":"visual","tools":[)"
              R"({"id":"visual_context","title":"Get visual context","endpoint":"/v1/visual-context","mode":)"
              R"("observe","reason":"Always useful for highlighted screen regions."},{"id":"screenshot_crop",)"
              R"("title":"Use screenshot crop","endpoint":"/v1/visual-context","mode":"observe","reason":"No )"
              R"(source file was resolved, so screenshot/crop context is the reliable fallback."}]})");

    ASSERT_EQ(events.events.size(), 1u);
    const auto& event = events.events.front();
    EXPECT_EQ(event.category, QStringLiteral("engine"));
    EXPECT_EQ(event.name, QStringLiteral("resolve_highlight_source"));
    EXPECT_EQ(event.status, QStringLiteral("failed"));
    EXPECT_EQ(event.metadata,
              (EventMetadata{{"trace_id", "trace_42"},
                             {"source_kind", "screenshot_only"},
                             {"content_category", "visual"},
                             {"file_path", "none"},
                             {"source_url", "none"},
                             {"tool_count", "2"}}));

    // Without a trace id one is made.
    EXPECT_TRUE(engine.resolveHighlightSource({}).traceID.startsWith(QStringLiteral("source_")));
}

TEST_F(HighlightSourceTest, AGivenPathInTheHomeFolderResolvesAndAMissingOneIsPassedOver)
{
    const auto found = resolver().resolveHighlightedSource(QStringLiteral("~/Documents/Quarterly Report.txt"),
                                                           std::nullopt, std::nullopt);
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.kind, QStringLiteral("local_file"));
    EXPECT_EQ(found.source, QStringLiteral("request.source_file_path"));
    EXPECT_EQ(found.confidence, 1.0);
    EXPECT_EQ(found.filePath, QStringLiteral("/Users/alex/Documents/Quarterly Report.txt"));
    EXPECT_EQ(found.sourceURL, QStringLiteral("file:///Users/alex/Documents/Quarterly%20Report.txt"));
    EXPECT_EQ(found.contentCategory, QStringLiteral("text"));
    EXPECT_EQ(found.mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(found.fileExtension, QStringLiteral("txt"));
    EXPECT_FALSE(found.appName);
    std::vector<QString> tools;
    for (const auto& tool : found.tools)
        tools.push_back(tool.id);
    EXPECT_EQ(tools, (std::vector<QString>{"visual_context", "open_source", "text_edit"}));

    // A path to nothing: the search goes on with the highlight.
    const auto fromHighlight = resolver().resolveHighlightedSource(QStringLiteral("~/Documents/Gone.txt"),
                                                                   strokeAt(kOverTextEdit, kTextEdit), std::nullopt);
    EXPECT_EQ(fromHighlight.source, QStringLiteral("accessibility.focused_window.AXDocument"));
}

struct HighlightCase {
    const char* label;
    Point centre;
    FocusHighlightWindowContext window;
    QString source;
    double confidence;
    QString kind;
    QString category;
    std::optional<QString> mimeType;
    std::optional<QString> filePath;
    std::optional<QString> sourceURL;
};

void PrintTo(const HighlightCase& testCase, std::ostream* out)
{
    *out << testCase.label;
}

class HighlightSources : public HighlightSourceTest, public ::testing::WithParamInterface<HighlightCase> {};

TEST_P(HighlightSources, ResolveFromTheHighlightedApp)
{
    const HighlightCase& expected = GetParam();
    const auto found =
        resolver().resolveHighlightedSource(std::nullopt, strokeAt(expected.centre, expected.window), std::nullopt);
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.source, expected.source);
    EXPECT_EQ(found.confidence, expected.confidence);
    EXPECT_EQ(found.kind, expected.kind);
    EXPECT_EQ(found.contentCategory, expected.category);
    EXPECT_EQ(found.mimeType, expected.mimeType);
    EXPECT_EQ(found.filePath, expected.filePath);
    EXPECT_EQ(found.sourceURL, expected.sourceURL);
    EXPECT_EQ(found.appName, expected.window.appName);
    EXPECT_EQ(found.processIdentifier, expected.window.processIdentifier);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, HighlightSources,
    ::testing::Values(
        // The text area names no file; the focused window does.
        HighlightCase{"textEditWindowDocument", kOverTextEdit, kTextEdit, "accessibility.focused_window.AXDocument",
                      0.7, "local_file", "text", "text/plain", "/Users/alex/Documents/Quarterly Report.txt",
                      "file:///Users/alex/Documents/Quarterly%20Report.txt"},
        // A display above the main one, at scale 1: the image element is hit.
        HighlightCase{"upperDisplayElement", kOverViewer, kViewer, "accessibility.element.AXFilename", 0.9,
                      "local_file", "image", "image/png", "/Users/alex/Pictures/Chart.png",
                      "file:///Users/alex/Pictures/Chart.png"},
        // Silent to accessibility: only its script knows the document.
        HighlightCase{"previewScript", kOverPreview, kPreview, "applescript.preview.front_document", 0.95, "local_file",
                      "pdf", "application/pdf", "/Users/alex/Documents/Budget.pdf",
                      "file:///Users/alex/Documents/Budget.pdf"},
        // The tab reports no address; the script does.
        HighlightCase{"chromeImageTab", kOverChrome, kChrome, "applescript.browser.active_tab", 0.45,
                      "remote_image_url", "image", "image/png", std::nullopt, "https://example.com/images/chart.png"}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(HighlightSourceTest, AnFtpTabIsIgnoredAndATargetAppEqualToTheHighlightedOneIsAskedOnce)
{
    mac->control().navigate(523, QStringLiteral("ftp://files.example.com/report.txt"));
    const auto highlight = strokeAt(kOverChrome, kChrome);

    const auto sameApp = resolver().resolveHighlightedSource(std::nullopt, highlight, app(523));
    EXPECT_EQ(sameApp.kind, QStringLiteral("screenshot_only"));
    EXPECT_EQ(sameApp.appName, QStringLiteral("Google Chrome"));
    EXPECT_EQ(scripting->asked, QStringList{appscript::chromeFrontTabURL});

    // Another target app is asked after the highlighted one.
    scripting->asked.clear();
    const auto viaTarget = resolver().resolveHighlightedSource(std::nullopt, highlight, app(301));
    EXPECT_EQ(scripting->asked, (QStringList{appscript::chromeFrontTabURL, appscript::finderFirstSelection}));
    EXPECT_EQ(viaTarget.source, QStringLiteral("applescript.finder.selection"));
    EXPECT_EQ(viaTarget.confidence, 0.8);
    EXPECT_EQ(viaTarget.appName, QStringLiteral("Finder"));
    EXPECT_EQ(viaTarget.contentCategory, QStringLiteral("markdown"));

    // An app that refuses to be scripted gives nothing.
    mac->control().updateApp(301, [](vd::VirtualApp& finder) { finder.refusesScripting = true; });
    EXPECT_EQ(resolver().resolveHighlightedSource(std::nullopt, highlight, app(301)).kind,
              QStringLiteral("screenshot_only"));
}

TEST_F(HighlightSourceTest, TargetApplicationContextRefusesThisAppAndNamesTheOthers)
{
    const auto own = app(745);
    ASSERT_TRUE(own);
    EXPECT_FALSE(resolver().targetApplicationWindowContext(own));
    RunningApplication unnamed;
    unnamed.pid = 900;
    EXPECT_EQ(resolver().targetApplicationWindowContext(unnamed)->appName, QStringLiteral("Unknown"));
    unnamed.bundleIdentifier = QStringLiteral("com.example.tool");
    EXPECT_EQ(resolver().targetApplicationWindowContext(unnamed)->appName, QStringLiteral("com.example.tool"));
    unnamed.pid = 0;
    EXPECT_FALSE(resolver().targetApplicationWindowContext(unnamed));
}

TEST(HighlightSamplePoints, DropsRepeatsOfTheSameWholePointInOrder)
{
    FocusHighlightContext highlight;
    highlight.globalAppKitBoundingRect = Rect(0, 0, 100, 40);  // centre (50, 20)
    // Ten points: the first two fall outside the last eight; (50.9, 20.2)
    // repeats the centre, (-0.5, 3) keys as (0, 3) like (0.7, 3.9).
    highlight.globalAppKitPoints = {{1, 1},    {2, 2},     {50.9, 20.2}, {10, 10}, {0.7, 3.9},
                                    {-0.5, 3}, {10.4, 10}, {75, 20},     {60, 5},  {60, 5}};
    const std::vector<Point> expected = {{50, 20}, {10, 10}, {0.7, 3.9}, {75, 20}, {60, 5}, {25, 20}};
    EXPECT_EQ(highlightSamplePoints(highlight), expected);
}

struct CategoryCase {
    const char* label;
    std::optional<QString> extension;
    std::optional<QString> url;
    QString kind;
    QString category;
    std::optional<QString> mimeType;
};

void PrintTo(const CategoryCase& testCase, std::ostream* out)
{
    *out << testCase.label;
}

class HighlightCategories : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(HighlightCategories, CategoryAndMimeType)
{
    const auto& expected = GetParam();
    const QString category = highlightContentCategory(expected.extension, expected.url, expected.kind);
    EXPECT_EQ(category, expected.category);
    EXPECT_EQ(highlightMIMEType(expected.extension, category), expected.mimeType);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HighlightCategories,
    ::testing::Values(
        CategoryCase{"pageHtml", "html", "https://a.example/x.html", "remote_page_url", "code", "text/html"},
        CategoryCase{"pageWithoutExtension", "", "https://a.example/", "remote_page_url", "web", std::nullopt},
        CategoryCase{"fileWithoutExtension", "", "file:///tmp/README", "local_file", "unknown", std::nullopt},
        CategoryCase{"zipFile", "zip", "file:///tmp/a.zip", "local_file", "file", std::nullopt},
        CategoryCase{"zipPage", "zip", "https://a.example/a.zip", "remote_page_url", "web", std::nullopt},
        CategoryCase{"swiftCode", "swift", "file:///tmp/a.swift", "local_file", "code", "text/plain"},
        CategoryCase{"jsonl", "jsonl", "file:///tmp/a.jsonl", "local_file", "json", std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace
}  // namespace diruzu
