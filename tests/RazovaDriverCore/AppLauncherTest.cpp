#include "RazovaDriverCore/AppLauncher.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

namespace diruzu {
namespace {

using testing::vd::InstalledApp;
using testing::vd::LaunchBehaviour;
using testing::vd::OpenRecord;

class AppLauncherDesktop : public testing::DriverDesktop {
protected:
    AppLauncherDesktop()
    {
        install(QStringLiteral("/Applications/Notes.app"), QStringLiteral("com.apple.Notes"));
        install(QStringLiteral("/System/Applications/Calculator.app"), QStringLiteral("com.apple.calculator"));
        install(QStringLiteral("/Users/user/Applications/Calculator.app"), QStringLiteral("com.example.calculator"));
        install(QStringLiteral("/Applications/XYZ Tool.app"), QStringLiteral("com.example.zed"),
                {{QStringLiteral("CFBundleDisplayName"), "Zed Editor"}, {QStringLiteral("CFBundleName"), "Zed"}});
        install(QStringLiteral("/Applications/Utilities/Sub.app"), QStringLiteral("com.example.sub"),
                {{QStringLiteral("CFBundleName"), "Subby"}});
        install(QStringLiteral("/Users/user/Applications/Chrome Apps.localized/Mail Web.app"),
                QStringLiteral("com.google.Chrome.app.mail"),
                {{QStringLiteral("CFBundleDisplayName"), std::int64_t(3)}});
        install(QStringLiteral("/Opt/Runner.app"), QStringLiteral("com.example.runner"));
        install(QStringLiteral("/System/Library/CoreServices/Finder.app"), QStringLiteral("com.apple.finder"));
        install(QStringLiteral("/Applications/Safari.app"), QStringLiteral("com.apple.Safari"));
        control.addFile(QStringLiteral("/Applications/Readme.app"));  // not a bundle

        testing::vd::VirtualApp runner;
        runner.name = QStringLiteral("Runner");
        runner.bundleIdentifier = QStringLiteral("com.example.runner");
        runner.bundlePath = QStringLiteral("/Opt/Runner.app");
        control.addApp(runner);
    }

    void install(const QString& path, const QString& bundleIdentifier, PropertyDictionary info = {})
    {
        InstalledApp app;
        app.path = path;
        app.bundleIdentifier = bundleIdentifier;
        app.infoDictionary = std::move(info);
        control.addInstalledApp(app);
    }

    // The resolved path, or the error's description.
    QString resolve(std::optional<QString> bundleId, std::optional<QString> name)
    {
        try {
            return launcher.resolveAppPath(bundleId, name);
        } catch (const AppLauncher::LaunchError& error) {
            return QStringLiteral("error: ") + describeError(error);
        }
    }

    AppInfo launch(std::optional<QString> bundleId, std::optional<QString> name, std::vector<QUrl> urls = {},
                   QStringList arguments = {}, std::map<QString, QString> environmentEntries = {})
    {
        return testing::runTask(launcher.launch(bundleId, name, std::move(urls), std::move(arguments),
                                                std::move(environmentEntries), false));
    }

    QString launchError(std::optional<QString> bundleId, std::optional<QString> name)
    {
        auto task = launcher.launch(bundleId, name, {}, {}, {}, false);
        try {
            (void)testing::runTask(task);
        } catch (const AppLauncher::LaunchError& error) {
            return describeError(error);
        }
        return QStringLiteral("no error");
    }

    std::vector<OpenRecord> opens() const { return control.openRecords(); }

    AppLauncher launcher{environment, [] {
                             return std::map<QString, QString>{{QStringLiteral("PATH"), QStringLiteral("/bin")},
                                                               {QStringLiteral("HOME"), QStringLiteral("/h")}};
                         }};
};

TEST_F(AppLauncherDesktop, resolvesInTheSearchOrder)
{
    const std::optional<QString> none;
    struct Case {
        std::optional<QString> bundleId;
        std::optional<QString> name;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("com.apple.Notes"), none, "/Applications/Notes.app"},
        // An unknown identifier never falls back to the name.
        {QStringLiteral("com.nobody.app"), QStringLiteral("Notes"),
         "error: Could not locate app (bundle_id 'com.nobody.app')."},
        {QString(), QStringLiteral("Notes"), "/Applications/Notes.app"},
        {none, QStringLiteral("Notes.app"), "/Applications/Notes.app"},
        {none, QStringLiteral("Calculator"), "/System/Applications/Calculator.app"},
        {none, QStringLiteral("com.example.zed"), "/Applications/XYZ Tool.app"},
        {none, QStringLiteral("RUNNER"), "/Opt/Runner.app"},
        {none, QStringLiteral("zed editor"), "/Applications/XYZ Tool.app"},
        {none, QStringLiteral("xyz tool"), "/Applications/XYZ Tool.app"},
        {none, QStringLiteral("subby"), "/Applications/Utilities/Sub.app"},
        {none, QStringLiteral("Mail Web"), "/Users/user/Applications/Chrome Apps.localized/Mail Web.app"},
        // The suffix stays part of what later steps compare.
        {none, QStringLiteral("Zed Editor.app"), "error: Could not locate app (name 'Zed Editor.app')."},
        // Any file of that name in a folder is taken, bundle or not.
        {none, QStringLiteral("Readme"), "/Applications/Readme.app"},
        {none, QStringLiteral("Nope"), "error: Could not locate app (name 'Nope')."},
        {none, none, "error: Provide either bundle_id or name."},
        {QString(), QString(), "error: Provide either bundle_id or name."},
        {none, QStringLiteral("../../System/Applications/Calculator"),
         "error: App name '../../System/Applications/Calculator' is not a plain app name: it must not contain \"/\" "
         "or \"..\". Pass the app's name as shown in Finder (for example \"Safari\") or its bundle_id."},
        {none, QStringLiteral("Utilities/Sub"),
         "error: App name 'Utilities/Sub' is not a plain app name: it must not contain \"/\" or \"..\". Pass the "
         "app's name as shown in Finder (for example \"Safari\") or its bundle_id."},
        {none, QStringLiteral(".."),
         "error: App name '..' is not a plain app name: it must not contain \"/\" or \"..\". Pass the app's name as "
         "shown in Finder (for example \"Safari\") or its bundle_id."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(c.bundleId, c.name), QString::fromUtf8(c.expected))
            << c.bundleId.value_or(QStringLiteral("-")).toStdString() << " / "
            << c.name.value_or(QStringLiteral("-")).toStdString();
    }
}

TEST_F(AppLauncherDesktop, opensWithoutActivatingAndReportsTheApp)
{
    const AppInfo info = launch(std::nullopt, QStringLiteral("Notes"));
    EXPECT_TRUE(info.running);
    EXPECT_FALSE(info.active);
    EXPECT_EQ(info.name, QStringLiteral("Notes"));
    EXPECT_EQ(info.bundleId, QStringLiteral("com.apple.Notes"));
    ASSERT_NE(control.app(info.pid), std::nullopt);
    ASSERT_EQ(opens().size(), 1u);
    OpenConfiguration expected;
    expected.activates = false;
    expected.addsToRecentItems = false;
    expected.appleEventTargetBundleIdentifier = QStringLiteral("com.apple.Notes");
    EXPECT_EQ(opens()[0].configuration, expected);
    EXPECT_EQ(opens()[0].applicationPath, QStringLiteral("/Applications/Notes.app"));
    EXPECT_TRUE(opens()[0].urls.empty());
}

TEST_F(AppLauncherDesktop, extraEnvironmentIsMergedIntoTheProcessEnvironment)
{
    (void)launch(QStringLiteral("com.apple.Notes"), std::nullopt, {}, {QStringLiteral("--fresh")},
                 {{QStringLiteral("PATH"), QStringLiteral("/x")}, {QStringLiteral("NEW"), QStringLiteral("1")}});
    ASSERT_EQ(opens().size(), 1u);
    EXPECT_EQ(opens()[0].configuration.arguments, QStringList{QStringLiteral("--fresh")});
    EXPECT_EQ(opens()[0].configuration.environment,
              (std::map<QString, QString>{{QStringLiteral("HOME"), QStringLiteral("/h")},
                                          {QStringLiteral("NEW"), QStringLiteral("1")},
                                          {QStringLiteral("PATH"), QStringLiteral("/x")}}));
}

TEST_F(AppLauncherDesktop, urlsAreOpenedWithTheAppAndFinderIsNotGivenItsHome)
{
    const std::vector<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/Users/user/Documents"))};
    const AppInfo info = launch(QStringLiteral("com.apple.finder"), std::nullopt, urls);
    ASSERT_EQ(opens().size(), 1u);
    EXPECT_EQ(opens()[0].urls, urls);
    EXPECT_EQ(opens()[0].applicationPath, QStringLiteral("/System/Library/CoreServices/Finder.app"));
    EXPECT_EQ(info.bundleId, QStringLiteral("com.apple.finder"));
}

TEST_F(AppLauncherDesktop, finderAndSafariWithoutAWindowAreGivenOne)
{
    struct Case {
        const char* bundleId;
        bool hasWindow;
        std::optional<QUrl> extraOpen;
    };
    const Case cases[] = {
        {"com.apple.Safari", false, QUrl(QStringLiteral("about:blank"))},
        {"com.apple.Safari", true, std::nullopt},
        {"com.apple.finder", false, QUrl::fromLocalFile(QStringLiteral("/Users/user"))},
        {"com.apple.finder", true, std::nullopt},
        {"com.apple.Notes", false, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::vd::VirtualMac world(clock);
        DriverEnvironment worldEnvironment{world.services(), &clock};
        for (const auto& [path, id] : {std::pair{"/Applications/Safari.app", "com.apple.Safari"},
                                       std::pair{"/System/Library/CoreServices/Finder.app", "com.apple.finder"},
                                       std::pair{"/Applications/Notes.app", "com.apple.Notes"}}) {
            InstalledApp app;
            app.path = QString::fromLatin1(path);
            app.bundleIdentifier = QString::fromLatin1(id);
            world.control().addInstalledApp(app);
        }
        if (c.hasWindow) {
            const ProcessId running = addAppTo(world, QStringLiteral("Running"), QString::fromLatin1(c.bundleId));
            addWindowTo(world, running, Rect(0, 30, 300, 300));
        }
        const AppLauncher worldLauncher(worldEnvironment);
        const AppInfo info =
            testing::runTask(worldLauncher.launch(QString::fromLatin1(c.bundleId), std::nullopt, {}, {}, {}, false));
        ASSERT_EQ(world.control().openRecords().size(), c.extraOpen ? 2u : 1u) << c.bundleId << c.hasWindow;
        if (c.extraOpen) {
            const OpenRecord extra = world.control().openRecords()[1];
            EXPECT_EQ(extra.urls, std::vector<QUrl>{*c.extraOpen});
            OpenConfiguration fresh;
            fresh.activates = false;
            fresh.addsToRecentItems = false;
            EXPECT_EQ(extra.configuration, fresh);
        }
        EXPECT_FALSE(world.services().workspace->runningApplication(info.pid)->isActive);
    }
}

TEST_F(AppLauncherDesktop, workspaceFailuresAreLaunchFailures)
{
    InstalledApp broken;
    broken.path = QStringLiteral("/Applications/Broken.app");
    broken.bundleIdentifier = QStringLiteral("com.example.broken");
    broken.launch.completion = LaunchBehaviour::Completion::error;
    broken.launch.errorDescription = QStringLiteral("The application is damaged.");
    control.addInstalledApp(broken);
    InstalledApp silent = broken;
    silent.path = QStringLiteral("/Applications/Silent.app");
    silent.bundleIdentifier = QStringLiteral("com.example.silent");
    silent.launch.completion = LaunchBehaviour::Completion::neither;
    control.addInstalledApp(silent);

    EXPECT_EQ(launchError(std::nullopt, QStringLiteral("Broken")),
              QStringLiteral("Launch failed: The application is damaged."));
    EXPECT_EQ(launchError(QStringLiteral("com.example.silent"), std::nullopt),
              QStringLiteral("Launch failed: no app returned by LaunchServices"));
    // Resolution fails before anything is opened.
    const auto before = opens().size();
    EXPECT_EQ(launchError(std::nullopt, QStringLiteral("a/b")).left(24), QStringLiteral("App name 'a/b' is not a "));
    EXPECT_EQ(opens().size(), before);
}

TEST_F(AppLauncherDesktop, aHiddenAppIsUnhidden)
{
    const ProcessId runner = control.appByBundleIdentifier(QStringLiteral("com.example.runner"))->pid;
    services.workspace->hide(runner);
    ASSERT_TRUE(services.workspace->runningApplication(runner)->isHidden);
    const AppInfo info = launch(QStringLiteral("com.example.runner"), std::nullopt);
    EXPECT_EQ(info.pid, runner);
    EXPECT_FALSE(services.workspace->runningApplication(runner)->isHidden);
}

TEST(AppInfoJson, writesItsKeysAndLeavesOutAnAbsentBundleIdentifier)
{
    const AppInfo info{42, QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"), true, false};
    EXPECT_EQ(json::encodeCompact(info.toJson()),
              R"({"pid":42,"bundle_id":"com.apple.Notes","name":"Notes","running":true,"active":false})");
    EXPECT_EQ(AppInfo::fromJson(json::parseStrict(json::encodeCompact(info.toJson()))), info);
    const AppInfo bare{7, std::nullopt, QString(), true, true};
    EXPECT_EQ(json::encodeCompact(bare.toJson()), R"({"pid":7,"name":"","running":true,"active":true})");
    EXPECT_EQ(AppInfo::fromJson(json::parseStrict(json::encodeCompact(bare.toJson()))), bare);
    EXPECT_THROW(AppInfo::fromJson(json::parseStrict(R"({"pid":4294967296,"name":"","running":true,"active":true})")),
                 json::JsonDecodeError);
}

}  // namespace
}  // namespace diruzu
