// Opening apps by installed name and URLs in their handlers, with the
// refusals and the DevTools launch argument.

#include "ActionDesktop.h"
#include "actions/ActionExecutorError.h"
#include "RazovaDriverCore/AppLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace diruzu::testing {
namespace {

// Points HOME at a temporary folder for the test's lifetime, so that "~"
// means a folder whose files the test makes; the real value comes back after.
class TemporaryHome {
public:
    TemporaryHome() : m_hadHome(qEnvironmentVariableIsSet("HOME")), m_savedHome(qgetenv("HOME"))
    {
        qputenv("HOME", m_folder.path().toLocal8Bit());
    }
    ~TemporaryHome()
    {
        if (m_hadHome) {
            qputenv("HOME", m_savedHome);
        } else {
            qunsetenv("HOME");
        }
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString path() const { return m_folder.path(); }
    bool isValid() const { return m_folder.isValid(); }

private:
    QTemporaryDir m_folder;
    bool m_hadHome;
    QByteArray m_savedHome;
};

class OpeningScenarioTest : public ActionDesktop {
protected:
    OpeningScenarioTest()
    {
        EXPECT_TRUE(home.isValid());
        EXPECT_EQ(QDir::homePath(), home.path());
        // Real files in the home folder: a text document, a script that is a
        // program only by its executable bit, one with a program extension,
        // a link to the script, a folder and a plain file without extension.
        writeFile("notes.txt", "groceries\n", false);
        writeFile("run-me", "#!/bin/sh\necho hi\n", true);
        writeFile("build.sh", "#!/bin/sh\n", false);
        writeFile("README", "read me\n", false);
        QFile::link(home.path() + "/run-me", home.path() + "/shortcut");
        QDir(home.path()).mkpath("Project Folder");

        install("/Applications/Safari.app", "com.apple.Safari", {"http", "https"});
        install("/Applications/Google Chrome.app", "com.google.Chrome", {"http", "https"});
        install("/System/Applications/TextEdit.app", "com.apple.TextEdit", {"file"});
        install("/System/Applications/Utilities/Archive Utility.app", "com.apple.archiveutility", {});
        install("/Applications/Microsoft Edge.app", "com.microsoft.edgemac", {"http", "https"});
        control.setDefaultApplicationForScheme("https", "com.google.Chrome");
        control.setDefaultApplicationForScheme("http", "com.google.Chrome");
    }

    void writeFile(const QString& name, const QByteArray& contents, bool executable)
    {
        QFile file(home.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        if (executable) {
            ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
        }
    }

    // The file URL text of a path inside the home folder.
    QString homeUrl(const QString& relativePath) const
    {
        return QUrl::fromLocalFile(home.path() + relativePath).toString();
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
        control.addInstalledApp(installed);
    }

    vd::OpenRecord lastOpen()
    {
        EXPECT_FALSE(control.openRecords().empty());
        return control.openRecords().back();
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

    TemporaryHome home;
};

struct UrlCase {
    QString text;
    // "{home}" stands for the home folder's file URL path.
    QString url;
};

void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << '"' << c.text.toStdString() << '"';
}

class UrlFromTextTest : public OpeningScenarioTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlFromTextTest, MakesTheUrlTheTextMeans)
{
    const QString expected = QString(GetParam().url).replace("{home}", QUrl::fromLocalFile(home.path()).path());
    EXPECT_EQ(driver->urlFromText(GetParam().text).toString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, UrlFromTextTest,
                         ::testing::Values(UrlCase{" example.com/path ", "https://example.com/path"},
                                           // A host and port is a web address, not the scheme "localhost".
                                           UrlCase{"localhost:3000", "https://localhost:3000"},
                                           UrlCase{"127.0.0.1:8080/admin", "https://127.0.0.1:8080/admin"},
                                           UrlCase{"mailto:someone@example.com", "mailto:someone@example.com"},
                                           UrlCase{"tel:5551234", "tel:5551234"},
                                           UrlCase{"https://example.com", "https://example.com"},
                                           // "~" is the user's real home folder, not the desktop's modelled one.
                                           UrlCase{"~/notes.txt", "file://{home}/notes.txt"},
                                           UrlCase{"~", "file://{home}"}, UrlCase{"/tmp/a b", "file:///tmp/a b"}));

struct RefusalCase {
    const char* label;
    QString text;  // "{home}" stands for the home folder's path
    QString reason;  // empty: allowed
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }
};

class UrlRefusalTest : public OpeningScenarioTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UrlRefusalTest, RefusesCodeAndProgramsAndNothingElse)
{
    // A Mac-only path the desktop declares: answered from its model.
    control.addFile("/Users/user/bin/helper", true);
    const QString text = QString(GetParam().text).replace("{home}", home.path());
    const QString expected =
        GetParam().reason.isEmpty() ? QString() : "This URL cannot be opened by Diruzu: " + GetParam().reason + ".";
    EXPECT_EQ(refusal(text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlRefusalTest,
    ::testing::Values(
        RefusalCase{"javascriptAnyCase", "JavaScript:alert(1)", "javascript: URLs run code"},
        RefusalCase{"data", "data:text/html,hi", "data: URLs run code"},
        RefusalCase{"vbscript", "VBScript:msgbox", "vbscript: URLs run code"},
        // By its extension alone: nothing is there on this disk.
        RefusalCase{"appBundle", "/Applications/Calculator.app", "Calculator.app is a program, not a document"},
        RefusalCase{"shellScriptByExtension", "~/build.sh", "build.sh is a program, not a document"},
        RefusalCase{"executableInHome", "~/run-me", "run-me is an executable file"},
        RefusalCase{"executableByAbsolutePath", "{home}/run-me", "run-me is an executable file"},
        RefusalCase{"executableAsFileUrl", "file://{home}/run-me", "run-me is an executable file"},
        RefusalCase{"executableThroughALink", "~/shortcut", "shortcut is an executable file"},
        RefusalCase{"executableAfterDotDot", "~/Project Folder/../run-me", "run-me is an executable file"},
        RefusalCase{"declaredExecutable", "/Users/user/bin/helper", "helper is an executable file"},
        RefusalCase{"textFile", "~/notes.txt", ""}, RefusalCase{"fileWithoutExtension", "~/README", ""},
        RefusalCase{"folder", "~/Project Folder", ""}, RefusalCase{"homeFolder", "~", ""},
        RefusalCase{"missingPath", "/nothing/here", ""}, RefusalCase{"webAddress", "example.com/run-me", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(OpeningScenarioTest, ARefusedURLOpensNothing)
{
    EXPECT_THROW(finish(executor->openURL("~/run-me")), ActionExecutorError);
    EXPECT_TRUE(control.openRecords().empty());
    EXPECT_EQ(events.statuses(), (QStringList{"open_url/started", "open_url/failed"}));
    EXPECT_EQ(events.events.back().message,
              QString("This URL cannot be opened by Diruzu: run-me is an executable file."));
    EXPECT_TRUE(console.lines().filter("opened URL").isEmpty());
    EXPECT_EQ(notifications, 0);
}

TEST_F(OpeningScenarioTest, ATextFileOpensInItsHandler)
{
    finish(executor->openURL("~/notes.txt"));
    EXPECT_EQ(lastOpen().applicationPath, "/System/Applications/TextEdit.app");
    ASSERT_EQ(lastOpen().urls.size(), 1u);
    EXPECT_EQ(lastOpen().urls[0].toString(), homeUrl("/notes.txt"));
    EXPECT_TRUE(console.contains("[ActionExecutor] opened URL "
                                 + QUrl::fromLocalFile(home.path() + "/notes.txt").toString(QUrl::FullyEncoded)));
    EXPECT_EQ(notifications, 1);
}

// Folders and paths where nothing exists are not programs: they are opened.
TEST_F(OpeningScenarioTest, AFolderAndAMissingPathAreOpened)
{
    for (const QString& relativePath : {QString("/Project Folder"), QString("/not there.txt")}) {
        finish(executor->openURL("~" + relativePath));
        ASSERT_EQ(lastOpen().urls.size(), 1u);
        EXPECT_EQ(lastOpen().urls[0].toString(), homeUrl(relativePath));
    }
    EXPECT_EQ(events.statuses(), (QStringList{"open_url/started", "open_url/ok", "open_url/started", "open_url/ok"}));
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

struct HandlerCase {
    const char* label;
    QString text;
    std::optional<QString> preferred;
    QString applicationPath;
    QStringList arguments;
    friend void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.label; }
};

class HandlerChoiceTest : public OpeningScenarioTest, public ::testing::WithParamInterface<HandlerCase> {};

// With a debugging port configured: the preferred app when it can open the
// URL, else the system's handler, else Safari, each with its own arguments.
TEST_P(HandlerChoiceTest, OpensInTheRightAppWithTheRightArguments)
{
    const auto& c = GetParam();
    settings.setValue(kBrowserRemoteDebuggingPortSettingKey, 9222);
    finish(executor->openURL(c.text, c.preferred));
    EXPECT_EQ(lastOpen().applicationPath, c.applicationPath);
    EXPECT_EQ(lastOpen().configuration.arguments.value_or(QStringList()), c.arguments);
    EXPECT_TRUE(console.lines().filter("cannot open").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerChoiceTest,
    ::testing::Values(
        HandlerCase{"defaultBrowserGetsThePort",
                    "example.com",
                    std::nullopt,
                    "/Applications/Google Chrome.app",
                    {"--remote-debugging-port=9222"}},
        HandlerCase{"preferredTrimmed",
                    "https://example.com",
                    QString(" Microsoft Edge "),
                    "/Applications/Microsoft Edge.app",
                    {"--remote-debugging-port=9222"}},
        HandlerCase{"preferredNonChromium", "example.com", QString("Safari"), "/Applications/Safari.app", {}},
        // No app on this system handles the scheme: Safari, without arguments.
        HandlerCase{
            "noHandlerFallsBackToSafari", "gopher://example.com", std::nullopt, "/Applications/Safari.app", {}}),
    [](const ::testing::TestParamInfo<HandlerCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(OpeningScenarioTest, APreferredAppForAUrlWithoutSchemeNamesThis)
{
    // A relative path that is no web address: a file URL has the scheme "file".
    finish(executor->openURL("~/notes.txt", QString("Safari")));
    EXPECT_TRUE(console.contains("[ActionExecutor] \"Safari\" cannot open file links — using the default handler"));
    EXPECT_EQ(lastOpen().applicationPath, "/System/Applications/TextEdit.app");
}

TEST_F(OpeningScenarioTest, ANameTheGroundingRulesMatchIsOpenedUnderItsInstalledName)
{
    const std::optional<RunningApplication> opened = finish(executor->openApplication("chrome"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->bundleIdentifier, "com.google.Chrome");
    EXPECT_TRUE(console.contains("[ActionExecutor] \"chrome\" is installed as \"Google Chrome\""));
    EXPECT_EQ(console.lines().filter("[ActionExecutor] RAZOVA opened app \"Google Chrome\" pid=").size(), 1);
    EXPECT_EQ(lastOpen().applicationPath, "/Applications/Google Chrome.app");
}

struct PortCase {
    const char* label;
    QString application;
    bool expectArgument;
};

void PrintTo(const PortCase& c, std::ostream* out)
{
    *out << c.label;
}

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

INSTANTIATE_TEST_SUITE_P(
    Apps, DebugPortTest,
    ::testing::Values(PortCase{"chrome", "Google Chrome", true}, PortCase{"edge", "Microsoft Edge", true},
                      PortCase{"archive", "Archive Utility", false}, PortCase{"safari", "Safari", false}),
    [](const ::testing::TestParamInfo<PortCase>& caseInfo) { return std::string(caseInfo.param.label); });

struct PortSettingCase {
    const char* label;
    PropertyValue stored;
    QStringList arguments;
    bool refused;
    friend void PrintTo(const PortSettingCase& c, std::ostream* out) { *out << c.label; }
};

class PortSettingTest : public OpeningScenarioTest, public ::testing::WithParamInterface<PortSettingCase> {};

// The setting is read as the defaults read an integer: the fraction of a
// stored number is dropped, and a number no integer can hold (1e300 used to
// be converted regardless) is refused with one line, as if no port were set.
TEST_P(PortSettingTest, AStoredNumberIsReadAsAWholePortOrRefused)
{
    const auto& c = GetParam();
    settings.setValue(kBrowserRemoteDebuggingPortSettingKey, c.stored);
    finish(executor->openApplication("Google Chrome"));
    EXPECT_EQ(lastOpen().configuration.arguments.value_or(QStringList()), c.arguments);
    const QStringList refusals = console.lines().filter("is not a port number");
    if (c.refused) {
        ASSERT_EQ(refusals.size(), 1);
        EXPECT_TRUE(refusals.first().startsWith("[ActionExecutor] ⚠ ignoring \"browserRemoteDebuggingPort\": "))
            << refusals.first().toStdString();
    } else {
        EXPECT_TRUE(refusals.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PortSettingTest,
    ::testing::Values(PortSettingCase{"integralDouble", PropertyValue(9222.0), {"--remote-debugging-port=9222"}, false},
                      PortSettingCase{"fraction", PropertyValue(9222.75), {"--remote-debugging-port=9222"}, false},
                      PortSettingCase{
                          "text", PropertyValue(QString(" 9333 ")), {"--remote-debugging-port=9333"}, false},
                      PortSettingCase{"huge", PropertyValue(1e300), {}, true},
                      PortSettingCase{"hugeNegative", PropertyValue(-1e300), {}, true},
                      PortSettingCase{"justPastTheRange", PropertyValue(0x1.0p63), {}, true}),
    [](const ::testing::TestParamInfo<PortSettingCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(OpeningScenarioTest, WithoutAPortNoAppGetsAnArgument)
{
    finish(executor->openApplication("Google Chrome"));
    EXPECT_TRUE(lastOpen().configuration.arguments.value_or(QStringList()).isEmpty());
}

TEST_F(OpeningScenarioTest, InstalledNamesAndTheOpenedAppLine)
{
    const QStringList names = ActionExecutor::installedApplicationNames(*services.workspace);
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
