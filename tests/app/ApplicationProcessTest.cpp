// The executable's launch, single-instance rule and refusal of a malformed
// desktop, as a process.

#include "ApplicationProcess.h"

#include <csignal>
#include <memory>

namespace diruzu {
namespace {

using testing::ApplicationProcessTest;
using testing::RunningApp;
using testing::writeFileBytes;

TEST_F(ApplicationProcessTest, StartsWithTheBannerAndTheLaunchEventAndEndsOnSigterm)
{
    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(app.waitForLine("🎯 Diruzu: Starting...\n🎯 Diruzu: Version 9.9.9")) << app.output().toStdString();
    ASSERT_TRUE(app.waitForLine("🔑 Diruzu start")) << app.output().toStdString();

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    const QList<PipelineLogEvent> events = loggedEvents();
    ASSERT_FALSE(events.isEmpty());
    const PipelineLogEvent& launch = events.first();
    EXPECT_EQ(launch.category + "/" + launch.name + "/" + launch.status, "app/launch/ok");
    for (const char* key : {"behavior_revision", "app_version", "app_build", "os_version"}) {
        EXPECT_TRUE(launch.metadata.contains(key)) << key;
    }
    EXPECT_EQ(launch.metadata.value("app_version"), "9.9.9");
    // The shutdown sequence ran: the harness recorded its stop.
    EXPECT_EQ(events.last().category + "/" + events.last().name, "harness/listener_stop");
}

TEST_F(ApplicationProcessTest, ASecondInstanceEndsTheFirstThroughItsShutdown)
{
    RunningApp first(executable, environment, desktopArguments);
    ASSERT_TRUE(first.waitForLine("🔑 Diruzu start")) << first.output().toStdString();
    RunningApp second(executable, environment, desktopArguments);
    const QString line =
        QStringLiteral("⚠️ Diruzu: another instance is running (pid %1) — terminating it").arg(first.pid());
    ASSERT_TRUE(second.waitForLine(line)) << second.output().toStdString();
    EXPECT_TRUE(endedThroughShutdown(first)) << first.output().toStdString();
    ASSERT_TRUE(second.waitForLine("🔑 Diruzu start")) << second.output().toStdString();

    ::kill(static_cast<pid_t>(second.pid()), SIGINT);
    EXPECT_TRUE(endedThroughShutdown(second)) << second.output().toStdString();
    int launches = 0;
    int stops = 0;
    for (const auto& event : loggedEvents()) {
        launches += event.name == "launch";
        stops += event.name == "listener_stop";
    }
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(stops, 2);
}

// Sixty kilobytes of brackets in the settings file crashed every launch
// before the harness started. The file is refused as it is read: the
// application starts from the defaults and says so once, and the first
// setting it writes (the event log marks its one-time rewrite done) keeps
// the file aside, whole, before the new one is written.
TEST_F(ApplicationProcessTest, ANestedSettingsFileStartsWithTheDefaultsAndIsKeptAside)
{
    const QString settingsFile = root.filePath("config/diruzu-settings/" + bundleIdentifier + ".json");
    const QByteArray nested =
        "{\"isAccurateGroundingEnabled\": " + QByteArray(30'000, '[') + QByteArray(30'000, ']') + "}";
    ASSERT_TRUE(writeFileBytes(settingsFile, nested));

    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(app.waitForLine("🔑 Diruzu start")) << app.output().toStdString();
    const QString line = QStringLiteral("[Settings] %1 is unreadable (not valid JSON: nesting deeper than 64 levels); "
                                        "starting from defaults, and the file is kept aside at the first change")
                             .arg(settingsFile);
    EXPECT_EQ(app.output().count(line), 1) << app.output().toStdString();

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();
    const QDir folder = QFileInfo(settingsFile).dir();
    const QStringList aside = folder.entryList({QFileInfo(settingsFile).fileName() + ".corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << folder.entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(testing::readFileBytes(folder.filePath(aside[0])), nested);
    EXPECT_TRUE(app.output().contains(QStringLiteral("[Settings] the unreadable file %1 was kept as %2")
                                          .arg(settingsFile, folder.filePath(aside[0]))));
}

TEST_F(ApplicationProcessTest, AMalformedDesktopFileIsRefusedBeforeAnythingStarts)
{
    const QString scenario = root.filePath("broken.json");
    ASSERT_TRUE(writeFileBytes(scenario, R"({"apps": [{"name": 3}]})"));
    RunningApp app(executable, environment, {"--desktop", scenario});
    ASSERT_TRUE(app.waitForExit());
    EXPECT_NE(app.process().exitCode(), 0);
    const QString errors = app.errorOutput();
    EXPECT_TRUE(errors.contains(scenario)) << errors.toStdString();
    EXPECT_TRUE(errors.contains("apps[0].name")) << errors.toStdString();
    app.waitForLine("never");
    EXPECT_FALSE(app.output().contains("Diruzu: Starting")) << app.output().toStdString();
    EXPECT_FALSE(QDir(logFolder()).exists());
}

TEST_F(ApplicationProcessTest, AHarnessPortOutsideTheRangeIsRefusedBeforeAnythingStarts)
{
    for (const char* port : {"0", "65536", "-1", "19474x", ""}) {
        RunningApp app(executable, environment, desktopArguments + QStringList{"--harness-port", port});
        ASSERT_TRUE(app.waitForExit()) << port;
        EXPECT_EQ(app.process().exitCode(), 1) << port;
        const QString errors = app.errorOutput();
        EXPECT_TRUE(
            errors.contains(QStringLiteral("--harness-port takes a port from 1 to 65535, not \"%1\"").arg(port)))
            << errors.toStdString();
        app.waitForLine("never");
        EXPECT_FALSE(app.output().contains("Diruzu: Starting")) << port;
    }
    EXPECT_FALSE(QDir(logFolder()).exists());
}

}  // namespace
}  // namespace diruzu
