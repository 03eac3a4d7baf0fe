// Opening apps by installed name and URLs in their handlers, with the
// refusals and the DevTools launch argument.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"
#include "RazovaDriverCore/AppLauncher.h"

namespace diruzu::testing {
namespace {

class OpeningScenarioTest : public ActionDesktop {
protected:
    OpeningScenarioTest()
    {
        install("/Applications/Safari.app", "com.apple.Safari", {"http", "https"});
        install("/Applications/Google Chrome.app", "com.google.Chrome", {"http", "https"});
        install("/System/Applications/TextEdit.app", "com.apple.TextEdit", {"file"});
        install("/System/Applications/Utilities/Archive Utility.app", "com.apple.archiveutility", {});
        install("/Applications/Microsoft Edge.app", "com.microsoft.edgemac", {"http", "https"});
        desktop.setDefaultApplicationForScheme("https", "com.google.Chrome");
        desktop.setDefaultApplicationForScheme("http", "com.google.Chrome");
    }

    void install(const QString& path, const QString& bundleIdentifier, const QStringList& schemes)
    {
        vd::InstalledApp installed;
        installed.path = path;
        installed.bundleIdentifier = bundleIdentifier;
        const QString name = path.mid(path.lastIndexOf('/') + 1).chopped(4);
        installed.infoDictionary["CFBundleName"] = name;
        installed.infoDictionary["CFBundleIdentifier"] = bundleIdentifier;
        installed.urlSchemes = schemes;
        desktop.addInstalledApp(installed);
    }

    const vd::OpenRecord& lastOpen()
    {
        EXPECT_FALSE(desktop.openRecords().empty());
        return desktop.openRecords().back();
    }

    QString refusal(const QString& text)
    {
        try {
            driver->urlOpenRefusal(driver->urlFromText(text));
        } catch (const ActionExecutorError& error) {
            return error.message();
        }
        return {};
    }
};

struct UrlCase {
    QString text;
    QString url;
};

class UrlFromTextTest : public OpeningScenarioTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlFromTextTest, MakesTheUrlTheTextMeans)
{
    EXPECT_EQ(driver->urlFromText(GetParam().text).toString(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlFromTextTest,
    ::testing::Values(UrlCase{" example.com/path ", "https://example.com/path"},
                      // A host and port is a web address, not the scheme "localhost".
                      UrlCase{"localhost:3000", "https://localhost:3000"},
                      UrlCase{"127.0.0.1:8080/admin", "https://127.0.0.1:8080/admin"},
                      UrlCase{"mailto:someone@example.com", "mailto:someone@example.com"},
                      UrlCase{"tel:5551234", "tel:5551234"}, UrlCase{"https://example.com", "https://example.com"},
                      UrlCase{"~/notes.txt", "file:///Users/user/notes.txt"}, UrlCase{"/tmp/a b", "file:///tmp/a b"}));

TEST_F(OpeningScenarioTest, RefusesCodeAndPrograms)
{
    desktop.addFile("/Users/user/run-me", true);
    desktop.addFile("/Users/user/notes.txt", false);
    EXPECT_EQ(refusal("JavaScript:alert(1)"), "This URL cannot be opened by Diruzu: javascript: URLs run code.");
    EXPECT_EQ(refusal("data:text/html,hi"), "This URL cannot be opened by Diruzu: data: URLs run code.");
    EXPECT_EQ(refusal("/Applications/Calculator.app"),
              "This URL cannot be opened by Diruzu: Calculator.app is a program, not a document.");
    EXPECT_EQ(refusal("~/run-me"), "This URL cannot be opened by Diruzu: run-me is an executable file.");
    EXPECT_EQ(refusal("~/notes.txt"), "");
    EXPECT_EQ(refusal("/Applications"), "");
    EXPECT_EQ(refusal("/nothing/here"), "");
}

TEST_F(OpeningScenarioTest, ARefusedURLOpensNothing)
{
    desktop.addFile("/Users/user/script.sh", true);
    EXPECT_THROW(finish(executor->openURL("~/script.sh")), ActionExecutorError);
    EXPECT_TRUE(desktop.openRecords().empty());
    EXPECT_EQ(events.statuses(), (QStringList{"open_url/started", "open_url/failed"}));
}

TEST_F(OpeningScenarioTest, ATextFileOpensInItsHandler)
{
    desktop.addFile("/Users/user/notes.txt", false);
    finish(executor->openURL("~/notes.txt"));
    EXPECT_EQ(lastOpen().applicationPath, "/System/Applications/TextEdit.app");
    ASSERT_EQ(lastOpen().urls.size(), 1u);
    EXPECT_EQ(lastOpen().urls[0].toString(), "file:///Users/user/notes.txt");
    EXPECT_TRUE(console.contains("[ActionExecutor] opened URL file:///Users/user/notes.txt"));
    EXPECT_EQ(notifications, 1);
}

TEST_F(OpeningScenarioTest, APreferredAppThatCanOpenTheUrlReceivesIt)
{
    finish(executor->openURL("example.com", QString("safari")));
    EXPECT_EQ(lastOpen().applicationPath, "/Applications/Safari.app");
}

TEST_F(OpeningScenarioTest, APreferredAppThatCannotOpenTheUrlLeavesItToTheDefault)
{
    finish(executor->openURL("example.com", QString("TextEdit")));
    EXPECT_TRUE(console.contains("[ActionExecutor] \"TextEdit\" cannot open https links — using the default handler"));
    EXPECT_EQ(lastOpen().applicationPath, "/Applications/Google Chrome.app");
}

TEST_F(OpeningScenarioTest, AWebPageGetsTwoSecondsBeforeTheActionEnds)
{
    auto task = executor->openURL("https://example.com");
    EXPECT_TRUE(advanceUntilDone(clock, task, std::chrono::milliseconds(10), std::chrono::seconds(10)));
    // Foreground waits (0.35 s + 0.08 s + the settle reads) and the page wait.
    EXPECT_GE(clock.now() - std::chrono::seconds(1000), std::chrono::milliseconds(2430));
}

struct PortCase {
    const char* label;
    QString application;
    bool expectArgument;
};

class DebugPortTest : public OpeningScenarioTest, public ::testing::WithParamInterface<PortCase> {};

// Only a Chromium-family browser, known by its bundle identifier, is given an
// open DevTools port; a name that merely contains "arc" or "edge" is not.
TEST_P(DebugPortTest, OnlyChromiumFamilyBrowsersGetTheDebugPort)
{
    settings.setValue(kBrowserRemoteDebuggingPortSettingKey, 9222);
    finish(executor->openApplication(GetParam().application));
    const auto arguments = lastOpen().configuration.arguments.value_or(QStringList());
    if (GetParam().expectArgument) {
        EXPECT_EQ(arguments, QStringList{"--remote-debugging-port=9222"});
    } else {
        EXPECT_TRUE(arguments.isEmpty()) << arguments.join(' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Apps, DebugPortTest,
                         ::testing::Values(PortCase{"chrome", "Google Chrome", true},
                                           PortCase{"edge", "Microsoft Edge", true},
                                           PortCase{"archive", "Archive Utility", false},
                                           PortCase{"safari", "Safari", false}),
                         [](const ::testing::TestParamInfo<PortCase>& caseInfo) {
                             return std::string(caseInfo.param.label);
                         });

TEST_F(OpeningScenarioTest, WithoutAPortNoAppGetsAnArgument)
{
    finish(executor->openApplication("Google Chrome"));
    EXPECT_FALSE(lastOpen().configuration.arguments.has_value()
                 && !lastOpen().configuration.arguments->isEmpty());
}

TEST_F(OpeningScenarioTest, InstalledNamesAndTheOpenedAppLine)
{
    const QStringList names = ActionExecutor::installedApplicationNames(desktop);
    EXPECT_TRUE(names.contains("Safari"));
    EXPECT_TRUE(names.contains("Archive Utility"));
    finish(executor->openApplication("safari"));
    EXPECT_TRUE(console.lines().filter("is installed as").isEmpty());
    EXPECT_EQ(console.lines().filter("[ActionExecutor] RAZOVA opened app \"safari\" pid=").size(), 1);
    EXPECT_EQ(notifications, 1);
}

TEST_F(OpeningScenarioTest, AnUnknownAppFailsWithTheLaunchersError)
{
    EXPECT_THROW(finish(executor->openApplication("Nonexistent Thing")), AppLauncher::LaunchError);
    EXPECT_EQ(events.statuses(), (QStringList{"open_application/started", "open_application/failed"}));
}

}  // namespace
}  // namespace diruzu::testing
