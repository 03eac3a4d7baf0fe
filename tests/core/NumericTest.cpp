#include "core/Clock.h"
#include "core/Numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace diruzu;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

struct ConversionCase {
    const char* label;
    double value;
    std::optional<std::int64_t> truncated;
    std::optional<std::int64_t> whole;
    std::int64_t clamped;
};

void PrintTo(const ConversionCase& c, std::ostream* out)
{
    *out << c.label;
}

class IntegerConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(IntegerConversion, GivesTheValueOnlyWhereAnIntegerHoldsIt)
{
    const auto& c = GetParam();
    EXPECT_EQ(numeric::truncatedInteger<std::int64_t>(c.value), c.truncated);
    EXPECT_EQ(numeric::wholeInteger<std::int64_t>(c.value), c.whole);
    EXPECT_EQ(numeric::clampedInteger<std::int64_t>(c.value), c.clamped);
}

INSTANTIATE_TEST_SUITE_P(
    Int64, IntegerConversion,
    ::testing::Values(ConversionCase{"whole", 9222.0, 9222, 9222, 9222},
                      ConversionCase{"fraction", 2.75, 2, std::nullopt, 2},
                      ConversionCase{"negativeFraction", -2.75, -2, std::nullopt, -2},
                      ConversionCase{"huge", 1e300, std::nullopt, std::nullopt, kMax64},
                      ConversionCase{"hugeNegative", -1e300, std::nullopt, std::nullopt, kMin64},
                      // 2^63 is the first double past the range; -2^63 is the lowest value.
                      ConversionCase{"firstPastTheRange", 0x1.0p63, std::nullopt, std::nullopt, kMax64},
                      ConversionCase{"lastInTheRange", 0x1.fffffffffffffp62, 0x7ffffffffffffc00, 0x7ffffffffffffc00,
                                     0x7ffffffffffffc00},
                      ConversionCase{"lowest", -0x1.0p63, kMin64, kMin64, kMin64},
                      ConversionCase{"infinity", kInfinity, std::nullopt, std::nullopt, kMax64},
                      ConversionCase{"negativeInfinity", -kInfinity, std::nullopt, std::nullopt, kMin64},
                      ConversionCase{"nan", kNaN, std::nullopt, std::nullopt, 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST(IntegerConversion, NarrowAndUnsignedTargetsHaveTheirOwnRange)
{
    EXPECT_EQ(numeric::clampedInteger<int>(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(numeric::clampedInteger<int>(2147483647.5), std::numeric_limits<int>::max());
    EXPECT_EQ(numeric::truncatedInteger<int>(2147483648.0), std::nullopt);
    EXPECT_EQ(numeric::truncatedInteger<int>(-2147483648.9), -2147483648);
    EXPECT_EQ(numeric::truncatedInteger<std::uint16_t>(65535.9), 65535);
    EXPECT_EQ(numeric::truncatedInteger<std::uint16_t>(65536.0), std::nullopt);
    EXPECT_EQ(numeric::truncatedInteger<std::uint16_t>(-0.5), 0);
    EXPECT_EQ(numeric::clampedInteger<std::uint16_t>(-1.0), 0);
}

// Scenario delays and settings reach the clock as seconds: a number past
// 9.2e9 s used to wrap to a negative duration (a wait that ends at once).
TEST(SecondsToNanoseconds, HoldsDurationsToTheClocksRange)
{
    EXPECT_EQ(secondsToNanoseconds(0.35), Nanoseconds(350'000'000));
    EXPECT_EQ(secondsToNanoseconds(1e300), Nanoseconds::max());
    EXPECT_EQ(secondsToNanoseconds(-1e300), Nanoseconds::min());
    EXPECT_EQ(secondsToNanoseconds(kNaN), Nanoseconds::zero());
}

TEST(SecondsToNanoseconds, TheLongestWaitNeverComesDue)
{
    ManualClock clock;
    int fired = 0;
    ClockTimer timer(clock);
    timer.start(secondsToNanoseconds(1e300), false, [&] { ++fired; });
    const Deadline deadline(clock, Nanoseconds::max());
    clock.advance(std::chrono::hours(24 * 365));
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(deadline.hasExpired());
    EXPECT_EQ(saturatingAdd(MonotonicTime::min() + Nanoseconds(5), -Nanoseconds(10)), MonotonicTime::min());
}

}  // namespace
