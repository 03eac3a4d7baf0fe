// Reading a recording folder back: the session record's three errors and its
// lenient values, cursor lines (numbers in strings, missing members, CR LF
// endings), and the turns that give clicks and action spans.

#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/TrajectoryLoader.h"

#include "FileTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

class TrajectoryLoaderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    void write(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(writeFileBytes(path(name), bytes)); }
    void writeValidSessionAndVideo()
    {
        write(RecordingFolder::sessionFileName, R"({"video": {"width": 320, "height": 200}})");
        write(RecordingFolder::videoFileName, "not checked");
    }
    QString loadError()
    {
        try {
            TrajectoryLoader::load(folder.path());
        } catch (const TrajectoryLoaderError& error) {
            return describeError(error);
        }
        return QStringLiteral("no error");
    }

    QTemporaryDir folder;
};

TEST_F(TrajectoryLoaderTest, TheSessionRecordIsReadWholeBeforeTheVideoIsLookedFor)
{
    const QString session = path(RecordingFolder::sessionFileName);
    const QString video = path(RecordingFolder::videoFileName);
    EXPECT_EQ(loadError(), QStringLiteral("session.json not found at ") + session);
    write(RecordingFolder::videoFileName, "x");
    EXPECT_EQ(loadError(), QStringLiteral("session.json not found at ") + session);

    struct MalformedCase {
        QByteArray text;
        QString reason;
    };
    const MalformedCase cases[] = {
        {"[]", QStringLiteral("top-level is not a JSON object")},
        {"{}", QStringLiteral("missing `video` object")},
        {R"({"video": 3})", QStringLiteral("missing `video` object")},
    };
    for (const MalformedCase& malformed : cases) {
        SCOPED_TRACE(malformed.text.toStdString());
        write(RecordingFolder::sessionFileName, malformed.text);
        EXPECT_EQ(loadError(), QStringLiteral("session.json at %1 is malformed: %2").arg(session, malformed.reason));
    }
    write(RecordingFolder::sessionFileName, "{\"video\": ");
    EXPECT_TRUE(loadError().startsWith(QStringLiteral("session.json at %1 is malformed: ").arg(session)))
        << loadError().toStdString();

    QFile::remove(video);
    write(RecordingFolder::sessionFileName, R"({"video": {}})");
    EXPECT_EQ(loadError(), QStringLiteral("recording.mp4 not found at ") + video);
}

TEST_F(TrajectoryLoaderTest, SessionValuesAreNumbersTruncatedWithDefaults)
{
    struct SessionCase {
        QByteArray text;
        SessionMetadata expected;
    };
    const SessionCase cases[] = {
        {R"({"video": {}})", {0, 0, 0, 1.0}},
        {R"({"video": {"width": 640.7, "height": 400}, "display_scale_factor": 2, "cursor": {"sample_count": 12}})",
         {640, 400, 12, 2.0}},
        {R"({"video": {"width": "640", "height": -3.9}, "display_scale_factor": "2", "cursor": 5})", {0, -3, 0, 1.0}},
        {R"({"video": {"width": 1e30, "height": 18446744073709551615}})", {0, 0, 0, 1.0}},
    };
    for (const SessionCase& session : cases) {
        SCOPED_TRACE(session.text.toStdString());
        write(RecordingFolder::sessionFileName, session.text);
        EXPECT_EQ(TrajectoryLoader::parseSession(path(RecordingFolder::sessionFileName)), session.expected);
    }
}

TEST_F(TrajectoryLoaderTest, NumericValuesAreNumbersOrWholeCLocaleNumberTexts)
{
    struct NumericCase {
        const char* json;
        std::optional<double> expected;
    };
    const NumericCase cases[] = {
        {"3", 3.0},      {"-2.5", -2.5},  {"\"12.5\"", 12.5}, {"\"1e3\"", 1000.0}, {"\"+4\"", 4.0},
        {"\"\"", {}},    {"\" 12\"", {}}, {"\"\\t12\"", {}},  {"\"12 \"", {}},     {"\"12,5\"", {}},
        {"\"12x\"", {}}, {"true", {}},    {"null", {}},       {"[1]", {}},         {"\"+-1\"", {}},
    };
    for (const NumericCase& numeric : cases) {
        SCOPED_TRACE(numeric.json);
        const json::Json value = json::parseStrict(numeric.json);
        EXPECT_EQ(TrajectoryLoader::numericValue(&value), numeric.expected);
    }
    EXPECT_EQ(TrajectoryLoader::numericValue(nullptr), std::nullopt);
}

TEST_F(TrajectoryLoaderTest, CursorLinesSkipWhatIsDamagedAndSplitAtALoneLineFeedOnly)
{
    struct CursorCase {
        const char* name;
        QByteArray text;
        std::vector<CursorSample> expected;
    };
    const CursorCase cases[] = {
        {"time as a string, no time, no y, a number, not JSON, blank lines",
         "{\"t_ms\":\"12.5\",\"x\":1,\"y\":2}\n{\"x\":3,\"y\":4}\n{\"t_ms\":5,\"x\":6}\n42\nnope\n\n\n"
         "{\"t_ms\":7,\"x\":\"8\",\"y\":9}",
         {{0, 3, 4}, {7, 8, 9}, {12.5, 1, 2}}},
        {"CR LF with one record", "{\"t_ms\":1,\"x\":2,\"y\":3}\r\n", {{1, 2, 3}}},
        {"CR LF with two records", "{\"t_ms\":1,\"x\":2,\"y\":3}\r\n{\"t_ms\":4,\"x\":5,\"y\":6}\r\n", {}},
        {"not UTF-8", "{\"t_ms\":1,\"x\":2,\"y\":3}\n\xff\n", {}},
        {"sorted stably by time",
         "{\"t_ms\":9,\"x\":1,\"y\":0}\n{\"t_ms\":2,\"x\":2,\"y\":0}\n{\"t_ms\":9,\"x\":3,\"y\":0}\n",
         {{2, 2, 0}, {9, 1, 0}, {9, 3, 0}}},
    };
    for (const CursorCase& cursor : cases) {
        SCOPED_TRACE(cursor.name);
        write(RecordingFolder::cursorFileName, cursor.text);
        EXPECT_EQ(TrajectoryLoader::loadCursorSamples(path(RecordingFolder::cursorFileName)), cursor.expected);
    }
    EXPECT_TRUE(TrajectoryLoader::loadCursorSamples(path(QStringLiteral("absent.jsonl"))).empty());
}

TEST_F(TrajectoryLoaderTest, TurnsGiveClicksAndSpansByToolAndReadableMembers)
{
    const auto turn = [&](const QString& name, const QByteArray& action) {
        write(name + QStringLiteral("/action.json"), action);
    };
    // A click with both coordinates in its arguments, at 3000 ms, started at
    // 2500 ms, in a window.
    turn(QStringLiteral("turn-00001"), R"({"tool": "click", "arguments": {"x": 10, "y": 20},
        "click_point": {"x": 11, "y": 21}, "t_ms_from_session_start": 3000, "t_start_ms_from_session_start": 2500,
        "window_bounds": {"x": 0, "y": 0, "width": 800, "height": 600}})");
    // Typing: a span of zero length at its end time, no click.
    turn(QStringLiteral("turn-00002"), R"({"tool": "type_text", "arguments": {"text": "secret"},
        "t_ms_from_session_start": 1000})");
    // "x" without "y" in the arguments: both from click_point; bounds of
    // zero width are no bounds.
    turn(QStringLiteral("turn-00003"), R"({"tool": "double_click", "arguments": {"x": 5},
        "click_point": {"x": "30", "y": 40}, "t_ms_from_session_start": "2000",
        "window_bounds": {"x": 0, "y": 0, "width": 0, "height": 600}})");
    // No usable point anywhere: a span but no click.
    turn(QStringLiteral("turn-00004"), R"({"tool": "right_click", "arguments": {"x": 5},
        "t_ms_from_session_start": 500})");
    // Outside the span tools, without a time, not an object, not JSON.
    turn(QStringLiteral("turn-00005"), R"({"tool": "scroll", "click_point": {"x": 1, "y": 1},
        "t_ms_from_session_start": 100})");
    turn(QStringLiteral("turn-00006"), R"({"tool": "click", "click_point": {"x": 1, "y": 1}})");
    turn(QStringLiteral("turn-00007"), "[]");
    turn(QStringLiteral("turn-00008"), "{");
    // Ignored: a capital T, a plain file named turn-….
    turn(QStringLiteral("Turn-00009"), R"({"tool": "click", "click_point": {"x": 1, "y": 1},
        "t_ms_from_session_start": 1})");
    write(QStringLiteral("turn-x"), R"({"tool": "click", "click_point": {"x": 1, "y": 1},
        "t_ms_from_session_start": 1})");

    const std::vector<ClickEvent> expectedClicks{{2000, 30, 40}, {3000, 10, 20}};
    EXPECT_EQ(TrajectoryLoader::loadClickEvents(folder.path()), expectedClicks);

    const std::vector<ActionSpan> expectedSpans{
        {500, 500, std::nullopt, std::nullopt, std::nullopt},
        {1000, 1000, std::nullopt, std::nullopt, std::nullopt},
        {2000, 2000, std::nullopt, ClickPoint{30, 40}, std::nullopt},
        {2500, 3000, WindowBounds{0, 0, 800, 600}, ClickPoint{11, 21}, std::nullopt},
    };
    EXPECT_EQ(TrajectoryLoader::loadActionSpans(folder.path()), expectedSpans);

    writeValidSessionAndVideo();
    write(RecordingFolder::cursorFileName, "{\"t_ms\":1,\"x\":2,\"y\":3}\n");
    const LoadedTrajectory loaded = TrajectoryLoader::load(folder.path());
    EXPECT_EQ(loaded.metadata, (SessionMetadata{320, 200, 0, 1.0}));
    EXPECT_EQ(loaded.clicks, expectedClicks);
    EXPECT_EQ(loaded.cursorSamples, (std::vector<CursorSample>{{1, 2, 3}}));

    EXPECT_TRUE(TrajectoryLoader::loadActionSpans(path(QStringLiteral("absent"))).empty());
    EXPECT_TRUE(TrajectoryLoader::loadClickEvents(path(QStringLiteral("absent"))).empty());
}

TEST_F(TrajectoryLoaderTest, ClickEventsRoundTripThroughTheirJsonKeys)
{
    const ClickEvent click{12.5, 3, 4};
    EXPECT_EQ(click.toJson(), json::parseStrict(R"({"tMs": 12.5, "x": 3, "y": 4})"));
    EXPECT_EQ(ClickEvent::fromJson(click.toJson()), click);
    EXPECT_THROW(ClickEvent::fromJson(json::parseStrict(R"({"tMs": 1, "x": 3})")), json::JsonDecodeError);
}

}  // namespace
}  // namespace diruzu::testing
