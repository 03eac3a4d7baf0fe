#include "TaskTestSupport.h"
#include "app/UnixSignalWatcher.h"

#include <gtest/gtest.h>

#include <csignal>

namespace diruzu {
namespace {

// The watcher turns the signal into a Qt signal on the event loop and, once
// destroyed, gives the signal back the handler it had before; it used to
// leave its own handler writing to a closed descriptor.
TEST(UnixSignalWatcher, DeliversOnTheEventLoopAndRestoresTheEarlierHandler)
{
    // SIGUSR1 ends the process by default: the earlier handler here ignores
    // it, so a late signal cannot end the test program.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction original = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &original), 0);

    {
        UnixSignalWatcher watcher({SIGUSR1});
        int received = 0;
        QObject::connect(&watcher, &UnixSignalWatcher::signalReceived, &watcher,
                         [&](int signalNumber) { received = signalNumber; });
        ASSERT_EQ(::raise(SIGUSR1), 0);
        EXPECT_EQ(received, 0);  // nothing runs inside the handler
        EXPECT_TRUE(diruzu::testing::pumpUntil([&] { return received == SIGUSR1; }));
    }

    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_EQ(::raise(SIGUSR1), 0);  // ignored again, by the earlier handler

    ::sigaction(SIGUSR1, &original, nullptr);
}

}  // namespace
}  // namespace diruzu
