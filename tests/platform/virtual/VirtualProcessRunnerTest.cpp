// The desktop's processes as the driver's tools reach them: the socket
// lister answers for the ports the scenario gives an app, signals to its
// apps are recorded, and no host program is ever started.

#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

class VirtualProcessRunnerTest : public ::testing::Test {
protected:
    VirtualProcessRunnerTest()
    {
        auto loaded = loadDesktopScenarioText(R"({"apps": [
            {"pid": 300, "name": "Slack", "listeningPorts": [9222, 9229]},
            {"pid": 301, "name": "Notes"},
            {"pid": 302, "name": "Gone", "listeningPorts": [9333]}]})",
                                              QStringLiteral("processes.json"), clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        desktop = std::move(loaded.desktop);
        desktop->control().updateApp(302, [](VirtualApp& app) { app.isTerminated = true; });
        runner = desktop->services().processRunner;
    }

    ProcessRunResult listSockets(ProcessId pid)
    {
        const QStringList arguments{QStringLiteral("-a"),    QStringLiteral("-p"),           QString::number(pid),
                                    QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fn"),
                                    QStringLiteral("-P")};
        return diruzu::testing::runTask(runner->run(QStringLiteral("/usr/bin/lsof"), arguments));
    }

    ManualClock clock;
    std::unique_ptr<VirtualMac> desktop;
    ProcessRunner* runner = nullptr;
};

TEST_F(VirtualProcessRunnerTest, theSocketListerListsTheScenariosPortsOfARunningApp)
{
    const ProcessRunResult listed = listSockets(300);
    EXPECT_TRUE(listed.succeeded());
    EXPECT_EQ(listed.standardOutput, QByteArray("p300\nf20\nn127.0.0.1:9222\nf21\nn127.0.0.1:9229\n"));
    // As lsof: nothing found is status 1 with nothing printed.
    for (const ProcessId pid : {301, 302, 4242}) {
        const ProcessRunResult none = listSockets(pid);
        EXPECT_EQ(none.outcome, ProcessRunResult::Outcome::exited) << pid;
        EXPECT_EQ(none.exitStatus, 1) << pid;
        EXPECT_TRUE(none.standardOutput.isEmpty()) << pid;
    }
    const ProcessRunResult other = diruzu::testing::runTask(
        runner->run(QStringLiteral("/usr/bin/readelf"), {QStringLiteral("-d"), QStringLiteral("/x")}));
    EXPECT_EQ(other.outcome, ProcessRunResult::Outcome::launchFailed);
    EXPECT_EQ(other.launchError, QStringLiteral("/usr/bin/readelf does not exist on the virtual desktop"));
}

TEST_F(VirtualProcessRunnerTest, signalsToRunningAppsAreRecordedAndNothingElseIsSignalled)
{
    EXPECT_TRUE(runner->sendSignal(300, ProcessSignal::userDefined1));
    EXPECT_TRUE(runner->sendSignal(301, ProcessSignal::terminate));
    EXPECT_FALSE(runner->sendSignal(302, ProcessSignal::userDefined1));
    EXPECT_FALSE(runner->sendSignal(4242, ProcessSignal::kill));
    const std::vector<SignalRecord> sent = desktop->control().signalsSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].pid, 300);
    EXPECT_EQ(sent[0].signal, ProcessSignal::userDefined1);
    EXPECT_EQ(sent[1].pid, 301);
    EXPECT_EQ(sent[1].signal, ProcessSignal::terminate);
    // Only the latest are kept.
    for (std::size_t i = 0; i < VirtualDesktopState::kKeptLatest; ++i) {
        runner->sendSignal(301, ProcessSignal::userDefined1);
    }
    EXPECT_EQ(desktop->control().signalsSent().size(), VirtualDesktopState::kKeptLatest);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
