// The DOM resolver: which apps count as Chromium browsers, which ports are
// probed, the page script against a headless Chromium placed where the
// default desktop's Chrome window is, and the answers a DevTools endpoint
// may give.
#include "perception/BrowserCoordinateResolver.h"

#include "FakeDevToolsEndpoint.h"
#include "HeadlessChromium.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"
#include "core/Console.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using testing::runTask;

const std::vector<int> kDefaults{9222, 9223, 9224, 9225, 9230};

// ---- names and ports ----

class BrowserResolverRules : public ::testing::Test {
protected:
    BrowserResolverRules()
    {
        for (const char* bundle :
             {"com.google.Chrome", "com.apple.Safari", "com.vivaldi.Vivaldi", "com.google.chrome"}) {
            vd::VirtualApp app;
            app.name = QString::fromLatin1(bundle);
            app.bundleIdentifier = QString::fromLatin1(bundle);
            pids[bundle] = mac.control().addApp(app);
        }
    }

    BrowserCoordinateResolver resolver(std::optional<QString> rememberedName = {})
    {
        BrowserCoordinateResolver::Environment environment;
        environment.settings = &settings;
        environment.workspace = mac.services().workspace;
        environment.displays = mac.services().displays;
        if (rememberedName) {
            environment.lastExternalApplication = [rememberedName] {
                RunningApplication app;
                app.localizedName = rememberedName;
                return std::optional(app);
            };
        }
        return BrowserCoordinateResolver(environment);
    }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    InMemorySettingsStore settings;
    std::map<std::string, ProcessId> pids;
};

TEST_F(BrowserResolverRules, namesCountByWholeWordsAndWithoutANameOnlyTheSixBundleIdentifiers)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> remembered;
        const char* frontmost;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("Arc"), {}, "com.apple.Safari", true},
        {QStringLiteral("Google Docs"), {}, "com.apple.Safari", true},
        {QStringLiteral("Google Docs – Budget 2025"), {}, "com.apple.Safari", true},
        {QStringLiteral("Microsoft Edge"), {}, "com.apple.Safari", true},
        {QStringLiteral("Google Chrome"), {}, "com.apple.Safari", true},
        {QStringLiteral("Brave Browser"), {}, "com.apple.Safari", true},
        {QStringLiteral("Safari"), {}, "com.google.Chrome", false},
        // Substrings of other words are not browser names.
        {QStringLiteral("Search"), {}, "com.google.Chrome", false},
        {QStringLiteral("Archive Utility"), {}, "com.google.Chrome", false},
        {QStringLiteral("Knowledge"), {}, "com.google.Chrome", false},
        {QStringLiteral("Docs"), {}, "com.google.Chrome", false},
        // No name: the remembered app's name, else the frontmost bundle.
        {{}, QStringLiteral("Brave Browser"), "com.apple.Safari", true},
        {{}, QStringLiteral("Safari"), "com.google.Chrome", false},
        {{}, {}, "com.google.Chrome", true},
        {{}, {}, "com.apple.Safari", false},
        {{}, {}, "com.vivaldi.Vivaldi", false},
        {{}, {}, "com.google.chrome", false},
    };
    for (const Case& c : cases) {
        mac.control().setFrontmostApp(pids.at(c.frontmost));
        EXPECT_EQ(resolver(c.remembered).isChromiumBrowserFrontmost(c.name), c.expected)
            << c.name.value_or(QStringLiteral("(none)")).toStdString() << " / "
            << c.remembered.value_or(QStringLiteral("(none)")).toStdString() << " / " << c.frontmost;
    }
}

TEST_F(BrowserResolverRules, aPortOfTheUsersOwnComesFirstUnlessItIsADefaultOne)
{
    std::vector<int> withUserPort{9333};
    withUserPort.insert(withUserPort.end(), kDefaults.begin(), kDefaults.end());
    std::vector<int> withTextPort{9444};
    withTextPort.insert(withTextPort.end(), kDefaults.begin(), kDefaults.end());
    const std::pair<PropertyValue, std::vector<int>> cases[] = {
        {PropertyValue(), kDefaults},          {PropertyValue(9333), withUserPort},
        {PropertyValue(9333.7), withUserPort}, {PropertyValue(9223), kDefaults},
        {PropertyValue(9230), kDefaults},      {PropertyValue(0), kDefaults},
        {PropertyValue(-4), kDefaults},        {PropertyValue(QStringLiteral(" 9444 ")), withTextPort},
    };
    for (const auto& [stored, expected] : cases) {
        settings.setValue(BrowserCoordinateResolver::kRemoteDebuggingPortSettingKey, stored);
        EXPECT_EQ(resolver().debuggingPorts(), expected);
    }
}

// No port lists a page: the user's port accepts and never answers, so its
// probe costs its full 0.5 s on the clock; the defaults refuse at once.
TEST_F(BrowserResolverRules, withNoPageTargetAnywhereTheResolutionSaysSoAfterHalfASecond)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    settings.setValue(BrowserCoordinateResolver::kRemoteDebuggingPortSettingKey, int(silent.serverPort()));
    QNetworkAccessManager network;
    CDPClient client(clock, network);
    BrowserCoordinateResolver::Environment environment;
    environment.cdpClient = &client;
    environment.settings = &settings;
    environment.workspace = mac.services().workspace;
    environment.displays = mac.services().displays;
    BrowserCoordinateResolver target(environment);
    console::Capture console;

    auto resolution = target.resolveDOMTarget(QStringLiteral("Save"), QStringLiteral("Google Chrome"));
    ASSERT_TRUE(testing::pumpUntil([&] { return clock.pendingTimerCount() > 0; }));
    testing::advanceClock(clock, std::chrono::milliseconds(499));
    EXPECT_FALSE(resolution.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    EXPECT_EQ(runTask(resolution), std::nullopt);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[BrowserResolver] no CDP page target available for \"Save\"")});
}

// ---- the answer of a DevTools endpoint ----

TEST(BrowserResolverAnswers, undecodableOrScorelessAnswersLogNoMatchAndFlatFramesGiveNothingSilently)
{
    struct Case {
        const char* name;
        const char* answer;
        const char* line;
        std::optional<Rect> frame;
    };
    const Case cases[] = {
        {"null", "null", "[BrowserResolver] CDP found no DOM match for \"Save\"", {}},
        {"missingKey",
         R"({"label":"Save","screenX":10,"screenY":20,"width":30,"score":100})",
         "[BrowserResolver] CDP found no DOM match for \"Save\"",
         {}},
        {"labelNotText",
         R"({"label":7,"screenX":10,"screenY":20,"width":30,"height":10,"score":100})",
         "[BrowserResolver] CDP found no DOM match for \"Save\"",
         {}},
        {"notJson", "Save button at 10, 20", "[BrowserResolver] CDP found no DOM match for \"Save\"", {}},
        {"scoreZero",
         R"({"label":"Save","screenX":10,"screenY":20,"width":30,"height":10,"score":0})",
         "[BrowserResolver] CDP found no DOM match for \"Save\"",
         {}},
        {"heightZero", R"({"label":"Save","screenX":10,"screenY":20,"width":30,"height":0,"score":100})", nullptr, {}},
        {"widthNegative",
         R"({"label":"Save","screenX":10,"screenY":20,"width":-3,"height":10,"score":100})",
         nullptr,
         {}},
        // Flipped with the 900-point display: 900 − 20 − 10.
        {"match", R"({"label":"Save all","screenX":10,"screenY":20,"width":30,"height":10,"score":82})",
         "[BrowserResolver] ✓ CDP matched \"Save\" → \"Save all\" at (25.0, 875.0)", Rect(10, 870, 30, 10)},
    };
    ManualClock desktopClock;
    vd::VirtualMac mac(desktopClock);
    mac.control().removeAllDisplays();
    vd::VirtualDisplay display;
    display.id = 1;
    display.frameBottomLeft = Rect(0, 0, 1440, 900);
    mac.control().addDisplay(display);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeWebSocketServer webSocket;
        const std::string answer = c.answer;
        webSocket.setResponder([answer](const QString&) {
            return QStringList{QString::fromStdString(
                nlohmann::json{{"id", 1}, {"result", {{"result", {{"type", "string"}, {"value", answer}}}}}}.dump())};
        });
        testing::FakeHttpServer http;
        http.setBody(QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"%1"}])").arg(webSocket.url()).toUtf8());
        InMemorySettingsStore settings;
        settings.setValue(BrowserCoordinateResolver::kRemoteDebuggingPortSettingKey, http.port());
        ManualClock clock;  // the fake answers at once; no timeout is under test
        QNetworkAccessManager network;
        CDPClient client(clock, network);
        BrowserCoordinateResolver::Environment environment;
        environment.cdpClient = &client;
        environment.settings = &settings;
        environment.displays = mac.services().displays;
        console::Capture console;
        const auto target = runTask(
            BrowserCoordinateResolver(environment).resolveDOMTarget(QStringLiteral("Save"), QStringLiteral("Arc")));
        EXPECT_EQ(console.lines(), c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList{});
        if (c.frame) {
            ASSERT_TRUE(target);
            EXPECT_EQ(target->globalAppKitFrame, *c.frame);
            EXPECT_EQ(target->globalAppKitPoint, c.frame->center());
            EXPECT_EQ(target->matchedLabel, QStringLiteral("Save all"));
        } else {
            EXPECT_EQ(target, std::nullopt);
        }
    }
}

// ---- the page script in a real browser ----

class BrowserPage : public ::testing::Test {
protected:
    static constexpr int kWindowX = 40;
    static constexpr int kWindowY = 60;
    static constexpr int kWindowWidth = 980;
    static constexpr int kWindowHeight = 700;

    void SetUp() override
    {
        if (!testing::HeadlessChromium::isInstalled()) {
            GTEST_SKIP() << "/usr/bin/chromium is not installed (Debian package 'chromium'); the DOM tests need it";
        }
        auto load = vd::loadDesktopScenario(vd::defaultDesktopScenarioPath(), desktopClock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        // The browser window where the default desktop's Chrome window is.
        browser = std::make_unique<testing::HeadlessChromium>();
        ASSERT_TRUE(browser->start(pageUrl("element-matching.html"), std::chrono::seconds(30),
                                   {QStringLiteral("--window-position=%1,%2").arg(kWindowX).arg(kWindowY),
                                    QStringLiteral("--window-size=%1,%2").arg(kWindowWidth).arg(kWindowHeight)}))
            << browser->failure().toStdString();
        ASSERT_TRUE(waitForPage(QStringLiteral("Element matching")));
        settings.setValue(BrowserCoordinateResolver::kRemoteDebuggingPortSettingKey, browser->port());
    }

    static QString pageUrl(const char* name)
    {
        return QUrl::fromLocalFile(qEnvironmentVariable("DIRUZU_SOURCE_DIR") + QStringLiteral("/tests/fixtures/pages/")
                                   + QString::fromLatin1(name))
            .toString();
    }

    QString evaluate(const QString& script)
    {
        auto task = client.evaluate(script, browser->port());
        try {
            return runTask(task, std::chrono::seconds(20));
        } catch (const std::exception& error) {
            return QStringLiteral("error: ") + describeError(error);
        }
    }

    // Loaded, with the window's outer size known (it reads 0 at first).
    bool waitForPage(const QString& title)
    {
        const QString check = QStringLiteral("document.readyState === 'complete' && document.title === %1 && "
                                             "window.outerHeight > 0")
                                  .arg(QString::fromStdString(nlohmann::json(title.toStdString()).dump()));
        return testing::pumpUntil([&] { return evaluate(check) == QStringLiteral("1"); }, std::chrono::seconds(20));
    }

    BrowserCoordinateResolver resolver()
    {
        BrowserCoordinateResolver::Environment environment;
        environment.cdpClient = &client;
        environment.settings = &settings;
        environment.workspace = desktop->services().workspace;
        environment.displays = desktop->services().displays;
        return BrowserCoordinateResolver(environment);
    }

    std::optional<BrowserCoordinateResolver::DOMMatch> scriptAnswer(const QString& query)
    {
        const QString answer = evaluate(BrowserCoordinateResolver::domMatchScript(query));
        EXPECT_FALSE(answer.startsWith(QStringLiteral("error: "))) << answer.toStdString();
        return BrowserCoordinateResolver::decodeDOMMatch(answer);
    }

    ManualClock desktopClock;
    std::unique_ptr<vd::VirtualMac> desktop;
    // Never advanced, so a slow browser on a busy machine is waited for.
    ManualClock clock;
    QNetworkAccessManager network;
    CDPClient client{clock, network};
    InMemorySettingsStore settings;
    std::unique_ptr<testing::HeadlessChromium> browser;
};

TEST_F(BrowserPage, theScriptScoresVisibleElementsAndCutsLongLabelsOnWholeCharacters)
{
    struct Case {
        QString query;
        // Nothing: the script answers "null".
        std::optional<QString> label;
        double score;
    };
    const QString x119(119, QLatin1Char('x'));
    const QString y118(118, QLatin1Char('y'));
    const QString grin = QString::fromUtf8("\U0001F600");
    const Case cases[] = {
        {QStringLiteral("Save draft"), QStringLiteral("Save draft"), 100},
        {QString::fromUtf8("Save…"), QStringLiteral("Save..."), 100},
        {QStringLiteral("export report"), QStringLiteral("Export report now"), 82},
        // "go" is shorter than 3: one shared word plus the button bonus.
        {QStringLiteral("go home"), QStringLiteral("Go"), 60},
        // Hidden, transparent or tiny: never a candidate.
        {QStringLiteral("Secret action"), {}, 0},
        // Shares no word with anything on the page.
        {QStringLiteral("zebra quantum"), {}, 0},
        // The cut would split the emoji at units 119-120: 119 units.
        {QStringLiteral("alpha end"), x119, 82},
        // The emoji at units 118-119 fits whole: 120 units.
        {QStringLiteral("beta end"), y118 + grin, 82},
        // Reaches the page only as data.
        {QString::fromUtf8("He said \"stop\" \\ then\nleave\u2028now"),
         QStringLiteral("He said \"stop\" \\ then leave now"), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const auto match = scriptAnswer(c.query);
        if (!c.label) {
            EXPECT_EQ(match.has_value(), false);
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->label, *c.label);
        EXPECT_EQ(match->label.size(), c.label->size());
        EXPECT_EQ(match->score, c.score);
    }
    // Of the two equal buttons the first in the document.
    const auto first = scriptAnswer(QStringLiteral("Save draft"));
    const double firstTop =
        evaluate(QStringLiteral("document.getElementById('draft-first').getBoundingClientRect().top")).toDouble();
    const double chromeHeight = evaluate(QStringLiteral("window.outerHeight - window.innerHeight")).toDouble();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->screenY, kWindowY + chromeHeight + firstTop);
}

TEST_F(BrowserPage, aMatchIsThePageRectangleMovedByTheWindowAndItsChromeThenFlippedInsideTheWindow)
{
    const auto read = [&](const char* expression) { return evaluate(QString::fromLatin1(expression)).toDouble(); };
    // Read from the page, never assumed: the browser's own chrome and borders.
    const double border = std::max(0.0, read("(window.outerWidth - window.innerWidth) / 2"));
    const double chrome = std::max(0.0, read("window.outerHeight - window.innerHeight") - border);
    ASSERT_GT(chrome, 0);
    const QString rectOf = QStringLiteral("document.getElementById('export').getBoundingClientRect().");
    const double left = evaluate(rectOf + QStringLiteral("left")).toDouble();
    const double top = evaluate(rectOf + QStringLiteral("top")).toDouble();
    const double width = evaluate(rectOf + QStringLiteral("width")).toDouble();
    const double height = evaluate(rectOf + QStringLiteral("height")).toDouble();

    console::Capture console;
    const auto target =
        runTask(resolver().resolveDOMTarget(QStringLiteral("Export report"), QStringLiteral("Google Chrome")),
                std::chrono::seconds(30));
    ASSERT_TRUE(target);
    // The default desktop's display is 982 points high.
    const Rect expected(kWindowX + border + left, 982 - (kWindowY + chrome + top) - height, width, height);
    EXPECT_EQ(target->globalAppKitFrame, expected);
    EXPECT_EQ(target->globalAppKitPoint, expected.center());
    EXPECT_EQ(target->matchedLabel, QStringLiteral("Export report now"));
    const Rect windowAppKit(kWindowX, 982 - kWindowY - kWindowHeight, kWindowWidth, kWindowHeight);
    EXPECT_TRUE(windowAppKit.contains(target->globalAppKitFrame));
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[BrowserResolver] ✓ CDP matched \"Export report\" → "
                                         "\"Export report now\" at ")
                          + describePoint(expected.center())});

    console::Capture unrelated;
    EXPECT_EQ(runTask(resolver().resolveDOMTarget(QStringLiteral("zebra quantum"), QStringLiteral("Google Chrome")),
                      std::chrono::seconds(30)),
              std::nullopt);
    EXPECT_EQ(unrelated.lines(),
              QStringList{QStringLiteral("[BrowserResolver] CDP found no DOM match for \"zebra quantum\"")});
}

TEST_F(BrowserPage, aScriptThatThrowsInThePageIsReportedAsACdpFailure)
{
    evaluate(QStringLiteral("location.href = %1")
                 .arg(QString::fromStdString(nlohmann::json(pageUrl("throwing-page.html").toStdString()).dump())));
    ASSERT_TRUE(waitForPage(QStringLiteral("Throwing page")));
    console::Capture console;
    EXPECT_EQ(runTask(resolver().resolveDOMTarget(QStringLiteral("Continue"), QStringLiteral("Google Chrome")),
                      std::chrono::seconds(30)),
              std::nullopt);
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith(
        QStringLiteral("[BrowserResolver] CDP failed for \"Continue\": CDP evaluation failed: ")))
        << console.lines()[0].toStdString();
}

}  // namespace
}  // namespace diruzu
