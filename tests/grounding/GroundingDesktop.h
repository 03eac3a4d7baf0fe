#pragma once

// A fixture desktop for the grounding tests, loaded on a manual clock, with
// the perception services the resolver reads (stability monitor, local
// perception cache, no-tree flags, mark registry) and a resolver made from
// them. Console lines are captured. Captures are of the 1440 × 900 main
// display at one pixel per point, so a screenshot pixel is the top-left
// global point on that display.

#include "core/Console.h"
#include "grounding/ElementResolver.h"
#include "perception/AccessibilityMarkRegistry.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NoAXTreeFlags.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;

inline std::unique_ptr<vd::VirtualMac> loadFixtureDesktop(const char* fixtureName, Clock& clock)
{
    auto loaded = vd::loadDesktopScenario(
        QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/") + QString::fromLatin1(fixtureName), clock);
    if (!loaded.desktop) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    return std::move(loaded.desktop);
}

// A capture of the 1440 × 900 main display at one pixel per point, taken now.
inline CompanionScreenCapture mainDisplayCapture(const Clock& clock)
{
    CompanionScreenCapture capture;
    capture.label = QStringLiteral("Main Display");
    capture.isCursorScreen = true;
    capture.displayWidthInPoints = 1440;
    capture.displayHeightInPoints = 900;
    capture.displayFrame = Rect(0, 0, 1440, 900);
    capture.screenshotWidthInPixels = 1440;
    capture.screenshotHeightInPixels = 900;
    capture.captureTimestamp = clock.wallNow();
    return capture;
}

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

class GroundingDesktop : public ::testing::Test {
public:
    static constexpr double kMainHeight = 900;
    static inline const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");

    GroundingDesktop()
    {
        desktop.setSystemWideMessagingTimeout(0.4);
        resolver = std::make_unique<ElementResolver>(environment());
    }

    ElementResolver::Environment environment()
    {
        ElementResolver::Environment made;
        made.accessibility.driver = DriverEnvironment{mac->services(), &clock};
        made.accessibility.ownBundleIdentifier = kOwnBundleIdentifier;
        made.accessibility.markRegistry = &registry;
        made.accessibility.noAXTreeFlags = &flags;
        made.localPerceptionCache = &cache;
        return made;
    }

    vd::VirtualElement element(const char* scenarioId) const
    {
        const auto found = desktop.elementById(QString::fromLatin1(scenarioId));
        if (!found) {
            throw std::runtime_error(std::string("no element ") + scenarioId);
        }
        return *found;
    }
    // Top-left global points; on the main display also the capture's pixels.
    Point topLeftCenter(const char* scenarioId) const { return element(scenarioId).frameTopLeft.center(); }
    Rect appKitFrame(const char* scenarioId) const { return flipRectY(element(scenarioId).frameTopLeft, kMainHeight); }
    Point appKitCenter(const char* scenarioId) const { return appKitFrame(scenarioId).center(); }

    // The main display as the live model saw it, taken now.
    CompanionScreenCapture mainCapture() const { return mainDisplayCapture(clock); }

    // Detector results in the main display's pixels (one per point).
    void storeTargets(const std::vector<json::Json>& results)
    {
        cache.store(results, Size{1440, 900}, Rect(0, 0, 1440, 900));
    }
    static json::Json target(Rect pixels, const std::string& label, const std::string& source = "ocr")
    {
        return json::Json{{"bbox",
                           {static_cast<int>(pixels.minX()), static_cast<int>(pixels.minY()),
                            static_cast<int>(pixels.maxX()), static_cast<int>(pixels.maxY())}},
                          {"label", label},
                          {"source", source},
                          {"conf", 0.9}};
    }
    // A window moves while the monitor watches: the cache's snapshot is
    // then older than the last screen change.
    void makeCacheStale()
    {
        monitor.beginWatching(QStringLiteral("workflow"));
        const WindowId window = desktop.windowOrder().front();
        desktop.moveWindow(window, desktop.window(window)->boundsTopLeft.offsetBy(0, 1));
        advanceClock(clock, 200ms);
        monitor.endWatching(QStringLiteral("workflow"));
    }

    std::optional<ElementResolver::Resolution>
    resolve(const QString& label, std::optional<Point> geminiPoint, std::optional<CompanionScreenCapture> capture,
            std::optional<QString> appName = QStringLiteral("Editor"), bool preferLocalPerception = false,
            bool expectsTextInput = false, bool jevRejectedEveryMatch = false)
    {
        return runTask(resolver->resolve(label, geminiPoint, std::move(capture), std::move(appName), std::nullopt,
                                         preferLocalPerception, expectsTextInput, jevRejectedEveryMatch));
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac = loadFixtureDesktop("grounding-editor.json", clock);
    vd::VirtualDesktopControl& desktop = mac->control();
    ScreenStabilityMonitor monitor{clock, *mac->services().windowServer, 600};
    LocalPerceptionTargetCache cache{clock, monitor};
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    console::Capture console;
    std::unique_ptr<ElementResolver> resolver;
};

}  // namespace diruzu::testing
