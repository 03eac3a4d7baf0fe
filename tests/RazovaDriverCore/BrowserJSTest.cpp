#include "RazovaDriverCore/BrowserJS.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include "platform/inmemory/ScriptedProcessRunner.h"
#include "platform/linux/HostProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace diruzu {
namespace {

TEST(BrowserJSScripts, encodeTheJavaScriptAsOneScriptLine)
{
    const struct {
        const char* javascript;
        const char* literal;
    } cases[] = {
        {"document.title", R"("document.title")"},
        {"a\nb", R"("a" & (ASCII character 10) & "b")"},
        {"a\nb\n", R"("a" & (ASCII character 10) & "b" & (ASCII character 10) & "")"},
        {R"js(say("hi"))js", R"js("say(\"hi\")")js"},
        {R"(path\n)", R"("path\\n")"},
        {"", R"("")"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(BrowserJS::appleScriptStringLiteral(QString::fromUtf8(entry.javascript)),
                  QString::fromUtf8(entry.literal))
            << entry.javascript;
    }
}

TEST(BrowserJSScripts, addressAChromiumTabByWindowAndASafariDocument)
{
    EXPECT_EQ(BrowserJS::chromiumScript(QStringLiteral("1+1"), QStringLiteral(R"(Say "hi" \o/)"),
                                        QStringLiteral("Brave Browser")),
              QStringLiteral("tell application \"Brave Browser\"\n"
                             "  set matchedWindow to missing value\n"
                             "  repeat with w in windows\n"
                             "    if name of w contains \"Say \\\"hi\\\" \\\\o/\" then\n"
                             "      set matchedWindow to w\n"
                             "      exit repeat\n"
                             "    end if\n"
                             "  end repeat\n"
                             "  if matchedWindow is missing value then\n"
                             "    set matchedWindow to front window\n"
                             "  end if\n"
                             "  tell active tab of matchedWindow\n"
                             "    execute javascript \"1+1\"\n"
                             "  end tell\n"
                             "end tell"));
    EXPECT_EQ(BrowserJS::safariScript(QStringLiteral("a\nb"), QString()),
              QStringLiteral("tell application \"Safari\"\n"
                             "  set matchedDoc to missing value\n"
                             "  repeat with d in documents\n"
                             "    if name of d contains \"\" then\n"
                             "      set matchedDoc to d\n"
                             "      exit repeat\n"
                             "    end if\n"
                             "  end repeat\n"
                             "  if matchedDoc is missing value then\n"
                             "    set matchedDoc to document 1\n"
                             "  end if\n"
                             "  do JavaScript \"a\" & (ASCII character 10) & \"b\" in matchedDoc\n"
                             "end tell"));
    for (const char* supported :
         {"com.google.Chrome", "com.brave.Browser", "com.microsoft.edgemac", "com.apple.Safari"}) {
        EXPECT_TRUE(BrowserJS::isSupported(QString::fromLatin1(supported))) << supported;
    }
    EXPECT_FALSE(BrowserJS::isSupported(QStringLiteral("com.google.chrome")));
    EXPECT_FALSE(BrowserJS::isSupported(QStringLiteral("org.mozilla.firefox")));
}

// The script runner as a real child process: stand-in programs that print,
// refuse, hang and flood.
class BrowserJSRunTest : public testing::DriverDesktop {
protected:
    BrowserJSRunTest()
    {
        environment.desktop.processRunner = &runner;
        const ProcessId chrome = addApp(QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome"));
        window = addWindow(chrome, Rect(0, 30, 800, 600));
        control.updateWindow(window, [](testing::vd::VirtualWindow& shown) { shown.title = QStringLiteral("Docs"); });
        untitled = addWindow(chrome, Rect(0, 30, 800, 600), 0, {2});
        control.updateWindow(untitled, [](testing::vd::VirtualWindow& shown) { shown.title.clear(); });
    }

    // A stand-in script runner that keeps the script it was given.
    QString fakeRunner(const QByteArray& body)
    {
        const QString path = folder.filePath(QStringLiteral("osascript"));
        EXPECT_TRUE(testing::writeShellProgram(
            path,
            "echo \"$1\" > '" + folder.filePath(QStringLiteral("path")).toUtf8() + "'\ncat \"$1\" > '"
                + folder.filePath(QStringLiteral("script")).toUtf8() + "'\n" + body));
        return path;
    }
    QByteArray kept(const char* name) const
    {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString executeError(const BrowserJS& bridge, const QString& bundleId, WindowId windowNumber)
    {
        return errorText<std::exception>(
            [&] { testing::runTask(bridge.execute(QStringLiteral("1+1"), bundleId, windowNumber)); });
    }

    QTemporaryDir folder;
    HostProcessRunner runner{clock};
    WindowId window = 0;
    WindowId untitled = 0;
};

TEST_F(BrowserJSRunTest, returnsTheTrimmedOutputAndRemovesTheScriptFile)
{
    const BrowserJS bridge(environment, fakeRunner("printf '  2\\n\\n'"));
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1+1"), QStringLiteral("com.google.Chrome"), window)),
              QStringLiteral("2"));
    EXPECT_EQ(
        QString::fromUtf8(kept("script")),
        BrowserJS::chromiumScript(QStringLiteral("1+1"), QStringLiteral("Docs"), QStringLiteral("Google Chrome")));
    const QString scriptPath = QString::fromUtf8(kept("path")).trimmed();
    EXPECT_TRUE(scriptPath.startsWith(QDir::tempPath() + QLatin1Char('/'))) << scriptPath.toStdString();
    EXPECT_TRUE(scriptPath.endsWith(QStringLiteral(".applescript")));
    EXPECT_FALSE(QFile::exists(scriptPath));

    // A window on another Space, without a name, is found in the full list.
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1+1"), QStringLiteral("com.apple.Safari"), untitled)),
              QStringLiteral("2"));
    EXPECT_EQ(QString::fromUtf8(kept("script")), BrowserJS::safariScript(QStringLiteral("1+1"), QString()));
}

TEST_F(BrowserJSRunTest, reportsEachFailureOnce)
{
    const struct {
        const char* label;
        QByteArray body;
        QString expected;
    } cases[] = {
        {"turned off", "echo 'execution error: AppleScript is turned off. (-1)' >&2; exit 1",
         QStringLiteral("'Google Chrome' rejected the JavaScript execution \u2014 'Allow JavaScript from Apple Events' "
                        "is not enabled. See WEB_APPS.md \u2192 'Enable Allow JavaScript from Apple Events' for the "
                        "programmatic setup path (quit browser \u2192 edit Preferences JSON \u2192 relaunch).")},
        {"error output", "echo partial; echo ' syntax error ' >&2; exit 1",
         QStringLiteral("JavaScript execution failed: syntax error")},
        {"only output", "echo boom; exit 2", QStringLiteral("JavaScript execution failed: boom")},
    };
    for (const auto& entry : cases) {
        const BrowserJS bridge(environment, fakeRunner(entry.body));
        EXPECT_EQ(executeError(bridge, QStringLiteral("com.google.Chrome"), window), entry.expected) << entry.label;
    }
    const BrowserJS bridge(environment, fakeRunner("exit 0"));
    EXPECT_EQ(executeError(bridge, QStringLiteral("org.mozilla.firefox"), window),
              QStringLiteral("Browser 'org.mozilla.firefox' does not support JavaScript via Apple Events. Supported: "
                             "Chrome (com.google.Chrome), Brave (com.brave.Browser), Edge (com.microsoft.edgemac), "
                             "Safari (com.apple.Safari)."));
    EXPECT_EQ(executeError(bridge, QStringLiteral("com.google.Chrome"), 9999),
              QStringLiteral("Could not find a browser window matching window_id 9999. Ensure the browser is running "
                             "and the window is on the current Space."));
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1"), QStringLiteral("com.google.Chrome"), window)),
              QString());
}

TEST_F(BrowserJSRunTest, aRunnerStillBusyAfterFifteenSecondsIsStopped)
{
    const BrowserJS bridge(environment, fakeRunner("sleep 600"));
    Task<QString> run = bridge.execute(QStringLiteral("1+1"), QStringLiteral("com.google.Chrome"), window);
    ASSERT_TRUE(testing::pumpUntil([&] { return !kept("path").isEmpty(); }));
    testing::advanceClock(clock, std::chrono::milliseconds(14'999));
    EXPECT_FALSE(run.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    testing::pumpUntil([&] { return run.isDone(); });
    ASSERT_TRUE(run.isDone());
    EXPECT_EQ(errorText<std::exception>([&] { run.result(); }),
              QStringLiteral("JavaScript execution failed: osascript timed out after 15 s \u2014 browser may be "
                             "showing a permission dialog"));
}

// Guards the deadlock of a runner whose output outgrows the pipe; past what
// the runner keeps (here a mebibyte), the output is not taken for the
// script's whole result.
TEST_F(BrowserJSRunTest, readsAMebibyteOfOutputAndRefusesOutputCutShort)
{
    HostProcessRunner keeping(clock, 1048576);
    DriverEnvironment keepingEnvironment = environment;
    keepingEnvironment.desktop.processRunner = &keeping;
    const BrowserJS bridge(keepingEnvironment, fakeRunner("head -c 1048576 /dev/zero | tr '\\0' 'x'"));
    EXPECT_EQ(testing::runTask(bridge.execute(QStringLiteral("1+1"), QStringLiteral("com.google.Chrome"), window)),
              QString(1048576, QLatin1Char('x')));
    const BrowserJS flooding(keepingEnvironment, fakeRunner("head -c 1048577 /dev/zero | tr '\\0' 'x'"));
    EXPECT_EQ(executeError(flooding, QStringLiteral("com.google.Chrome"), window),
              QStringLiteral("JavaScript execution failed: osascript printed more than can be kept"));
}

TEST_F(BrowserJSRunTest, aMissingScriptRunnerIsTheLaunchError)
{
    const BrowserJS bridge(environment, folder.filePath(QStringLiteral("no-such-osascript")));
    EXPECT_TRUE(executeError(bridge, QStringLiteral("com.google.Chrome"), window)
                    .endsWith(QStringLiteral("could not be started: No such file or directory")));
    EXPECT_EQ(BrowserJS::defaultScriptRunner(), QStringLiteral("/usr/bin/osascript"));
}

// Switching the setting on, with a scripted runner: the browser is asked to
// quit, given a second, its profiles edited, and started again.
class BrowserJSEnableTest : public testing::DriverDesktop {
protected:
    BrowserJSEnableTest()
    {
        environment.desktop.processRunner = &runner;
        control.setHomeDirectory(home.path());
        runner.script(BrowserJS::defaultScriptRunner(), [this](const QStringList& arguments) {
            QFile script(arguments.value(0));
            if (script.open(QIODevice::ReadOnly)) {
                scripts << QString::fromUtf8(script.readAll());
            }
            return ScriptedProcessRunner::Reply{};
        });
        runner.script(BrowserJS::opener(), ScriptedProcessRunner::Reply{});
    }
    QString profilesOf(const char* below) const { return home.path() + QString::fromLatin1(below); }
    void write(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::vector<QStringList> openCalls() const
    {
        std::vector<QStringList> calls;
        for (const auto& call : runner.calls()) {
            if (call.program == BrowserJS::opener()) {
                calls.push_back(call.arguments);
            }
        }
        return calls;
    }

    QTemporaryDir home;
    ScriptedProcessRunner runner{clock};
    QStringList scripts;
};

TEST_F(BrowserJSEnableTest, editsEveryProfileAfterASecondAndStartsTheBrowserOnce)
{
    const QString root = profilesOf("/Library/Application Support/Google/Chrome");
    write(root + QStringLiteral("/Default/Preferences"),
          R"({"zeta":1,"browser":{"has_seen_welcome_page":true},"alpha":[1,2]})");
    write(root + QStringLiteral("/Profile 1/Preferences"), R"({"browser":"odd","account_values":{"other":2}})");
    write(root + QStringLiteral("/Broken/Preferences"), "not json");
    write(root + QStringLiteral("/Local State"), "{}");
    QDir().mkpath(root + QStringLiteral("/System Profile"));

    const BrowserJS bridge(environment);
    Task<void> enable = bridge.enableJavaScriptFromAppleEvents(QStringLiteral("com.google.Chrome"));
    testing::pumpEvents();
    EXPECT_EQ(scripts, QStringList{QStringLiteral("tell application \"Google Chrome\" to quit")});
    testing::advanceClock(clock, std::chrono::milliseconds(999));
    EXPECT_FALSE(enable.isDone());
    EXPECT_TRUE(openCalls().empty());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    testing::runTask(enable);

    EXPECT_EQ(read(root + QStringLiteral("/Default/Preferences")),
              QByteArray(R"({"zeta":1,"browser":{"has_seen_welcome_page":true,"allow_javascript_apple_events":true},)"
                         R"("alpha":[1,2],"account_values":{"browser":{"allow_javascript_apple_events":true}}})"));
    EXPECT_EQ(read(root + QStringLiteral("/Profile 1/Preferences")),
              QByteArray(R"({"browser":{"allow_javascript_apple_events":true},"account_values":{"other":2,)"
                         R"("browser":{"allow_javascript_apple_events":true}}})"));
    EXPECT_EQ(read(root + QStringLiteral("/Broken/Preferences")), QByteArray("not json"));
    EXPECT_EQ(openCalls(), (std::vector<QStringList>{{QStringLiteral("-a"), QStringLiteral("Google Chrome")}}));
    // Nothing but the edited files is left in the profile folders.
    EXPECT_EQ(QDir(root + QStringLiteral("/Default")).entryList(QDir::Files),
              QStringList{QStringLiteral("Preferences")});
}

TEST_F(BrowserJSEnableTest, failsWithoutProfilesAndNeverStartsTheBrowser)
{
    const BrowserJS bridge(environment);
    const struct {
        const char* bundleId;
        QString expected;
    } cases[] = {
        {"com.apple.Safari",
         QStringLiteral("Failed to enable 'Allow JavaScript from Apple Events': No profiles directory found for "
                        "com.apple.Safari")},
        {"com.microsoft.edgemac",
         QStringLiteral("Failed to enable 'Allow JavaScript from Apple Events': No Preferences files found under ")
             + profilesOf("/Library/Application Support/Microsoft Edge")},
    };
    for (const auto& entry : cases) {
        Task<void> enable = bridge.enableJavaScriptFromAppleEvents(QString::fromLatin1(entry.bundleId));
        EXPECT_TRUE(testing::advanceUntilDone(clock, enable, std::chrono::milliseconds(250), std::chrono::seconds(2)));
        EXPECT_EQ(errorText<BrowserJS::Error>([&] { enable.result(); }), entry.expected) << entry.bundleId;
    }
    EXPECT_EQ(scripts,
              (QStringList{QStringLiteral("tell application \"Safari\" to quit"),
                           QStringLiteral("tell application \"Microsoft Edge\" to quit")}));
    EXPECT_TRUE(openCalls().empty());
}

// The opener is stopped at the runner's default limit, and the caller is
// told that the browser's start is not confirmed.
TEST_F(BrowserJSEnableTest, anOpenerThatHangsIsStoppedAtTheDefaultLimit)
{
    write(profilesOf("/Library/Application Support/Google/Chrome/Default/Preferences"), "{}");
    ScriptedProcessRunner::Reply hangs;
    hangs.neverEnds = true;
    runner.script(BrowserJS::opener(), hangs);
    const BrowserJS bridge(environment);
    Task<void> enable = bridge.enableJavaScriptFromAppleEvents(QStringLiteral("com.google.Chrome"));
    testing::advanceClock(clock, BrowserJS::quitPause);
    ASSERT_TRUE(testing::pumpUntil([&] { return !openCalls().empty(); }));
    testing::advanceClock(clock, ProcessRunner::defaultTimeLimit - std::chrono::milliseconds(1));
    EXPECT_FALSE(enable.isDone());
    testing::advanceClock(clock, std::chrono::milliseconds(1));
    testing::pumpUntil([&] { return enable.isDone(); });
    EXPECT_TRUE(errorText<std::exception>([&] {
                    testing::runTask(enable);
                }).endsWith(BrowserJS::opener() + QStringLiteral(" did not finish within 15 s")));
}

}  // namespace
}  // namespace diruzu
