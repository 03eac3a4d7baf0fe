// A reveal in the file viewer, as the application sees it on the desktop:
// Finder comes to the front with a window of the revealed item's folder, the
// item selected among the folder's other items; the reveal stays on record.

#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include "platform/AppScripting.h"
#include "platform/virtual/VirtualMac.h"
#include "platform/virtual/VirtualWorkspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>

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

// Holds every thread of the worker pool until opened (or gone): a folder
// read on a worker waits meanwhile, so what a window shows at once is only
// what the reveal read on the calling thread.
class HeldWorkers {
public:
    HeldWorkers()
    {
        QThreadPool& pool = *QThreadPool::globalInstance();
        for (int thread = 0; thread < pool.maxThreadCount(); ++thread)
            pool.start([held = m_held] { held->wait(); });
    }
    ~HeldWorkers() { open(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void open()
    {
        if (!m_opened)
            m_held->count_down();
        m_opened = true;
    }

private:
    std::shared_ptr<std::latch> m_held = std::make_shared<std::latch>(1);
    bool m_opened = false;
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

    // Calls `visit` with each element of the app's focused window and its
    // role, in document order.
    void eachElementOfFocusedWindow(ProcessId pid, const std::function<void(const AXElement&, const QString&)>& visit)
    {
        AccessibilityService& accessibility = *desktop.services.accessibility;
        const auto window =
            accessibility.copyAttributeValue(accessibility.applicationElement(pid), QStringLiteral("AXFocusedWindow"));
        std::vector<AXElement> pending;
        if (const auto element = window.value.element())
            pending.push_back(*element);
        while (!pending.empty()) {
            const AXElement current = pending.front();
            pending.erase(pending.begin());
            visit(current,
                  accessibility.copyAttributeValue(current, QStringLiteral("AXRole")).value.text().value_or(""));
            const auto children =
                accessibility.copyAttributeValue(current, QStringLiteral("AXChildren")).value.elements();
            if (children)
                pending.insert(pending.begin(), children->begin(), children->end());
        }
    }

    // The rows of the app's focused window, in order.
    std::vector<ShownRow> rowsOfFocusedWindow(ProcessId pid)
    {
        AccessibilityService& accessibility = *desktop.services.accessibility;
        std::vector<ShownRow> rows;
        eachElementOfFocusedWindow(pid, [&](const AXElement& element, const QString& role) {
            if (role == QStringLiteral("AXRow")) {
                rows.push_back(
                    {accessibility.copyAttributeValue(element, QStringLiteral("AXTitle")).value.text().value_or(""),
                     accessibility.copyAttributeValue(element, QStringLiteral("AXSelected"))
                         .value.boolValue()
                         .value_or(false)});
            }
        });
        return rows;
    }

    // Whether the selected row of the app's focused window lies within its
    // list's scroll area, as the user sees it.
    bool selectedRowShows(ProcessId pid)
    {
        AccessibilityService& accessibility = *desktop.services.accessibility;
        std::optional<Rect> area;
        std::optional<Rect> selectedRow;
        eachElementOfFocusedWindow(pid, [&](const AXElement& element, const QString& role) {
            const auto frame = accessibility.copyAttributeValue(element, QStringLiteral("AXFrame")).value.rect();
            if (role == QStringLiteral("AXScrollArea"))
                area = frame;
            else if (role == QStringLiteral("AXRow")
                     && accessibility.copyAttributeValue(element, QStringLiteral("AXSelected")).value.boolValue()
                         == true)
                selectedRow = frame;
        });
        return area && selectedRow && selectedRow->minY() >= area->minY() && selectedRow->maxY() <= area->maxY();
    }

    // The title of the first row that shows whole in the list of the app's
    // focused window, as the user sees it; empty when none shows.
    QString topRowShown(ProcessId pid)
    {
        AccessibilityService& accessibility = *desktop.services.accessibility;
        std::optional<Rect> area;
        std::vector<std::pair<Rect, QString>> rows;
        eachElementOfFocusedWindow(pid, [&](const AXElement& element, const QString& role) {
            const auto frame = accessibility.copyAttributeValue(element, QStringLiteral("AXFrame")).value.rect();
            if (role == QStringLiteral("AXScrollArea"))
                area = frame;
            else if (role == QStringLiteral("AXRow") && frame)
                rows.emplace_back(
                    *frame,
                    accessibility.copyAttributeValue(element, QStringLiteral("AXTitle")).value.text().value_or(""));
        });
        for (const auto& [frame, title] : rows) {
            if (area && frame.minY() >= area->minY() && frame.maxY() <= area->maxY())
                return title;
        }
        return {};
    }

    // Files made on disk in the folder: "entry-0000.txt" and on.
    void makeEntries(const char* folder, int count)
    {
        for (int index = 0; index < count; ++index) {
            QFile file(QDir(path(folder)).filePath(QStringLiteral("entry-%1.txt").arg(index, 4, 10, QChar('0'))));
            file.open(QIODevice::WriteOnly);
        }
    }

    // The rows of a large folder's window once Finder has read the folder.
    std::vector<ShownRow> rowsOnceListed(ProcessId pid, std::size_t count)
    {
        diruzu::testing::pumpUntil([&] { return rowsOfFocusedWindow(pid).size() == count; });
        return rowsOfFocusedWindow(pid);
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

    QFile(path("Reports/logs/today.jsonl")).open(QIODevice::WriteOnly);
    workspace().activateFileViewerSelecting({path("Reports/logs/today.jsonl")});
    EXPECT_NE(frontWindow().id, first);
    EXPECT_EQ(frontWindow().title, QStringLiteral("logs"));
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid), (std::vector<ShownRow>{{"today.jsonl", true}}));
    EXPECT_EQ(workspace().fileViewerReveals().size(), 3u);
}

// A folder too large to read at once is read on a worker: Finder comes
// forward at once with the revealed item, and the list fills in with the
// folder's first names in Finder's order, the item still among them, selected
// and scrolled into view however late it sorts. The workers are held until
// the window has been read once: a reveal that read the whole folder on the
// calling thread would show it filled at once.
TEST_F(VirtualFileViewer, ALargeFolderListsItsFirstNamesWithTheItemAmongThem)
{
    ASSERT_TRUE(root.isValid());
    makeEntries("Reports", 1200);

    HeldWorkers workers;
    workspace().activateFileViewerSelecting({path("Reports/logs")});

    const auto finder = frontmost();
    ASSERT_EQ(finder->bundleIdentifier, QStringLiteral("com.apple.finder"));
    EXPECT_EQ(frontWindow().title, QStringLiteral("Reports"));
    // "Alpha.txt", then "entry-0000.txt" on; ".hidden" left out.
    std::vector<ShownRow> expected{{"Alpha.txt", false}};
    for (int index = 0; index < 198; ++index)
        expected.push_back({QStringLiteral("entry-%1.txt").arg(index, 4, 10, QChar('0')), false});
    expected.push_back({"logs", true});
    // Until the worker is done the window lists the item alone.
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid), (std::vector<ShownRow>{{"logs", true}}));
    EXPECT_EQ(desktop.services.appScripting->runScript(appscript::finderFirstSelection),
              path("Reports/logs") + QLatin1Char('/'));
    workers.open();
    EXPECT_EQ(rowsOnceListed(finder->pid, expected.size()), expected);
    EXPECT_TRUE(selectedRowShows(finder->pid));

    // A reveal in the folder while it is read again: its selection is the
    // one listed, not the earlier reveal's.
    HeldWorkers workersAgain;
    workspace().activateFileViewerSelecting({path("Reports/logs")});
    workspace().activateFileViewerSelecting({path("Reports/entry-0003.txt")});
    EXPECT_EQ(rowsOfFocusedWindow(finder->pid), (std::vector<ShownRow>{{"entry-0003.txt", true}}));
    workersAgain.open();
    const auto listed = rowsOnceListed(finder->pid, 200);
    std::vector<QString> selected;
    for (const ShownRow& row : listed) {
        if (row.selected)
            selected.push_back(row.title);
    }
    EXPECT_EQ(selected, std::vector<QString>{QStringLiteral("entry-0003.txt")});
    EXPECT_EQ(listed.back().title, QStringLiteral("entry-0198.txt"));
}

// An item that no longer exists is not selected, in a folder read at once
// or on a worker: the folder's window shows what is there, from its top
// (with nothing selected there is nothing to scroll to).
class VirtualFileViewerVanished : public VirtualFileViewer, public ::testing::WithParamInterface<int> {};

TEST_P(VirtualFileViewerVanished, AVanishedItemIsNotSelected)
{
    ASSERT_TRUE(root.isValid());
    const int entries = GetParam();
    makeEntries("Reports", entries);

    workspace().activateFileViewerSelecting({path("Reports/gone.txt")});

    const auto finder = frontmost();
    ASSERT_EQ(finder->bundleIdentifier, QStringLiteral("com.apple.finder"));
    EXPECT_EQ(frontWindow().title, QStringLiteral("Reports"));
    const std::size_t listed = std::min<std::size_t>(static_cast<std::size_t>(entries) + 3, 200);
    const auto rows = rowsOnceListed(finder->pid, listed);
    EXPECT_EQ(rows.size(), listed);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const ShownRow& row) { return row.selected; }));
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                             [](const ShownRow& row) { return row.title == QStringLiteral("gone.txt"); }));
    EXPECT_EQ(topRowShown(finder->pid), QStringLiteral("Alpha.txt"));
    EXPECT_EQ(desktop.services.appScripting->runScript(appscript::finderFirstSelection), std::nullopt);
    EXPECT_EQ(workspace().fileViewerReveals(), std::vector<QStringList>{{path("Reports/gone.txt")}});
}

// A folder of 40 entries is read at once and has more rows than its window
// shows.
INSTANTIATE_TEST_SUITE_P(Folders, VirtualFileViewerVanished, ::testing::Values(0, 40, 1200), [](const auto& caseInfo) {
    return caseInfo.param == 0 ? "small" : caseInfo.param == 40 ? "longerThanItsWindow" : "large";
});

// The desktop's Finder: running, installed only (it is started), or absent
// (the reveal is only recorded and nothing comes forward).
struct FinderPresenceCase {
    const char* label;
    const char* scenario;
    bool showsFolder;
};

void PrintTo(const FinderPresenceCase& c, std::ostream* out)
{
    *out << c.label;
}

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
