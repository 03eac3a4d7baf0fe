// What the doubles promise beyond the contracts: the switches other
// folders' tests use to inject failures and read back requests.
#include "platform/inmemory/InMemoryLoginItem.h"
#include "platform/inmemory/InMemoryRunningProcesses.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace diruzu {
namespace {

using Request = InMemoryRunningProcesses::Request;

RunningProcess process(std::int64_t pid, const char* bundleIdentifier)
{
    RunningProcess made;
    made.processIdentifier = pid;
    made.bundleIdentifier = QString::fromLatin1(bundleIdentifier);
    return made;
}

std::vector<std::int64_t> pids(const std::vector<RunningProcess>& processes)
{
    std::vector<std::int64_t> result;
    for (const RunningProcess& p : processes)
        result.push_back(p.processIdentifier);
    return result;
}

TEST(InMemoryRunningProcesses, ListsByProcessIdentifierAndFiltersByExactBundleIdentifier)
{
    InMemoryRunningProcesses processes(500);
    processes.addProcess(process(900, "ai.corvane.diruzu"));
    processes.addProcess(process(500, "ai.corvane.diruzu"));
    processes.addProcess(process(700, "ai.corvane.diruzu.helper"));
    processes.addProcess(process(600, "com.example.Brightwick"));

    EXPECT_EQ(processes.ownProcessIdentifier(), 500);
    EXPECT_THAT(pids(processes.runningProcesses()), ::testing::ElementsAre(500, 600, 700, 900));
    EXPECT_THAT(pids(processes.runningProcesses("ai.corvane.diruzu")), ::testing::ElementsAre(500, 900));
}

// A polite request leaves the process running; a forced one ends it; a
// request that is not delivered says so; a process that is gone gets none.
TEST(InMemoryRunningProcesses, ReportsDeliveryAndRecordsRequests)
{
    InMemoryRunningProcesses processes;
    const RunningProcess stubborn = process(10, "x");
    processes.addProcess(stubborn);
    processes.setDelivers(10, Request::terminate, false);

    EXPECT_FALSE(processes.terminate(stubborn));
    EXPECT_TRUE(processes.forceTerminate(stubborn));
    EXPECT_TRUE(processes.runningProcesses().empty());
    EXPECT_FALSE(processes.forceTerminate(stubborn));

    const RunningProcess polite = process(11, "x");
    processes.addProcess(polite);
    EXPECT_TRUE(processes.terminate(polite));
    EXPECT_EQ(processes.runningProcesses().size(), 1u);

    using Sent = InMemoryRunningProcesses::SentRequest;
    EXPECT_THAT(processes.sentRequests(),
                ::testing::ElementsAre(Sent{Request::terminate, 10}, Sent{Request::forceTerminate, 10},
                                       Sent{Request::forceTerminate, 10}, Sent{Request::terminate, 11}));
}

TEST(InMemorySecretStore, UnavailableStoreFailsEveryOperation)
{
    InMemorySecretStore store;
    ASSERT_TRUE(store.writeSecret("s", "a", "secret").isOk());
    store.setUnavailable(true);
    EXPECT_TRUE(store.readSecret("s", "a").isFailed());
    EXPECT_TRUE(store.writeSecret("s", "a", "other").isFailed());
    EXPECT_TRUE(store.deleteSecret("s", "a").isFailed());
    EXPECT_TRUE(store.servicesWithAccount("a").isFailed());

    store.setUnavailable(false);
    store.setWritesFail(true);
    EXPECT_EQ(store.readSecret("s", "a").value, QByteArray("secret"));
    EXPECT_TRUE(store.writeSecret("s", "a", "other").isFailed());
    EXPECT_TRUE(store.deleteSecret("s", "a").isFailed());
    EXPECT_EQ(store.items().size(), 1u);
}

// A failed write still holds for the run (as the file store does) but says
// it was not stored durably.
TEST(InMemorySettingsStore, FailingWritesReportFailure)
{
    InMemorySettingsStore store;
    store.setWritesFail(true);
    EXPECT_FALSE(store.setValue("isNekoModeEnabled", true));
    EXPECT_EQ(store.value("isNekoModeEnabled"), PropertyValue(true));
    EXPECT_FALSE(store.removeValue("isNekoModeEnabled"));
}

TEST(InMemoryLoginItem, RegistrationFailureThrowsAndLeavesStatus)
{
    InMemoryLoginItem item(LoginItemStatus::notRegistered);
    item.setRegisterFailure(QStringLiteral("Operation not permitted"));
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    item.setRegisterFailure(std::nullopt);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(item.registerCalls(), 2);
}

}  // namespace
}  // namespace diruzu
