// The recording folder's files as bytes: the session record at the start and
// at the end, a cursor line, turn folder names, and how monotonic readings
// become whole milliseconds.

#include "RazovaDriverCore/RecordingFolder.h"

#include "FileTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

QByteArray recordingGolden(const char* name)
{
    return testing::readFileBytes(QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/recording/")
                                  + QString::fromLatin1(name));
}

SessionRecord recordingStartRecord()
{
    SessionRecord record;
    record.displayScaleFactor = 2;
    record.startedAtWallClock = QDateTime::fromMSecsSinceEpoch(1'738'314'942'125, Qt::UTC);
    record.startedAtMonotonicNs = 5'000'000'000;
    record.videoRequested = true;
    return record;
}

TEST(RecordingFolder, TheSessionRecordAtTheStartMatchesItsGolden)
{
    EXPECT_EQ(RecordingFolder::prettyJson(recordingStartRecord().toJson()), recordingGolden("session-start.json"));
}

TEST(RecordingFolder, TheSessionRecordAtTheEndMatchesItsGolden)
{
    SessionRecord record = recordingStartRecord();
    // 12.3459999 s later: the duration is truncated to 12345 ms.
    record.endedAtMonotonicNs = 5'000'000'000 + 12'345'999'999;
    record.videoWidth = 2880;
    record.videoHeight = 1800;
    record.videoFrameCount = 370;
    record.cursorSampleCount = 740;
    EXPECT_EQ(RecordingFolder::prettyJson(record.toJson()), recordingGolden("session-end.json"));
}

TEST(RecordingFolder, AnEndBeforeTheStartHasNoDuration)
{
    SessionRecord record = recordingStartRecord();
    record.endedAtMonotonicNs = 4'000'000'000;
    EXPECT_EQ(record.toJson()["duration_ms"], 0);
    EXPECT_EQ(record.toJson()["ended_at_monotonic_ns"], 4'000'000'000U);
}

TEST(RecordingFolder, ACursorLineIsCompactSortedAndEndsWithOneLineFeed)
{
    EXPECT_EQ(RecordingFolder::cursorLine(16, 100.5, -20.25), "{\"t_ms\":16,\"x\":100.5,\"y\":-20.25}\n");
    EXPECT_EQ(RecordingFolder::cursorLine(0, 640, 400), "{\"t_ms\":0,\"x\":640,\"y\":400}\n");
}

TEST(RecordingFolder, TurnFoldersArePaddedToFiveDigitsAndGrowBeyond)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "turn-00001"}, {42, "turn-00042"}, {99999, "turn-99999"}, {100000, "turn-100000"}};
    for (const auto& [turn, name] : cases) {
        EXPECT_EQ(RecordingFolder::turnFolderName(turn), QString::fromLatin1(name));
    }
}

TEST(RecordingFolder, MillisecondsAreTruncatedAndNeverNegative)
{
    struct Case {
        std::uint64_t earlier;
        std::uint64_t later;
        std::int64_t milliseconds;
    };
    const Case cases[] = {
        {1'000, 1'000, 0},
        {1'000'000'000, 1'000'999'999, 0},
        {1'000'000'000, 1'001'000'000, 1},
        {1'000'000'000, 1'016'999'999, 16},
        // A reading before the start (a sample taken before the session's
        // start reading) counts as the start.
        {2'000'000'000, 1'999'999'999, 0},
        {5, 0, 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(RecordingFolder::millisecondsBetween(test.earlier, test.later), test.milliseconds)
            << test.earlier << " → " << test.later;
    }
}

TEST(RecordingFolder, WallClockTextsAreUtcWithAndWithoutMilliseconds)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'738'314'942'125, QTimeZone(3600));
    EXPECT_EQ(RecordingFolder::wallClockWithMilliseconds(time), QStringLiteral("2025-01-31T09:15:42.125Z"));
    EXPECT_EQ(RecordingFolder::wallClockWholeSeconds(time), QStringLiteral("2025-01-31T09:15:42Z"));
}

TEST(RecordingFolder, AtomicWritesReplaceWholeFilesAndReportFailures)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(RecordingFolder::sessionFileName);
    ASSERT_TRUE(testing::writeFileBytes(path, QByteArray(4096, 'x')));
    EXPECT_EQ(RecordingFolder::writeAtomically(path, "{}\n"), std::nullopt);
    EXPECT_EQ(testing::readFileBytes(path), QByteArray("{}\n"));
    // A folder that does not exist: the error's text, and nothing written.
    const QString missing = folder.filePath(QStringLiteral("gone/session.json"));
    EXPECT_NE(RecordingFolder::writeAtomically(missing, "{}\n"), std::nullopt);
    EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
}  // namespace diruzu
