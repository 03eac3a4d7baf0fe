// Refusing a step planned on a point when the screen around that point
// changed since the model's screenshot: generated picture pairs with a
// rectangle changed at a known place, hashes scripted per picture.
#include "VoiceTaskLoopTestSupport.h"

#include "eventlog/PipelineLogStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "voice/VoiceStepSignature.h"

#include "QtPrinters.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

using StepType = WorkflowStep::StepType;

constexpr std::uint64_t kFrameHash = 0;
constexpr std::uint64_t kFreshHash = 0xFF;  // 8 bits away: another screen

WorkflowStep clickAt(std::int64_t x, std::int64_t y)
{
    WorkflowStep step;
    step.type = StepType::click;
    step.hintX = x;
    step.hintY = y;
    return step;
}

WorkflowStep clickInBox(std::vector<std::int64_t> box)
{
    WorkflowStep step;
    step.type = StepType::click;
    step.box2DNormalized = std::move(box);
    return step;
}

// Every pixel outside `region` grown by `margin`.
std::vector<QRect> around(const QRect& region, int margin, QSize size)
{
    const QRect kept = region.adjusted(-margin, -margin, margin, margin);
    return {QRect(0, 0, size.width(), kept.top()), QRect(0, kept.bottom() + 1, size.width(), size.height()),
            QRect(0, 0, kept.left(), size.height()), QRect(kept.right() + 1, 0, size.width(), size.height())};
}

// A ring just inside the region's edge, a tenth of its size thick: a region
// that lay further inside would not see it.
std::vector<QRect> ringInside(const QRect& region)
{
    const int thickness = region.height() / 10;
    const int width = region.width() / 20;
    return {QRect(region.left(), region.top(), region.width(), thickness),
            QRect(region.left(), region.bottom() - thickness + 1, region.width(), thickness),
            QRect(region.left(), region.top(), width, region.height()),
            QRect(region.right() - width + 1, region.top(), width, region.height())};
}

class StaleFrameTest : public ::testing::Test {
protected:
    // The model saw `frame`; the screen now shows `fresh`.
    void script(const CompanionScreenCapture& frame, const CompanionScreenCapture& fresh,
                std::uint64_t freshHash = kFreshHash)
    {
        world.hashes[frame.imageData] = kFrameHash;
        world.hashes[fresh.imageData] = freshHash;
        world.freshCaptures = {fresh};
        loop->setFrameSentWithLastPrompt(frame);
    }

    bool refuses(const WorkflowStep& step)
    {
        Task<bool> check = loop->refuseIfFrameIsStale(step, voiceStepSignature(step));
        EXPECT_TRUE(advanceUntilDone(world.clock, check, 10ms, 1s));
        return check.result();
    }

    ScriptedWorld world;
    std::unique_ptr<VoiceTaskLoop> loop = world.makeLoop();
};

struct RegionCase {
    const char* name;
    QSize size;
    WorkflowStep step;
    // The region the step's point should get: width max(25 %, 240 px),
    // height max(15 %, 100 px), centred on the point.
    QRect region;
};

void PrintTo(const RegionCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegionAroundThePoint : public StaleFrameTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionAroundThePoint, changeJustInsideIsSeenChangeJustOutsideIsNot)
{
    const RegionCase& c = GetParam();
    const CompanionScreenCapture frame = capture(picture(c.size), c.size);
    script(frame, capture(picture(c.size, around(c.region, 4, c.size)), c.size));
    EXPECT_FALSE(refuses(c.step)) << "a change outside the region";
    EXPECT_TRUE(world.capturedScreenshotsSent.empty());

    script(frame, capture(picture(c.size, ringInside(c.region)), c.size));
    EXPECT_TRUE(refuses(c.step)) << "a change along the inside of the region's edge";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegionAroundThePoint,
    ::testing::Values(
        RegionCase{"hint1000x600", QSize(1000, 600), clickAt(500, 300), QRect(375, 250, 250, 100)},
        RegionCase{"box1000x600", QSize(1000, 600), clickInBox({450, 400, 550, 600}), QRect(375, 250, 250, 100)},
        RegionCase{"hint3000x2000", QSize(3000, 2000), clickAt(1500, 1000), QRect(1125, 850, 750, 300)},
        RegionCase{"boxOn3000x2000", QSize(3000, 2000), clickInBox({300, 200, 500, 400}), QRect(525, 650, 750, 300)},
        // Near a corner the region is clipped to the picture.
        RegionCase{"clippedAtTheCorner", QSize(1000, 600), clickAt(20, 10), QRect(0, 0, 145, 60)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(StaleFrameTest, refusedOnceWithAFreshFrameSentAndLogged)
{
    const QSize size(1000, 600);
    const CompanionScreenCapture frame = capture(picture(size), size);
    const CompanionScreenCapture fresh = capture(picture(size, {QRect(400, 250, 200, 100)}), size);
    script(frame, fresh);
    const WorkflowStep step = clickAt(500, 300);
    EXPECT_TRUE(refuses(step));
    ASSERT_EQ(world.capturedScreenshotsSent.size(), 1u);
    EXPECT_EQ(world.capturedScreenshotsSent[0], fresh);
    EXPECT_EQ(loop->frameSentWithLastPrompt(), fresh) << "the capture itself when the session answers none";
    EXPECT_TRUE(world.console.contains(QStringLiteral("[VoiceTaskLoop] the screen around the point of click||||@12,7 "
                                                      "changed since the frame behind it — sending a fresh frame")));
    ASSERT_EQ(world.recorder.events.size(), 1u);
    EXPECT_EQ(world.recorder.events[0].category, QStringLiteral("voice_task"));
    EXPECT_EQ(world.recorder.events[0].name, QStringLiteral("stale_frame_refused"));
    EXPECT_EQ(world.recorder.events[0].status, QStringLiteral("rejected"));
    EXPECT_EQ(world.recorder.events[0].message, QStringLiteral("click||||@12,7"));

    // The same action is never refused twice, even on a screen that still moves.
    const CompanionScreenCapture later = capture(picture(size, {QRect(300, 200, 400, 200)}), size);
    world.hashes[later.imageData] = 0xFF00;
    world.freshCaptures = {later};
    EXPECT_FALSE(refuses(step));
    EXPECT_EQ(world.capturedScreenshotsSent.size(), 1u);
    EXPECT_EQ(world.recorder.events.size(), 1u);
}

TEST_F(StaleFrameTest, whatTheSessionSentBecomesTheFrameOfTheLastPrompt)
{
    const QSize size(1000, 600);
    script(capture(picture(size), size), capture(picture(size, {QRect(400, 250, 200, 100)}), size));
    world.capturedScreenshotAnswer = capture(QByteArray("as sent"), size);
    EXPECT_TRUE(refuses(clickAt(500, 300)));
    EXPECT_EQ(loop->frameSentWithLastPrompt(), world.capturedScreenshotAnswer);
}

TEST_F(StaleFrameTest, missingInputsLeadToActing)
{
    const QSize size(1000, 600);
    const CompanionScreenCapture frame = capture(picture(size), size);
    const CompanionScreenCapture changed = capture(picture(size, {QRect(400, 250, 200, 100)}), size);

    WorkflowStep onlyX;
    onlyX.hintX = 500;
    script(frame, changed);
    EXPECT_FALSE(refuses(onlyX));

    // A frame whose hash is 5 bits from the fresh one shows the same screen,
    // whatever changed around the point.
    script(frame, changed, 0x1F);
    EXPECT_FALSE(refuses(clickAt(500, 300)));

    // Frames of another display are ignored.
    script(capture(picture(size), size, "Display 2"), changed);
    EXPECT_FALSE(refuses(clickAt(500, 300)));

    // A fresh capture that cannot be hashed, or none at all.
    script(frame, changed);
    world.hashes.erase(changed.imageData);
    EXPECT_FALSE(refuses(clickAt(500, 300)));
    world.freshCaptures = {std::nullopt};
    EXPECT_FALSE(refuses(clickAt(500, 300)));

    // No frame to compare with.
    const auto fresh = world.makeLoop();
    world.freshCaptures = {changed};
    world.hashes[changed.imageData] = kFreshHash;
    Task<bool> check = fresh->refuseIfFrameIsStale(clickAt(500, 300), QStringLiteral("s"));
    EXPECT_TRUE(advanceUntilDone(world.clock, check, 10ms, 1s));
    EXPECT_FALSE(check.result());
    EXPECT_TRUE(world.capturedScreenshotsSent.empty());
    EXPECT_TRUE(world.recorder.events.empty());
}

TEST_F(StaleFrameTest, anUnchangedFrameOfTheSameDisplayAllowsTheStep)
{
    const QSize size(1000, 600);
    const CompanionScreenCapture changedThere = capture(picture(size, {QRect(300, 200, 400, 200)}), size);
    const CompanionScreenCapture fresh = capture(picture(size, {QRect(0, 0, 100, 100)}), size);
    script(changedThere, fresh);
    // The last frame sent shows the screen as it is around the point.
    const CompanionScreenCapture sameThere = capture(picture(size, {QRect(0, 500, 50, 50)}), size);
    world.hashes[sameThere.imageData] = kFrameHash;
    world.lastFrameSent = sameThere;
    EXPECT_FALSE(refuses(clickAt(500, 300)));
}

TEST_F(StaleFrameTest, aBoxWithoutFourNumbersCountsAsChanged)
{
    const QSize size(1000, 600);
    script(capture(picture(size), size), capture(picture(size, {QRect(0, 0, 4, 4)}), size));
    // The two pictures are nearly alike, but their hashes say another screen.
    EXPECT_TRUE(refuses(clickInBox({100, 200, 300})));
}

TEST_F(StaleFrameTest, theLatestCaptureStandsInWhenNoFrameWasSent)
{
    const QSize size(1000, 600);
    const CompanionScreenCapture frame = capture(picture(size), size);
    const CompanionScreenCapture fresh = capture(picture(size, {QRect(400, 250, 200, 100)}), size);
    world.hashes[frame.imageData] = kFrameHash;
    world.hashes[fresh.imageData] = kFreshHash;
    world.freshCaptures = {fresh};
    world.latest = frame;
    EXPECT_TRUE(refuses(clickAt(500, 300)));
}

TEST_F(StaleFrameTest, aDayFileHoldsTheRefusalWithoutTheTypedText)
{
    QTemporaryDir folder;
    InMemorySettingsStore settings;
    settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
    PipelineLogStore::Environment environment;
    environment.clock = &world.clock;
    environment.settings = &settings;
    environment.logDirectoryPath = folder.filePath(QStringLiteral("Diruzu/logs"));
    environment.timeZone = QTimeZone::utc();
    PipelineLogStore store(environment);
    loop = std::make_unique<VoiceTaskLoop>(VoiceTaskContinuation::empty(), world.dependencies(),
                                           VoiceTaskLoop::Environment{&world.clock, &store});

    const QSize size(1000, 600);
    script(capture(picture(size), size), capture(picture(size, {QRect(400, 250, 200, 100)}), size));
    WorkflowStep typing = clickAt(500, 300);
    typing.type = StepType::type;
    typing.value = QStringLiteral("hunter2 swordfish");
    EXPECT_TRUE(refuses(typing));
    EXPECT_TRUE(loop->signaturesRefusedForStaleScreen().contains(voiceStepSignature(typing)));
    loop.reset();

    store.waitForPendingWrites();
    QFile file(store.currentLogFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("\"stale_frame_refused\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"rejected\""));
    for (const char* fragment : {"hunter", "swordfish", "2 sw"}) {
        EXPECT_FALSE(written.contains(fragment)) << fragment;
        for (const QString& line : world.console.lines()) {
            EXPECT_FALSE(line.contains(QString::fromUtf8(fragment))) << line.toStdString();
        }
    }
    EXPECT_TRUE(written.contains("(17 characters)"));
}

}  // namespace
}  // namespace diruzu::testing
