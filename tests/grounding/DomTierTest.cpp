// The browser DOM tier of the resolver against a headless Chromium whose
// window stands right of the fixture's editor window on the 1440 × 900 main
// display, over empty desktop: a DOM answer carries no title, so it is
// trusted only near Gemini's point or when no point is checked.

#include "grounding/ElementResolver.h"

#include "GroundingDesktop.h"
#include "HeadlessChromium.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <cmath>

#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Source = ElementResolver::ResolutionSource;

const QString kLabel = QStringLiteral("Export report");
const QString kMatched = QStringLiteral("Export report now");
const QString kBrowser = QStringLiteral("Google Chrome");

class DomTier : public GroundingDesktop {
public:
    // One browser for the suite: the page is only read.
    static void SetUpTestSuite()
    {
        if (!HeadlessChromium::isInstalled()) {
            return;
        }
        browser = std::make_unique<HeadlessChromium>();
        const QString page =
            QUrl::fromLocalFile(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/pages/element-matching.html"))
                .toString();
        // Right of the editor window (which ends at x 900), below the top.
        if (!browser->start(page, std::chrono::seconds(30),
                            {QStringLiteral("--window-position=920,60"), QStringLiteral("--window-size=500,700")})) {
            startFailure = browser->failure();
            browser.reset();
        }
    }
    static void TearDownTestSuite() { browser.reset(); }

    void SetUp() override
    {
        if (!HeadlessChromium::isInstalled()) {
            GTEST_SKIP() << "/usr/bin/chromium is not installed (Debian package 'chromium'); the DOM tier needs it";
        }
        ASSERT_TRUE(browser) << startFailure.toStdString();
        settings.setValue(BrowserCoordinateResolver::kRemoteDebuggingPortSettingKey, browser->port());
        ASSERT_TRUE(waitForPageLayout());
        ElementResolver::Environment withBrowser = environment();
        withBrowser.browserCoordinateResolver = &browserResolver;
        resolver = std::make_unique<ElementResolver>(withBrowser);

        // Where the page puts the link, as the DOM resolver alone reads it.
        // A browser started under a loaded machine may not list its page as a
        // target at once: ask again until it answers.
        std::optional<BrowserCoordinateResolver::DOMTarget> target;
        pumpUntil(
            [&] {
                target = runTask(browserResolver.resolveDOMTarget(kLabel, kBrowser), std::chrono::seconds(30));
                return target.has_value();
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(target);
        link = *target;
        ASSERT_TRUE(Rect(0, 0, 1440, 900).contains(link.globalAppKitFrame));
        linesBefore = console.lines().size();
    }

    // Loaded, with the window's outer size known (it reads 0 at first).
    bool waitForPageLayout()
    {
        const QString check = QStringLiteral("document.readyState === 'complete' && window.outerHeight > 0");
        return pumpUntil(
            [&] {
                // A slow answer on a busy machine is asked again, not a
                // failure of the test.
                auto evaluation = cdpClient.evaluate(check, browser->port());
                if (!pumpUntil([&] { return evaluation.isDone(); }, std::chrono::seconds(20))) {
                    return false;
                }
                try {
                    return evaluation.result() == QStringLiteral("1");
                } catch (const std::exception&) {
                    return false;
                }
            },
            std::chrono::seconds(40));
    }

    // A screenshot pixel of the main capture `down` points below the link's
    // centre (one pixel per point, y down).
    Point pixelBelowLink(double down) const
    {
        const Point topLeft = flipPointY(link.globalAppKitPoint, kMainHeight);
        return {topLeft.x, topLeft.y + down};
    }

    std::optional<ElementResolver::Resolution> resolveInBrowser(std::optional<Point> geminiPoint,
                                                                std::optional<CompanionScreenCapture> capture)
    {
        return runTask(
            resolver->resolve(kLabel, geminiPoint, std::move(capture), kBrowser, std::nullopt, false, false, false),
            std::chrono::seconds(30));
    }

    // The lines printed since the link was read.
    QStringList resolutionLines() const { return console.lines().mid(linesBefore); }
    QString joinedConsole() const { return resolutionLines().join(u'\n'); }

    static inline std::unique_ptr<HeadlessChromium> browser;
    static inline QString startFailure;

    // Never advanced: a busy machine's slow DevTools answers are not the
    // timeouts under test (those are proved with the manual clock elsewhere).
    ManualClock networkClock;
    QNetworkAccessManager network;
    CDPClient cdpClient{networkClock, network};
    InMemorySettingsStore settings;
    BrowserCoordinateResolver browserResolver{BrowserCoordinateResolver::Environment{
        &cdpClient, &settings, mac->services().workspace, mac->services().displays, {}}};
    BrowserCoordinateResolver::DOMTarget link;
    qsizetype linesBefore = 0;
};

TEST_F(DomTier, aMatchThreeHundredPointsFromGeminisPointIsRefusedAndTheLocalTierAnswers)
{
    const Point pixel = pixelBelowLink(300);
    // Near the point, yet not under it (that would verify the point itself).
    const Rect local(std::round(pixel.x) + 40, std::round(pixel.y) - 10, 60, 20);
    storeTargets({target(local, "Export report")});

    const auto found = resolveInBrowser(pixel, mainCapture());
    ASSERT_TRUE(found) << joinedConsole().toStdString();
    EXPECT_EQ(found->source, Source::localPerceptionCache) << joinedConsole().toStdString();
    EXPECT_EQ(found->globalScreenPoint, flipPointY(local.center(), kMainHeight));
    EXPECT_TRUE(resolutionLines().contains(QStringLiteral("[ElementResolver] browserDOMCoordinates match "
                                                          "\"Export report now\" is 300pt from Gemini's point "
                                                          "(tolerance 135pt)")))
        << joinedConsole().toStdString();
    EXPECT_TRUE(
        resolutionLines().contains(QStringLiteral("[ElementResolver] ✗ not trusting loose browserDOMCoordinates "
                                                  "match \"Export report now\" far from Gemini's point — "
                                                  "trying the next tier")))
        << joinedConsole().toStdString();
}

TEST_F(DomTier, aMatchIsTrustedNearGeminisPointOrWhenNoPointIsChecked)
{
    struct Case {
        const char* name;
        std::optional<double> pointBelowLink;
        bool withCapture;
    };
    const Case cases[] = {
        {"near", 100, true},
        {"noPoint", std::nullopt, true},
        {"pointWithoutCapture", 300, false},
        {"neitherPointNorCapture", std::nullopt, false},
    };
    ElementResolver::Resolution expected;
    expected.globalScreenPoint = link.globalAppKitPoint;
    expected.displayFrame = Rect(0, 0, 1440, 900);
    expected.label = kMatched;
    expected.source = Source::browserDOMCoordinates;
    expected.globalScreenRect = link.globalAppKitFrame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linesBefore = console.lines().size();
        std::optional<Point> pixel;
        if (c.pointBelowLink) {
            pixel = pixelBelowLink(*c.pointBelowLink);
        }
        const auto found = resolveInBrowser(pixel, c.withCapture ? std::optional(mainCapture()) : std::nullopt);
        ASSERT_TRUE(found) << joinedConsole().toStdString();
        EXPECT_EQ(*found, expected) << joinedConsole().toStdString();
        EXPECT_TRUE(resolutionLines().filter(QStringLiteral("not trusting")).isEmpty())
            << joinedConsole().toStdString();
    }
}

}  // namespace
}  // namespace diruzu
