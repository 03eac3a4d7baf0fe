#include "RazovaDriverCore/AppEnumerator.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"

namespace diruzu {
namespace {

namespace vd = testing::vd;

class AppEnumeratorTest : public testing::DriverDesktop {
protected:
    AppEnumeratorTest() { control.setHomeDirectory(QStringLiteral("/Users/ana")); }

    void install(const QString& path, std::optional<QString> bundleIdentifier, PropertyDictionary info = {})
    {
        vd::InstalledApp app;
        app.path = path;
        app.bundleIdentifier = std::move(bundleIdentifier);
        app.infoDictionary = std::move(info);
        control.addInstalledApp(app);
    }
    ProcessId run(const QString& name, std::optional<QString> bundleIdentifier,
                  ActivationPolicy policy = ActivationPolicy::regular)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = std::move(bundleIdentifier);
        app.activationPolicy = policy;
        return control.addApp(app);
    }
    static QStringList describe(const std::vector<AppInfo>& apps)
    {
        QStringList lines;
        for (const AppInfo& app : apps) {
            lines << QStringLiteral("%1 %2 %3%4%5")
                         .arg(app.name, app.bundleId.value_or(QStringLiteral("-")))
                         .arg(app.pid)
                         .arg(app.running ? QStringLiteral(" running") : QString(),
                              app.active ? QStringLiteral(" active") : QString());
        }
        return lines;
    }
};

TEST_F(AppEnumeratorTest, listsRunningAppsByWindowThenWorkspaceThenInstalledAppsOncePerBundle)
{
    const ProcessId quiet = run(QStringLiteral("Quiet"), QStringLiteral("com.example.quiet"));
    const ProcessId back = run(QStringLiteral("Back"), QStringLiteral("com.example.back"));
    const ProcessId frontApp = run(QStringLiteral("Front"), QStringLiteral("com.example.frontApp"));
    const ProcessId helper =
        run(QStringLiteral("Helper"), QStringLiteral("com.example.helper"), ActivationPolicy::accessory);
    const ProcessId twin = run(QStringLiteral("Front 2"), QStringLiteral("com.example.frontApp"));
    const ProcessId noIdOne = run(QStringLiteral("Tool"), std::nullopt);
    const ProcessId noIdTwo = run(QStringLiteral("Tool"), std::nullopt);
    addWindow(back, Rect(0, 30, 300, 300));
    addWindow(helper, Rect(0, 30, 100, 100));
    addWindow(frontApp, Rect(100, 30, 300, 300));
    control.setFrontmostApp(frontApp);

    install(QStringLiteral("/Applications/Front.app"), QStringLiteral("com.example.frontApp"));
    install(QStringLiteral("/Applications/Notes.app"), QStringLiteral("com.apple.Notes"),
            {{QStringLiteral("CFBundleName"), "Notes"}});
    install(QStringLiteral("/Users/ana/Applications/Notes.app"), QStringLiteral("com.apple.Notes"),
            {{QStringLiteral("CFBundleName"), "My Notes"}});
    install(QStringLiteral("/Users/ana/Applications/Blank.app"), QStringLiteral("com.example.blank"),
            {{QStringLiteral("CFBundleDisplayName"), ""}, {QStringLiteral("CFBundleName"), "Blank"}});
    install(QStringLiteral("/Applications/Utilities/Disk Tool.app"), QStringLiteral("com.example.disk"));
    install(QStringLiteral("/System/Applications/Utilities/Terminal.app"), QStringLiteral("com.apple.Terminal"),
            {{QStringLiteral("CFBundleDisplayName"), "Terminal"}});
    install(QStringLiteral("/System/Applications/Chess.app"), QStringLiteral("com.apple.Chess"));
    install(QStringLiteral("/Applications/Unsigned.app"), std::nullopt);
    // Not in the five folders (the launcher's sixth).
    install(QStringLiteral("/Users/ana/Applications/Chrome Apps.localized/Docs.app"), QStringLiteral("com.g.docs"));

    const QStringList expected{
        QStringLiteral("Front com.example.frontApp %1 running active").arg(frontApp),
        QStringLiteral("Back com.example.back %1 running").arg(back),
        QStringLiteral("Quiet com.example.quiet %1 running").arg(quiet),
        QStringLiteral("Tool - %1 running").arg(noIdOne),
        QStringLiteral("Tool - %1 running").arg(noIdTwo),
        QStringLiteral("Notes com.apple.Notes 0"),
        QStringLiteral("Disk Tool com.example.disk 0"),
        QStringLiteral(" com.example.blank 0"),
        QStringLiteral("Chess com.apple.Chess 0"),
        QStringLiteral("Terminal com.apple.Terminal 0"),
    };
    EXPECT_EQ(describe(AppEnumerator::apps(environment)), expected);
    EXPECT_EQ(describe(AppEnumerator::runningApps(environment)), expected.mid(0, 5));
    (void)twin;

    // The installed list itself keeps duplicates, in folder order.
    QStringList installedPaths;
    for (const AppInfo& app : AppEnumerator::installedApps(environment)) {
        installedPaths << app.name;
    }
    EXPECT_EQ(installedPaths,
              (QStringList{QStringLiteral("Front"), QStringLiteral("Notes"), QStringLiteral("Disk Tool"), QString(),
                           QStringLiteral("My Notes"), QStringLiteral("Chess"), QStringLiteral("Terminal")}));
}

TEST_F(AppEnumeratorTest, readsOneBundleAndWritesItsJson)
{
    install(QStringLiteral("/Applications/Plain.app"), QStringLiteral("com.example.plain"));
    EXPECT_EQ(AppEnumerator::installedApp(environment, QStringLiteral("/Applications/Plain.app")),
              (AppInfo{0, QStringLiteral("com.example.plain"), QStringLiteral("Plain"), false, false}));
    EXPECT_EQ(AppEnumerator::installedApp(environment, QStringLiteral("/Applications/Missing.app")), std::nullopt);

    const AppInfo withId{42, QStringLiteral("com.example.plain"), QStringLiteral("Plain"), true, false};
    EXPECT_EQ(withId.toJson().dump(),
              R"({"pid":42,"bundle_id":"com.example.plain","name":"Plain","running":true,"active":false})");
    const AppInfo withoutId{43, std::nullopt, QStringLiteral("Tool"), true, true};
    EXPECT_EQ(withoutId.toJson().dump(), R"({"pid":43,"name":"Tool","running":true,"active":true})");
    EXPECT_EQ(AppInfo::fromJson(json::parseStrict(withoutId.toJson().dump())), withoutId);
}

}  // namespace
}  // namespace diruzu
