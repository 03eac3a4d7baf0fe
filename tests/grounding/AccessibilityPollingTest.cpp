// Polling the accessibility tree on the manual clock: attempts start only
// before the deadline, an element that shows up is found by the next attempt,
// a flagged app is skipped, and a cancelled poll still pauses in full.

#include "grounding/ElementResolver.h"

#include "GroundingDesktop.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;

class Polling : public GroundingDesktop {
public:
    qsizetype searches() const { return console.lines().filter(QStringLiteral("[AX] searching")).size(); }

    Task<std::optional<ElementResolver::Resolution>> poll(const QString& label, double timeout, double interval = 0.08)
    {
        return resolver->pollAccessibilityTree(label, QStringLiteral("Editor"), timeout, interval);
    }
};

TEST_F(Polling, DeadlineIsTestedBeforeEachAttempt)
{
    const MonotonicTime start = clock.now();
    auto task = poll(QStringLiteral("Publish"), 0.4);
    ASSERT_TRUE(advanceUntilDone(clock, task, 10ms, 2s));
    EXPECT_EQ(task.result(), std::nullopt);
    EXPECT_EQ(searches(), 5) << "attempts at 0, 0.08, 0.16, 0.24 and 0.32 s";
    EXPECT_EQ(clock.now() - start, 400ms);
}

TEST_F(Polling, TimeoutOfZeroOrLessMakesNoAttempt)
{
    for (const double timeout : {0.0, -1.0}) {
        auto task = poll(QStringLiteral("Save"), timeout);
        EXPECT_EQ(runTask(task), std::nullopt);
    }
    EXPECT_EQ(searches(), 0);
}

TEST_F(Polling, ElementAppearingMidwayIsFoundByTheNextAttempt)
{
    const MonotonicTime start = clock.now();
    auto task = poll(QStringLiteral("Publish"), 1.5);
    advanceClock(clock, 200ms);
    ASSERT_FALSE(task.isDone());
    vd::VirtualElement publish;
    publish.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
    publish.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Publish");
    publish.frameTopLeft = Rect(400, 500, 100, 30);
    desktop.addElement(element("save").parent, publish);

    ASSERT_TRUE(advanceUntilDone(clock, task, 10ms, 2s));
    const auto found = task.result();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->matchedTitle, QStringLiteral("Publish"));
    EXPECT_EQ(clock.now() - start, 240ms);
    EXPECT_EQ(searches(), 4);
}

TEST_F(Polling, FlaggedAppPrintsOneLineAndSearchesNothing)
{
    flags.flag(QStringLiteral("Editor"));
    auto task = poll(QStringLiteral("Save"), 1.5);
    EXPECT_EQ(runTask(task), std::nullopt);
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[AX] skipping poll for \"Save\" — app \"Editor\" flagged as "
                                         "no-AX-tree")});
}

// A refused text is printed once, however often polling finds it again,
// and polling never empties the list.
TEST_F(Polling, RefusedTextIsPrintedOnce)
{
    resolver->matchedTextsNotAccepted = {QStringLiteral("Earlier")};
    auto task = poll(QStringLiteral("Copy links now"), 0.4);
    ASSERT_TRUE(advanceUntilDone(clock, task, 10ms, 2s));
    EXPECT_EQ(task.result(), std::nullopt);
    EXPECT_EQ(searches(), 5);
    EXPECT_EQ(console.lines()
                  .filter(QStringLiteral("[ElementResolver] ✗ \"Copy link\" does not account for \"Copy "
                                         "links now\" and no point was given — not clicking it"))
                  .size(),
              1);
    EXPECT_EQ(resolver->matchedTextsNotAccepted, (QStringList{QStringLiteral("Earlier"), QStringLiteral("Copy link")}));
}

TEST_F(Polling, CancelledPollStillPausesInFullAndEndsAtItsDeadline)
{
    const MonotonicTime start = clock.now();
    auto task = poll(QStringLiteral("Publish"), 0.4);
    advanceClock(clock, 100ms);  // inside the pause after the second attempt
    task.cancel();
    pumpEvents();
    EXPECT_FALSE(task.isDone()) << "the pause goes on while the clock stands still";
    EXPECT_EQ(clock.nextDeadline(), start + 160ms);
    ASSERT_TRUE(advanceUntilDone(clock, task, 10ms, 2s));
    EXPECT_EQ(task.result(), std::nullopt);
    EXPECT_EQ(clock.now() - start, 400ms);
    EXPECT_EQ(searches(), 5);
}

}  // namespace
}  // namespace diruzu
