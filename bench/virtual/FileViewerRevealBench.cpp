// Show in Finder on the default desktop: a reveal of the "logs" folder in a
// folder that holds 10 other entries against one that holds 100,000, from
// the call until Finder's window lists the folder. The goal is that the main
// thread is never held more than 50 ms by either: "longestHoldMs" is the
// longest single stretch the main thread spent in the reveal or in the event
// loop's passes until the listing showed (sleeps between passes left out).

#include "platform/AccessibilityService.h"
#include "platform/FileViewer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace diruzu;
namespace vd = diruzu::platform::virtualdesktop;

// A folder of `count` empty files beside a "logs" folder, made once per
// process (a hundred thousand files take a while to make).
const QTemporaryDir& revealBenchFolder(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[count];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        QDir(folder->path()).mkpath(QStringLiteral("logs"));
        for (int i = 0; i < count; ++i) {
            const QByteArray name =
                folder->filePath(QStringLiteral("entry-%1.jsonl").arg(i, 6, 10, QChar('0'))).toLocal8Bit();
            const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file >= 0)
                ::close(file);
        }
    }
    return *folder;
}

// The rows of Finder's focused window, as accessibility reads them.
int finderRows(AccessibilityService& accessibility, ProcessId finder)
{
    const auto window =
        accessibility.copyAttributeValue(accessibility.applicationElement(finder), QStringLiteral("AXFocusedWindow"));
    int rows = 0;
    std::vector<AXElement> pending;
    if (const auto element = window.value.element())
        pending.push_back(*element);
    while (!pending.empty()) {
        const AXElement current = pending.back();
        pending.pop_back();
        if (accessibility.copyAttributeValue(current, QStringLiteral("AXRole")).value.text() == QStringLiteral("AXRow"))
            ++rows;
        else if (const auto children =
                     accessibility.copyAttributeValue(current, QStringLiteral("AXChildren")).value.elements())
            pending.insert(pending.end(), children->begin(), children->end());
    }
    return rows;
}

void BM_FileViewerRevealInLargeFolder(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    const QTemporaryDir& folder = revealBenchFolder(entries);
    ManualClock clock;
    auto loaded = vd::loadDesktopScenario({}, clock);
    if (!loaded.desktop) {
        state.SkipWithError(loaded.error.toStdString().c_str());
        return;
    }
    const DesktopServices services = loaded.desktop->services();
    auto& fileViewer = dynamic_cast<FileViewer&>(*services.workspace);
    const ProcessId finder = loaded.desktop->control().appByBundleIdentifier("com.apple.finder")->pid;
    // The other entries and the folder itself, at most the window's 200.
    const int listed = std::min(entries + 1, 200);
    const QString revealed = folder.filePath(QStringLiteral("logs"));

    double longestHold = 0;
    for (auto _ : state) {
        // Another window in front, so every reveal brings Finder forward.
        loaded.desktop->control().setFrontmostApp(
            loaded.desktop->control().appByBundleIdentifier("com.apple.TextEdit")->pid);
        QElapsedTimer held;
        held.start();
        fileViewer.activateFileViewerSelecting({revealed});
        longestHold = std::max(longestHold, static_cast<double>(held.nsecsElapsed()) / 1e6);
        while (finderRows(*services.accessibility, finder) != listed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held.restart();
            QCoreApplication::processEvents();
            longestHold = std::max(longestHold, static_cast<double>(held.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["longestHoldMs"] = longestHold;
    state.SetLabel(QStringLiteral("%1 entries").arg(entries).toStdString());
}
BENCHMARK(BM_FileViewerRevealInLargeFolder)->Arg(10)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
