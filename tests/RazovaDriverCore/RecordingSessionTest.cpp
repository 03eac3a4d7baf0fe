// The recording session on the virtual desktop and the manual clock: a
// session with video and three turns written as the folder format says and
// re-rendered when switched off, the session record's scale with the key
// window on another display, and switch-ons that fail.

#include "RazovaDriverCore/AppStateEngine.h"
#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/RecordingSession.h"
#include "RazovaDriverCore/TrajectoryLoader.h"
#include "RazovaDriverCore/VideoFileInfo.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"
#include "TaskTestSupport.h"

#include <QImage>
#include <QTemporaryDir>

#include <mutex>

namespace diruzu::testing {
namespace {

class RecordingSessionTest : public DriverDesktop {
protected:
    // The environment the session copies, its log lines kept by the test.
    const DriverEnvironment& loggingEnvironment()
    {
        environment.logSink = [this](const DriverLogMessage& message) {
            std::lock_guard lock(logMutex);
            logged.push_back(message);
        };
        return environment;
    }

    void useDisplays(const std::vector<std::tuple<DisplayId, Rect, double>>& displays, DisplayId keyScreen)
    {
        control.removeAllDisplays();
        for (const auto& [id, frame, scale] : displays) {
            vd::VirtualDisplay display;
            display.id = id;
            display.frameBottomLeft = frame;
            display.scaleFactor = scale;
            control.addDisplay(display);
        }
        control.setMainScreen(keyScreen);
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    json::Json readJson(const QString& name) const
    {
        return json::parseStrict(readFileBytes(path(name)).toStdString());
    }
    QString turnFile(int turn, const QString& name) const
    {
        return RecordingFolder::turnFolderName(turn) + QStringLiteral("/") + name;
    }
    std::vector<DriverLogMessage> logLines()
    {
        std::lock_guard lock(logMutex);
        return logged;
    }
    bool hasLogLine(DriverLogLevel level, const QString& message)
    {
        for (const DriverLogMessage& line : logLines()) {
            if (line.level == level && line.message == message && line.category == RecordingSession::logCategory) {
                return true;
            }
        }
        return false;
    }

    QTemporaryDir folder;
    std::mutex logMutex;
    std::vector<DriverLogMessage> logged;
    RecordingSession session{loggingEnvironment()};
};

TEST_F(RecordingSessionTest, ThreeTurnsWithVideoGiveAConformingFolderAndARenderAfterSwitchingOff)
{
    useDisplays({{1, Rect(0, 0, 320, 200), 1}}, 1);
    const ProcessId notes = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
    const ProcessId other = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"));
    // Another app's window of the same size, in front: the marker belongs on
    // the turn's own window.
    addWindow(notes, Rect(20, 20, 120, 100));
    addWindow(other, Rect(180, 60, 120, 100));
    control.setFrontmostApp(other);
    AppStateEngine engine(environment);
    session.bindEngine(&engine);

    runTask(session.setEnabled(true, folder.path(), true));
    EXPECT_EQ(session.currentState(), (RecordingSession::State{true, folder.path(), 1, true}));
    const std::uint64_t start = clock.uptimeNanoseconds();
    advanceClock(clock, std::chrono::milliseconds(1500));
    runTask(session.recordTurn(QStringLiteral("click"), {{QStringLiteral("x"), 60}, {QStringLiteral("y"), 50}}, notes,
                               Point{60, 50}, QStringLiteral("clicked"), start + 1'000'000'000));
    advanceClock(clock, std::chrono::milliseconds(500));
    const QVariantMap typed{{QStringLiteral("text"), QStringLiteral("hunter2 secret")},
                            {QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
                            {QStringLiteral("nested"), QVariantList{1, 2.5, true, QVariant()}}};
    runTask(session.recordTurn(QStringLiteral("type_text"), typed, notes, std::nullopt, QStringLiteral("typed"), 0));
    advanceClock(clock, std::chrono::milliseconds(500));
    runTask(session.recordTurn(QStringLiteral("wait"), {}, std::nullopt, Point{1, 1}, QStringLiteral("waited"), 0));
    EXPECT_EQ(session.currentState().nextTurn, 4);
    advanceClock(clock, std::chrono::milliseconds(500));
    const std::uint64_t end = clock.uptimeNanoseconds();
    runTask(session.setEnabled(false, std::nullopt, false), std::chrono::seconds(60));
    EXPECT_EQ(session.currentState(), (RecordingSession::State{false, std::nullopt, 4, false}));

    const json::Json click = readJson(turnFile(1, RecordingFolder::actionFileName));
    EXPECT_EQ(click["tool"], "click");
    EXPECT_EQ(click["pid"], notes);
    EXPECT_EQ(click["t_ms_from_session_start"], 1500);
    EXPECT_EQ(click["t_start_ms_from_session_start"], 1000);
    EXPECT_EQ(click["window_bounds"], json::parseStrict(R"({"x": 20, "y": 20, "width": 120, "height": 100})"));
    EXPECT_EQ(click["click_point"], json::parseStrict(R"({"x": 60, "y": 50})"));
    EXPECT_EQ(click["arguments"], json::parseStrict(R"({"x": 60, "y": 50})"));
    EXPECT_TRUE(QFileInfo::exists(path(turnFile(1, RecordingFolder::appStateFileName))));
    EXPECT_FALSE(QImage(path(turnFile(1, RecordingFolder::screenshotFileName))).isNull());
    const QImage marked(path(turnFile(1, RecordingFolder::clickFileName)));
    ASSERT_FALSE(marked.isNull());
    EXPECT_EQ(marked.size(), QSize(120, 100));
    // The marker's red centre at the click, 40 and 30 points into the
    // window, inside its white middle disc.
    EXPECT_GT(qRed(marked.pixel(40, 30)), 200);
    EXPECT_LT(qGreen(marked.pixel(40, 30)), 80);
    EXPECT_EQ(QColor(marked.pixel(44, 30)).lightness(), 255);

    const json::Json typedAction = readJson(turnFile(2, RecordingFolder::actionFileName));
    EXPECT_EQ(typedAction["arguments"]["text"], "hunter2 secret");
    EXPECT_EQ(typedAction["arguments"]["when"], "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(typedAction["arguments"]["nested"], json::parseStrict("[1, 2.5, true, null]"));
    EXPECT_EQ(typedAction["t_start_ms_from_session_start"], typedAction["t_ms_from_session_start"]);
    EXPECT_FALSE(QFileInfo::exists(path(turnFile(2, RecordingFolder::clickFileName))));

    const QStringList third = QDir(path(RecordingFolder::turnFolderName(3))).entryList(QDir::Files);
    EXPECT_EQ(third, QStringList{RecordingFolder::actionFileName});
    EXPECT_FALSE(readJson(turnFile(3, RecordingFolder::actionFileName)).contains("pid"));

    const json::Json record = readJson(RecordingFolder::sessionFileName);
    EXPECT_EQ(record["duration_ms"], (end - start) / 1'000'000);
    EXPECT_EQ(record["video"]["present"], true);
    EXPECT_EQ(record["video"]["width"], 320);
    EXPECT_GE(record["video"]["frame_count"].get<int>(), 1);
    EXPECT_GE(record["cursor"]["sample_count"].get<int>(), 1);
    EXPECT_EQ(TrajectoryLoader::loadActionSpans(folder.path()).size(), 2U);

    const QString rendered = path(RecordingFolder::renderedVideoFileName);
    EXPECT_EQ(session.lastAutoRenderURL(), rendered);
    const auto info = VideoFileInfo::read(rendered);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 320);
    EXPECT_TRUE(hasLogLine(DriverLogLevel::info,
                           QStringLiteral("auto-rendering %1 -> recording_rendered.mp4").arg(folder.path())));
    EXPECT_TRUE(hasLogLine(DriverLogLevel::info, QStringLiteral("auto-render complete: %1").arg(rendered)));
    for (const DriverLogMessage& line : logLines()) {
        EXPECT_FALSE(line.message.contains(QStringLiteral("hunter2"))) << line.message.toStdString();
    }
}

TEST_F(RecordingSessionTest, TheSessionRecordGivesTheMainDisplaysScaleWhenTheKeyWindowIsOnAnother)
{
    // The key window's screen, at scale 2, to the right of the main display
    // at scale 1.
    useDisplays({{1, Rect(0, 0, 320, 200), 1}, {2, Rect(320, 0, 200, 100), 2}}, 2);
    runTask(session.setEnabled(true, folder.path(), false));
    EXPECT_EQ(readJson(RecordingFolder::sessionFileName)["display_scale_factor"], 1.0);
    runTask(session.setEnabled(false, std::nullopt, false));
    const json::Json record = readJson(RecordingFolder::sessionFileName);
    EXPECT_EQ(record["display_scale_factor"], 1.0);
    EXPECT_EQ(record["video"]["present"], false);
    EXPECT_EQ(session.lastAutoRenderURL(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path(RecordingFolder::cursorFileName)));
}

TEST_F(RecordingSessionTest, ASwitchOnThatFailsLeavesRecordingOffAndWritesNoTurn)
{
    runTask(session.setEnabled(true, folder.path(), false));
    runTask(session.recordTurn(QStringLiteral("click"), {}, std::nullopt, std::nullopt, QStringLiteral("ok"), 0));
    ASSERT_TRUE(writeFileBytes(path(QStringLiteral("blocker")), "a file"));
    const std::optional<QString> failures[] = {std::nullopt, path(QStringLiteral("blocker/inside"))};
    const QString texts[] = {
        QStringLiteral("output_dir is required when enabling recording."),
        QStringLiteral("The folder “%1” couldn’t be created.").arg(path(QStringLiteral("blocker/inside")))};
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        runTask(session.setEnabled(true, folder.path(), false));
        EXPECT_EQ(errorText<RecordingError>([&] { runTask(session.setEnabled(true, failures[index], false)); }),
                  texts[index]);
        EXPECT_FALSE(session.isEnabled());
        EXPECT_EQ(session.currentState().outputDirectory, std::nullopt);
        runTask(session.recordTurn(QStringLiteral("click"), {}, std::nullopt, std::nullopt, QStringLiteral("ok"), 0));
        EXPECT_FALSE(QFileInfo::exists(path(RecordingFolder::turnFolderName(2))));
    }
    // The earlier session was ended first: its record has an end.
    EXPECT_NE(readJson(RecordingFolder::sessionFileName)["ended_at_monotonic_ns"], 0);
}

TEST_F(RecordingSessionTest, ASwitchOnDuringTheReRenderWaitsForItAndTheFinishedSessionIsEndedOnce)
{
    useDisplays({{1, Rect(0, 0, 320, 200), 1}}, 1);
    const QString first = path(QStringLiteral("first"));
    const QString second = path(QStringLiteral("second"));
    runTask(session.setEnabled(true, first, true));
    for (int frame = 0; frame < 6; ++frame) {
        advanceClock(clock, std::chrono::milliseconds(34));
    }
    auto switchingOff = session.setEnabled(false, std::nullopt, false);
    const QString rendering = QStringLiteral("auto-rendering %1 -> recording_rendered.mp4").arg(first);
    ASSERT_TRUE(pumpUntil([&] { return hasLogLine(DriverLogLevel::info, rendering); }));
    // The re-render runs on its worker and its end reaches the session only
    // through the event loop, which has not turned since it began.
    ASSERT_FALSE(switchingOff.isDone());
    auto switchingOn = session.setEnabled(true, second, false);
    runTask(switchingOff, std::chrono::seconds(60));
    runTask(switchingOn, std::chrono::seconds(60));

    // The finished session's record keeps its frames, and it was rendered
    // once.
    const json::Json record =
        json::parseStrict(readFileBytes(QDir(first).filePath(RecordingFolder::sessionFileName)).toStdString());
    EXPECT_GE(record["video"]["frame_count"].get<int>(), 1);
    EXPECT_NE(record["ended_at_monotonic_ns"], 0);
    int renders = 0;
    for (const DriverLogMessage& line : logLines()) {
        renders += line.message == rendering ? 1 : 0;
    }
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(QFileInfo::exists(QDir(first).filePath(RecordingFolder::renderedVideoFileName)));
    // The calls took effect in the order they were made: recording is on,
    // into the second folder, whose record is the one of a start.
    EXPECT_EQ(session.currentState(), (RecordingSession::State{true, second, 1, false}));
    const json::Json started =
        json::parseStrict(readFileBytes(QDir(second).filePath(RecordingFolder::sessionFileName)).toStdString());
    EXPECT_EQ(started["ended_at_monotonic_ns"], 0);
    EXPECT_EQ(started["video"]["present"], false);
}

}  // namespace
}  // namespace diruzu::testing
