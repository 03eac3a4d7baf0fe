#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "core/SerialWorkerQueue.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <thread>
#include <vector>

using namespace diruzu;

TEST(SerialWorkerQueue, RunsJobsInOrderOffTheCallerAndDrains)
{
    SerialWorkerQueue queue;
    std::vector<int> order;  // only the worker touches it until drain returns
    std::atomic<bool> ranOnCaller{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            if (std::this_thread::get_id() == caller) {
                ranOnCaller = true;
            }
            order.push_back(i);
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(ranOnCaller);
}

TEST(SerialWorkerQueue, FailingJobDoesNotStopLaterOnesAndDrainFromWorkerDoesNotDeadlock)
{
    SerialWorkerQueue queue;
    std::atomic<int> ran{0};
    queue.post([] { throw std::runtime_error("bad job"); });
    queue.post([&] {
        queue.drain();  // must return at once on the worker itself
        ++ran;
    });
    queue.drain();
    EXPECT_EQ(ran.load(), 1);
}

TEST(NotificationCenter, DeliversByNameAndStopsWhenContextIsGone)
{
    NotificationCenter center;
    QStringList seen;
    auto* context = new QObject;
    center.addObserver(QStringLiteral("a"), context, [&](const QString& name, const QVariantMap& info) {
        seen << name + ":" + info.value(QStringLiteral("k")).toString();
    });
    const auto other = center.addObserver(QStringLiteral("b"), nullptr,
                                          [&](const QString& name, const QVariantMap&) { seen << name; });
    center.post(QStringLiteral("a"), {{QStringLiteral("k"), QStringLiteral("v")}});
    center.post(QStringLiteral("b"));
    delete context;
    center.post(QStringLiteral("a"));
    center.removeObserver(other);
    center.post(QStringLiteral("b"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a:v"), QStringLiteral("b")}));
}

TEST(NotificationCenter, ObserverRemovedDuringPostIsNotCalled)
{
    NotificationCenter center;
    int secondCalls = 0;
    NotificationCenter::ObserverId second = 0;
    center.addObserver(QStringLiteral("n"), nullptr,
                       [&](const QString&, const QVariantMap&) { center.removeObserver(second); });
    second =
        center.addObserver(QStringLiteral("n"), nullptr, [&](const QString&, const QVariantMap&) { ++secondCalls; });
    center.post(QStringLiteral("n"));
    EXPECT_EQ(secondCalls, 0);
}

TEST(Console, LinesFromManyThreadsStayWhole)
{
    console::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                console::writeLine(QStringLiteral("[T%1] line %2").arg(t).arg(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = capture.lines();
    EXPECT_EQ(lines.size(), 200);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("[T")) && line.contains(QStringLiteral(" line ")))
            << line.toStdString();
    }
}
