// The ten-minute flags of applications without an accessibility tree.

#include "perception/NoAXTreeFlags.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

class NoAXTreeFlagsTest : public ::testing::Test {
protected:
    ManualClock clock;
    NoAXTreeFlags flags{clock};
};

TEST_F(NoAXTreeFlagsTest, NamesAreFlaggedInAnyLetterCase)
{
    flags.flag(QStringLiteral("Figma"));
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("FIGMA")));
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("figma")));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma Beta")));
    std::lock_guard guard(flags.lock());
    EXPECT_TRUE(flags.noAXTreeFlagIsActive(QStringLiteral("figma")));
}

TEST_F(NoAXTreeFlagsTest, MissingAndEmptyNamesAreNeverFlagged)
{
    flags.flag(QString());
    flags.flag(std::nullopt);
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QString()));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(std::nullopt));
}

TEST_F(NoAXTreeFlagsTest, AFlagLastsSixHundredSecondsThenIsGone)
{
    flags.flag(QStringLiteral("Figma"));
    clock.advance(std::chrono::seconds(600));
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma")));
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma")));
}

TEST_F(NoAXTreeFlagsTest, FlaggingAgainRenewsTheTenMinutes)
{
    flags.flag(QStringLiteral("Figma"));
    clock.advance(std::chrono::seconds(500));
    flags.flag(QStringLiteral("FIGMA"));
    clock.advance(std::chrono::seconds(500));
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma")));
    clock.advance(std::chrono::seconds(101));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma")));
}

// Ages run on the monotonic clock: a wall clock set back must not keep a
// stale flag answering.
TEST_F(NoAXTreeFlagsTest, AWallClockSetBackDoesNotKeepAFlagAlive)
{
    flags.flag(QStringLiteral("Figma"));
    clock.advance(std::chrono::seconds(601));
    clock.setWallTime(clock.wallNow().addSecs(-601));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Figma")));
}

}  // namespace
}  // namespace diruzu
