// A reveal in the file viewer, as the application sees it on the desktop:
// Finder comes to the front with a window of the revealed item's folder, the
// item selected among the folder's other items; the reveal stays on record.

#include "VirtualDesktopTestSupport.h"

#include "platform/AppScripting.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/VirtualWorkspace.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

// A row of a window's lists, as accessibility reads it.
struct ShownRow {
    QString title;
    bool selected = false;
    friend bool operator==(const ShownRow&, const ShownRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ShownRow& row)
    {
        return out << row.title.toStdString() << (row.selected ? " (selected)" : "");
    }
};

class VirtualFileViewer : public ::testing::Test {
protected:
    VirtualFileViewer()
    {
        // A folder on this machine's disk: two files, a folder and a hidden file.
        QDir(root.path()).mkpath(QStringLiteral("Reports/logs"));
        for (const char* name : {"Reports/zeta.txt", "Reports/Alpha.txt", "Reports/.hidden"}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
        }
    }

    QString path(const char* relative) const { return root.filePath(QString::fromLatin1(relative)); }
    VirtualWorkspace& workspace() { return static_cast<VirtualWorkspace&>(*desktop.services.workspace); }

    std::optional<RunningApplication> frontmost() { return desktop.services.workspace->frontmostApplication(); }

    // The frontmost window on screen in the normal layer.
    VirtualWindow frontWindow()
    {
        for (const WindowId id : desktop.control().windowOrder()) {
            const auto shown = desktop.control().window(id);
            if (shown && shown->layer == 0 && shown->isVisible && !shown->isMinimized)
                return *shown;
        }
        throw std::runtime_error("no window in front");
    }

    std::vector<VirtualWindow> windowsTitled(const QString& title)
    {
        std::vector<VirtualWindow> found;
        for (const WindowId id : desktop.control().windowOrder()) {
            if (const auto shown = desktop.control().window(id); shown && shown->title == title)
                found.push_back(*shown);
        }
        return found;
    }

    // The rows of the app's focused window, in order.
    std::vector<ShownRow> rowsOfFocusedWindow(ProcessId pid)
    {
        AccessibilityService& accessibility = *desktop.services.accessibility;
        const auto window =
            accessibility.copyAttributeValue(accessibility.applicationElement(pid), QStringLiteral("AXFocusedWindow"));
        std::vector<ShownRow> rows;
        std::vector<AXElement> pending;
        if (const auto element = window.value.element())
            pending.push_back(*element);
        while (!pending.empty()) {
            const AXElement current = pending.front();
            pending.erase(pending.begin());
            const auto role = accessibility.copyAttributeValue(current, QStringLiteral("AXRole")).value.text();
            if (role == QStringLiteral("AXRow")) {
                rows.push_back(
                    {accessibility.copyAttributeValue(current, QStringLiteral("AXTitle")).value.text().value_or(""),
                     accessibility.copyAttributeValue(current, QStringLiteral("AXSelected"))
                         .value.boolValue()
                         .value_or(false)});
            }
            const auto children =
                accessibility.copyAttributeValue(current, QStringLiteral("AXChildren")).value.elements();
            if (children)
                pending.insert(pending.begin(), children->begin(), children->end());
        }
        return rows;
    }

    QTemporaryDir root;
    testing::LoadedDesktop desktop{QStringLiteral("resources/desktops/default.json")};
};

TEST_F(VirtualFileViewer, RevealBringsFinderForwardWithTheFolderWindowAndTheItemSelected)
{
    ASSERT_TRUE(root.isValid());
    ASSERT_EQ(frontmost()->localizedName, QStringLiteral("TextEdit"));

    workspace().activateFileViewerSelecting({path("Reports/logs")});

    const auto finder = frontmost();
    ASSERT_TRUE(finder);
    EXPECT_EQ(finder->bundleIdentifier, QStringLiteral("com.apple.finder"));
    const VirtualWindow front = frontWindow();
    EXPECT_EQ(front.pid, finder->pid);
    EXPECT_EQ(front.title, QStringLiteral("Reports"));
    // Hidden files are left out; Finder orders by name, case aside.
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid),
              (std::vector<ShownRow>{{"Alpha.txt", false}, {"logs", true}, {"zeta.txt", false}}));
    EXPECT_EQ(desktop.services.appScripting->runScript(appscript::finderFirstSelection),
              path("Reports/logs") + QLatin1Char('/'));
    EXPECT_EQ(workspace().fileViewerReveals(), std::vector<QStringList>{{path("Reports/logs")}});
}

// Finder keeps one window per folder: revealing in it again brings that
// window back, minimised or behind others, with the new selection and what
// the folder holds now; an item of another folder opens a window of its own.
TEST_F(VirtualFileViewer, RevealingAgainReusesTheFoldersWindow)
{
    ASSERT_TRUE(root.isValid());
    workspace().activateFileViewerSelecting({path("Reports/logs")});
    const WindowId first = frontWindow().id;
    desktop.control().updateWindow(first, [](VirtualWindow& window) { window.isMinimized = true; });
    desktop.control().setFrontmostApp(desktop.control().appByBundleIdentifier("com.apple.TextEdit")->pid);
    QFile(path("Reports/beta.txt")).open(QIODevice::WriteOnly);

    workspace().activateFileViewerSelecting({path("Reports/zeta.txt")});

    const auto finder = frontmost();
    ASSERT_EQ(finder->bundleIdentifier, QStringLiteral("com.apple.finder"));
    EXPECT_EQ(frontWindow().id, first);
    EXPECT_EQ(windowsTitled(QStringLiteral("Reports")).size(), 1u);
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid),
              (std::vector<ShownRow>{{"Alpha.txt", false}, {"beta.txt", false}, {"logs", false}, {"zeta.txt", true}}));

    workspace().activateFileViewerSelecting({path("Reports/logs/today.jsonl")});
    EXPECT_NE(frontWindow().id, first);
    EXPECT_EQ(frontWindow().title, QStringLiteral("logs"));
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid), (std::vector<ShownRow>{{"today.jsonl", true}}));
    EXPECT_EQ(workspace().fileViewerReveals().size(), 3u);
}

// The desktop's Finder: running, installed only (it is started), or absent
// (the reveal is only recorded and nothing comes forward).
struct FinderPresenceCase {
    const char* label;
    const char* scenario;
    bool showsFolder;
};

class VirtualFileViewerPresence : public ::testing::TestWithParam<FinderPresenceCase> {};

TEST_P(VirtualFileViewerPresence, FinderShowsTheFolderWhereTheDesktopHasIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Reports")));
    ManualClock clock;
    auto loaded = loadDesktopScenarioText(GetParam().scenario, QStringLiteral("finder.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    auto& workspace = static_cast<VirtualWorkspace&>(*loaded.desktop->services().workspace);
    const QString revealed = root.filePath(QStringLiteral("Reports"));

    workspace.activateFileViewerSelecting({revealed});

    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->localizedName, GetParam().showsFolder ? QStringLiteral("Finder") : QStringLiteral("TextEdit"));
    bool folderShown = false;
    for (const WindowId id : loaded.desktop->control().windowOrder())
        folderShown = folderShown || loaded.desktop->control().window(id)->title == QDir(root.path()).dirName();
    EXPECT_EQ(folderShown, GetParam().showsFolder);
    EXPECT_EQ(workspace.fileViewerReveals(), std::vector<QStringList>{{revealed}});
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, VirtualFileViewerPresence,
    ::testing::Values(
        FinderPresenceCase{"running",
                           R"({"apps": [{"pid": 301, "name": "Finder", "bundleId": "com.apple.finder"}, )"
                           R"({"pid": 634, "name": "TextEdit", "bundleId": "com.apple.TextEdit", "frontmost": true,
                               "windows": [{"title": "Untitled", "frame": [300, 140, 720, 520]}]}]})",
                           true},
        FinderPresenceCase{"installedOnly",
                           R"({"installedApps": [{"path": "/System/Library/CoreServices/Finder.app",
                               "bundleId": "com.apple.finder", "name": "Finder"}],
                               "apps": [{"pid": 634, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
                               "frontmost": true, "windows": [{"title": "Untitled", "frame": [300, 140, 720, 520]}]}]})",
                           true},
        FinderPresenceCase{"none",
                           R"({"apps": [{"pid": 634, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
                               "frontmost": true, "windows": [{"title": "Untitled", "frame": [300, 140, 720, 520]}]}]})",
                           false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
