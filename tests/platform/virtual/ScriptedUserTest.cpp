// The scenario's scripted user: its events reach the desktop's taps at their
// times from the start and in file order when due together, typed text and
// clicks act on the desktop, and the microphone recording is read with the
// scenario. (A malformed section refuses the file:
// MalformedScenario in VirtualDesktopWorldTest.cpp.)

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"
#include "core/Console.h"
#include "core/Json.h"

#include <QEventLoop>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace diruzu::platform::virtualdesktop {
namespace {

constexpr const char* kScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "Test Display"}],
  "pointer": [500, 400],
  "permissions": {"accessibility": true, "screenRecording": true, "microphone": "authorized"},
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Editor", "bundleId": "com.example.editor", "frontmost": true,
     "windows": [{"id": "editor-window", "title": "Editor", "frame": [100, 100, 600, 400], "elements": [
       {"id": "editor-text", "role": "AXTextArea", "value": "", "frame": [20, 40, 560, 340], "focused": true},
       {"id": "editor-done", "role": "AXButton", "title": "Done", "frame": [20, 4, 80, 24],
        "onPress": [{"setValue": {"element": "editor-text", "value": "pressed"}}]}]}]}
  ],
  "user": {
    "microphone": "voice/hello.wav",
    "events": [
      {"at": 3.0, "press": "ctrl+k"},
      {"at": 1.0, "hold": "ctrl+option"},
      {"at": 2.0, "release": "ctrl+option"},
      {"at": 2.5, "type": "hi"},
      {"at": 2.7, "press": "return"},
      {"at": 3.0, "click": [150, 120]}
    ]
  }
})";

struct Seen {
    std::int64_t atMs;
    EventType type;
    EventFlags modifiers;
    std::uint16_t keyCode;
};

class ScriptedUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QDir(folder.path()).mkpath(QStringLiteral("voice"));
        WavAudio recording;
        recording.sampleRate = 16000;
        recording.channelCount = 1;
        recording.int16Samples.assign(1600, 1000);
        ASSERT_TRUE(recording.save(folder.filePath(QStringLiteral("voice/hello.wav"))));
        scenarioPath = folder.filePath(QStringLiteral("scripted.json"));
        QFile file(scenarioPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kScenario);
    }

    QTemporaryDir folder;
    QString scenarioPath;
    ManualClock clock;
};

TEST_F(ScriptedUserTest, EventsReachTheTapsAtTheirTimesAndActOnTheDesktop)
{
    auto loaded = loadDesktopScenario(scenarioPath, clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    ASSERT_TRUE(loaded.user.microphoneRecording);
    EXPECT_EQ(loaded.user.microphoneRecording->frameCount(), 1600u);

    VirtualMac& mac = *loaded.desktop;
    const MonotonicTime start = clock.now();
    std::vector<Seen> seen;
    const std::uint64_t mask = eventMaskBit(EventType::flagsChanged) | eventMaskBit(EventType::keyDown)
        | eventMaskBit(EventType::leftMouseDown);
    auto tap = mac.services().eventTaps->createListenOnlyTap(
        EventTapLocation::session, mask, [&](EventType type, const SynthesizedEvent& event) {
            seen.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(), type,
                            event.flags & eventflags::shortcutMask, event.keyCode});
        });
    ASSERT_TRUE(tap);

    console::Capture console;
    auto player = std::make_unique<ScriptedUserPlayer>(mac.control(), clock, loaded.user.events);
    player->start();
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(999));
    EXPECT_TRUE(seen.empty());
    for (int i = 0; i < 25; ++i) {
        diruzu::testing::advanceClock(clock, std::chrono::milliseconds(100));
    }
    const EventFlags chord = eventflags::control | eventflags::option;
    const std::vector<std::tuple<std::int64_t, EventType, EventFlags, std::uint16_t>> expected = {
        {1000, EventType::flagsChanged, chord, 0},
        {2000, EventType::flagsChanged, 0, 0},
        {2500, EventType::keyDown, 0, 4},  // h
        {2500, EventType::keyDown, 0, 34},  // i
        {2700, EventType::flagsChanged, 0, 0},
        {2700, EventType::keyDown, 0, 36},  // return, named
        {2700, EventType::flagsChanged, 0, 0},
        {3000, EventType::flagsChanged, eventflags::control, 0},
        {3000, EventType::keyDown, eventflags::control, 40},  // k, before the click: file order
        {3000, EventType::flagsChanged, 0, 0},
        {3000, EventType::leftMouseDown, 0, 0},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [atMs, type, modifiers, keyCode] = expected[i];
        EXPECT_NEAR(double(seen[i].atMs), double(atMs), 100) << i;
        EXPECT_EQ(seen[i].type, type) << i;
        EXPECT_EQ(seen[i].modifiers, modifiers) << i;
        if (type == EventType::keyDown) {
            EXPECT_EQ(seen[i].keyCode, keyCode) << i;
        }
    }
    EXPECT_EQ(player->deliveredCount(), 6u);
    EXPECT_EQ(console.lines(),
              (QStringList{R"([ScriptedUser] 1.000 s: hold "ctrl+option")",
                           R"([ScriptedUser] 2.000 s: release "ctrl+option")",
                           "[ScriptedUser] 2.500 s: type (2 characters)", R"([ScriptedUser] 2.700 s: press "return")",
                           R"([ScriptedUser] 3.000 s: press "ctrl+k")", "[ScriptedUser] 3.000 s: click [150,120]"}));
    // The typed text went into the focused field, then the click pressed Done.
    const auto text = mac.control().elementById(QStringLiteral("editor-text"));
    EXPECT_EQ(text->attributes.at(QStringLiteral("AXValue")).text(), QStringLiteral("pressed"));
}

TEST_F(ScriptedUserTest, APlayerThatIsGoneDeliversNothingMore)
{
    auto loaded = loadDesktopScenario(scenarioPath, clock);
    ASSERT_TRUE(loaded.desktop);
    std::vector<EventType> seen;
    auto tap = loaded.desktop->services().eventTaps->createListenOnlyTap(
        EventTapLocation::session, ~0ull, [&](EventType type, const SynthesizedEvent&) { seen.push_back(type); });
    {
        ScriptedUserPlayer player(loaded.desktop->control(), clock, loaded.user.events);
        player.start();
        diruzu::testing::advanceClock(clock, std::chrono::milliseconds(1500));
        EXPECT_EQ(player.deliveredCount(), 1u);
    }
    seen.clear();
    diruzu::testing::advanceClock(clock, std::chrono::seconds(5));
    EXPECT_TRUE(seen.empty());
}

// A recogniser that reads one line, "Save Draft", over the given box of the
// picture (normalised, bottom-left origin), from its `showsFrom`-th look on.
class OneLineRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage& image, const TextRecognitionRequest&) override
    {
        imageSizes.push_back(image.size());
        if (++looks < showsFrom)
            return {};
        return {{looks < restsFrom ? movingBox : box, {{QStringLiteral("Save Draft"), 0.9F}}}};
    }
    Rect box{0.1, 0.8, 0.2, 0.1};
    // Where the text shows before it comes to rest (a panel still growing).
    Rect movingBox{0.1, 0.6, 0.2, 0.1};
    int showsFrom = 1;
    int restsFrom = 1;
    int looks = 0;
    std::vector<QSize> imageSizes;
};

constexpr const char* kLookingScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 2, "name": "Test Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Editor", "bundleId": "com.example.editor", "frontmost": true,
     "windows": [{"id": "editor-window", "title": "Editor", "frame": [100, 100, 600, 400], "elements": [
       {"id": "editor-list", "role": "AXScrollArea", "frame": [20, 40, 300, 100], "content": [300, 900]},
       {"id": "editor-slider", "role": "AXSlider", "value": 0, "min": 0, "max": 100, "frame": [20, 200, 200, 20]}]}]}
  ],
  "user": {"events": [
    {"at": 1.0, "click": "draft"},
    {"at": 1.0, "click": {"window": "Editor", "at": [-50, -20]}},
    {"at": 1.2, "scroll": [200, 180, -40]},
    {"at": 1.3, "drag": [[120, 310], [320, 310]]},
    {"at": 1.4, "waitFor": "Nothing like it"},
    {"at": 1.5, "snapshot": "after-drag"}
  ]}
})";

TEST(ScriptedUserLooking, ClicksWhereATextShowsOnceItShowsAndTheEventsAfterItWait)
{
    ManualClock clock;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("looking.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kLookingScenario);
    }
    auto loaded = loadDesktopScenario(path, clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    EXPECT_EQ(loaded.user.snapshotFolder, folder.path());
    VirtualMac& mac = *loaded.desktop;
    std::vector<std::pair<EventType, Point>> clicks;
    auto tap =
        mac.services().eventTaps->createListenOnlyTap(EventTapLocation::session, eventMaskBit(EventType::leftMouseDown),
                                                      [&](EventType type, const SynthesizedEvent& event) {
                                                          clicks.push_back({type, event.locationTopLeft});
                                                      });

    OneLineRecognizer recognizer;
    recognizer.showsFrom = 3;
    recognizer.restsFrom = 4;
    console::Capture console;
    ScriptedUserPlayer player(mac.control(), clock, loaded.user.events,
                              {&mac.model(), &recognizer, loaded.user.snapshotFolder});
    player.start();
    // The text shows at the third look, a second after the first, and
    // comes to rest at the fourth.
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(1000));
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(recognizer.looks, 1);
    EXPECT_EQ(recognizer.imageSizes.front(), QSize(2000, 1400)) << "the display as drawn, at its scale";
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    EXPECT_TRUE(clicks.empty()) << "the window click waits for the text";
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    EXPECT_TRUE(clicks.empty()) << "not clicked where it first shows";
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    EXPECT_TRUE(clicks.empty()) << "it moved since";
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    ASSERT_EQ(clicks.size(), 1u) << "at rest at two looks in a row";
    diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    // The window's point is at rest too; then the drag's button goes down.
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[2].second, Point(120, 310));
    // "draft" is the last five of the nine letters of "SaveDraft": its
    // middle is 6.5 / 9 along the line's box (x 100…300 points), whose
    // middle is 0.85 up the picture.
    EXPECT_NEAR(clicks[0].second.x, 100 + 200 * 6.5 / 9, 0.01);
    EXPECT_NEAR(clicks[0].second.y, 700 * (1 - 0.85), 0.01);
    // 50 points left of the window's right edge, 20 above its bottom.
    EXPECT_EQ(clicks[1].second, Point(650, 480));

    // The wheel and the drag came right after, the wait gives up after ten
    // seconds, and the snapshot follows.
    EXPECT_GT(mac.control().elementById(QStringLiteral("editor-list"))->scrollOffset.y, 0);
    EXPECT_GT(mac.control()
                  .elementById(QStringLiteral("editor-slider"))
                  ->attributes.at(QStringLiteral("AXValue"))
                  .number()
                  .value_or(0),
              50);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("after-drag.png"))));
    for (int i = 0; i < 22; ++i)
        diruzu::testing::advanceClock(clock, std::chrono::milliseconds(500));
    EXPECT_EQ(player.deliveredCount(), 6u);
    EXPECT_TRUE(console.contains(QStringLiteral(R"([ScriptedUser] 1.000 s: click "draft" at [244,105])")))
        << console.lines().join('\n').toStdString();
    EXPECT_TRUE(
        console.contains(QStringLiteral(R"([ScriptedUser] 1.400 s: waitFor "Nothing like it": not on the screen)")));

    QImage snapshot(folder.filePath(QStringLiteral("after-drag.png")));
    EXPECT_EQ(snapshot.size(), QSize(2000, 1400));
    QFile listFile(folder.filePath(QStringLiteral("after-drag.json")));
    ASSERT_TRUE(listFile.open(QIODevice::ReadOnly));
    const json::Json list = json::Json::parse(listFile.readAll().toStdString());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["owner"], "Editor");
    EXPECT_EQ(list[0]["title"], "Editor");
    EXPECT_EQ(list[0]["frame"], json::Json({100, 100, 600, 400}));
}

TEST(ScriptedUserLooking, WithoutSightATextIsNotLookedForAndNoSnapshotIsWritten)
{
    ManualClock clock;
    auto loaded = loadDesktopScenarioText(
        R"({"displays": [{"id": 1, "frame": [0, 0, 400, 300], "scale": 1, "name": "D"}],
            "user": {"events": [{"at": 0.5, "click": "OK"}, {"at": 0.5, "snapshot": "screen"}]}})",
        QStringLiteral("blind.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    console::Capture console;
    ScriptedUserPlayer player(loaded.desktop->control(), clock, loaded.user.events);
    player.start();
    diruzu::testing::advanceClock(clock, std::chrono::seconds(1));
    EXPECT_EQ(player.deliveredCount(), 2u);
    EXPECT_TRUE(console.contains(QStringLiteral(R"([ScriptedUser] 0.500 s: click "OK": cannot look)")));
    EXPECT_TRUE(
        console.contains(QStringLiteral(R"([ScriptedUser] cannot keep snapshot "screen": nothing to look with)")));
}

// Waiting for the application, an event goes only once the event loop is
// about to wait with nothing queued: a chain of queued calls (a shortcut's
// handler that queues the panel, which queues its focus) runs to its end
// first, however slow the program. The loop announces its wait at every
// turn, queued calls or not.
TEST(ScriptedUserWaiting, AnEventWaitsUntilAChainOfQueuedCallsHasRunToItsEnd)
{
    ManualClock clock;
    auto loaded = loadDesktopScenarioText(
        R"({"displays": [{"id": 1, "frame": [0, 0, 400, 300], "scale": 1, "name": "D"}],
            "user": {"events": [{"at": 0.5, "press": "ctrl+k"}]}})",
        QStringLiteral("waiting.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    console::Capture console;
    ScriptedUserPlayer player(loaded.desktop->control(), clock, loaded.user.events, {nullptr, nullptr, {}, true});
    player.start();

    QObject context;
    constexpr int kChainLength = 20;
    std::vector<std::size_t> deliveredAtEachCall;
    std::function<void()> queueNext = [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                deliveredAtEachCall.push_back(player.deliveredCount());
                if (deliveredAtEachCall.size() < std::size_t(kChainLength))
                    queueNext();
            },
            Qt::QueuedConnection);
    };
    queueNext();
    clock.advance(std::chrono::seconds(1));

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (player.deliveredCount() == 1 && deliveredAtEachCall.size() == std::size_t(kChainLength))
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(player.deliveredCount(), 1u);
    ASSERT_EQ(deliveredAtEachCall.size(), std::size_t(kChainLength));
    EXPECT_EQ(std::count(deliveredAtEachCall.begin(), deliveredAtEachCall.end(), 0u), kChainLength);
}

// Runs the application's event loop while the user plays: every 5 ms a
// turn does `step`, then moves the clock on 50 ms, until the player has
// delivered `count` events (20 seconds at the most); then what the last
// turn queued (a click's input for its window or tap) runs.
void turnUntilDelivered(ScriptedUserPlayer& player, ManualClock& clock, std::size_t count,
                        const std::function<void()>& step)
{
    QEventLoop loop;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        step();
        clock.advance(std::chrono::milliseconds(50));
        if (player.deliveredCount() == count)
            loop.quit();
    });
    turn.start(5);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
}

// A recogniser that reads "Save Draft" only once the application's thread
// has turned while it reads (at most five seconds): a read that holds that
// thread up waits in vain.
class ReadWhileTheApplicationTurns final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage&, const TextRecognitionRequest&) override
    {
        std::unique_lock lock(mutex);
        ++looks;
        if (std::this_thread::get_id() == applicationThread)
            readOnTheApplicationThread = true;
        const int turnsBefore = turns;
        if (!turned.wait_for(lock, std::chrono::seconds(5), [&] { return turns > turnsBefore; }))
            heldTheApplicationUp = true;
        return {{Rect(0.1, 0.8, 0.2, 0.1), {{QStringLiteral("Save Draft"), 0.9F}}}};
    }
    // Called on the application's thread at each of its turns.
    void applicationTurned()
    {
        {
            const std::lock_guard lock(mutex);
            ++turns;
        }
        turned.notify_all();
    }
    std::mutex mutex;
    std::condition_variable turned;
    const std::thread::id applicationThread = std::this_thread::get_id();
    int turns = 0;
    int looks = 0;
    bool readOnTheApplicationThread = false;
    bool heldTheApplicationUp = false;
};

// Waiting for the application, the user reads the screen apart: the
// application's thread goes on turning (answering an agent, running a
// plan) during every read, and a wait for a text and a click on one still
// go once it shows.
TEST(ScriptedUserWaiting, ReadingTheScreenDoesNotHoldTheApplicationUp)
{
    ManualClock clock;
    auto loaded = loadDesktopScenarioText(
        R"({"displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "D"}],
            "user": {"events": [{"at": 0.5, "waitFor": "Save Draft"}, {"at": 0.5, "click": "draft"}]}})",
        QStringLiteral("reading.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    std::vector<Point> clicks;
    auto tap = loaded.desktop->services().eventTaps->createListenOnlyTap(
        EventTapLocation::session, eventMaskBit(EventType::leftMouseDown),
        [&](EventType, const SynthesizedEvent& event) { clicks.push_back(event.locationTopLeft); });
    console::Capture console;
    ReadWhileTheApplicationTurns recognizer;
    ScriptedUserPlayer player(loaded.desktop->control(), clock, loaded.user.events,
                              {&loaded.desktop->model(), &recognizer, {}, true});
    player.start();

    turnUntilDelivered(player, clock, 2, [&] { recognizer.applicationTurned(); });

    EXPECT_FALSE(recognizer.readOnTheApplicationThread);
    EXPECT_FALSE(recognizer.heldTheApplicationUp);
    ASSERT_EQ(player.deliveredCount(), 2u) << console.lines().join('\n').toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral(R"([ScriptedUser] 0.500 s: waitFor "Save Draft": shows)")))
        << console.lines().join('\n').toStdString();
    // One look for the wait, two for the click (found at rest).
    EXPECT_EQ(recognizer.looks, 3);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0].x, 100 + 200 * 6.5 / 9, 0.01);
    EXPECT_NEAR(clicks[0].y, 700 * (1 - 0.85), 0.01);
}

// A recogniser's reads, counted; those it holds wait, once begun, until the
// test lets them go (at most five seconds each), so the test can change the
// desktop while a read is in flight.
class HeldReads {
public:
    explicit HeldReads(std::function<bool(int read)> holds) : m_holds(std::move(holds)) {}

    // Counts a read begun, on the reader's thread, and holds it when it is
    // one held; its number, from 1.
    int begin()
    {
        std::unique_lock lock(m_mutex);
        const int read = ++m_count;
        if (m_holds(read))
            m_wentOn.wait_for(lock, std::chrono::seconds(5), [&] { return m_letGo >= read; });
        return read;
    }
    bool isHolding()
    {
        const std::lock_guard lock(m_mutex);
        return m_count > m_letGo && m_holds(m_count);
    }
    void letGo()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_letGo = m_count;
        }
        m_wentOn.notify_all();
    }
    int count()
    {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    const std::function<bool(int read)> m_holds;
    std::mutex m_mutex;
    std::condition_variable m_wentOn;
    int m_count = 0;
    int m_letGo = 0;
};

// A recogniser that reads "Dear Sam" over `box` (normalised, bottom-left
// origin) on a picture that shows there what its first picture showed, and
// nothing on one that shows something else there (a window over the
// letter). Its second read is held.
class ReadsTheLetterWhereItShows final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage& image, const TextRecognitionRequest&) override
    {
        const int read = reads.begin();
        const QRect pixels = QRectF(box.minX() * image.width(), (1 - box.maxY()) * image.height(),
                                    box.width() * image.width(), box.height() * image.height())
                                 .toAlignedRect();
        const QImage seen = image.copy(pixels);
        if (read == 1)
            letter = seen;
        if (seen != letter)
            return {};
        return {{box, {{QStringLiteral("Dear Sam"), 0.9F}}}};
    }

    // Where the letter's text area draws its first line.
    const Rect box{0.12, 0.76, 0.2, 0.04};
    HeldReads reads{[](int read) { return read == 2; }};
    // What the first read saw over `box` (the reads follow one another).
    QImage letter;
};

// Reading apart, the answer comes from a picture drawn when the read began:
// when another window has come over the text by the time it ends, the click
// does not go to the point read (it would land on that window), the text
// is looked for again, and the click goes once the letter shows again.
TEST(ScriptedUserWaiting, AWindowThatComesOverTheTextDuringAReadTakesNoClick)
{
    ManualClock clock;
    auto loaded = loadDesktopScenarioText(
        R"({"displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "D"}],
            "apps": [
              {"pid": 200, "name": "Editor", "bundleId": "com.example.editor", "frontmost": true,
               "windows": [{"id": "letter", "title": "Letter", "frame": [100, 100, 600, 400], "elements": [
                 {"id": "letter-text", "role": "AXTextArea", "value": "Dear Sam, the garden is in bloom.", "frame": [20, 40, 560, 340]}]}]},
              {"pid": 300, "name": "Browser", "bundleId": "com.example.browser",
               "windows": [{"id": "page", "title": "Page", "frame": [60, 60, 800, 560], "elements": [
                 {"id": "page-text", "role": "AXStaticText", "value": "Search results", "frame": [40, 70, 300, 30]}]}]}],
            "user": {"events": [{"at": 0.5, "click": "Dear Sam"}]}})",
        QStringLiteral("letter.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    VirtualDesktopControl& control = loaded.desktop->control();
    const auto frontWindowAt = [&](Point point) {
        for (const WindowId id : control.windowOrder()) {
            const auto window = control.window(id);
            if (window && window->isVisible && !window->isMinimized && window->boundsTopLeft.contains(point))
                return window->title;
        }
        return QString();
    };
    const auto windowTitled = [&](const QString& title) {
        for (const WindowId id : control.windowOrder()) {
            if (control.window(id)->title == title)
                return id;
        }
        return WindowId{};
    };
    ASSERT_EQ(frontWindowAt(Point(200, 150)), QStringLiteral("Letter"));
    std::vector<std::pair<Point, QString>> clicks;
    auto tap = loaded.desktop->services().eventTaps->createListenOnlyTap(
        EventTapLocation::session, eventMaskBit(EventType::leftMouseDown),
        [&](EventType, const SynthesizedEvent& event) {
            clicks.emplace_back(event.locationTopLeft, frontWindowAt(event.locationTopLeft));
        });
    console::Capture console;
    ReadsTheLetterWhereItShows recognizer;
    // The first look finds the letter; the second, which would make the
    // click go, is held until the browser has come over it.
    ScriptedUserPlayer player(control, clock, loaded.user.events, {&loaded.desktop->model(), &recognizer, {}, true});
    player.start();

    bool browserCame = false;
    bool letterCameBack = false;
    turnUntilDelivered(player, clock, 1, [&] {
        if (!browserCame && recognizer.reads.isHolding()) {
            browserCame = true;
            control.setFrontmostApp(300);
            control.raiseWindow(windowTitled(QStringLiteral("Page")));
            recognizer.reads.letGo();
        }
        // Once a look has seen the browser over the letter, the letter
        // comes back.
        if (browserCame && !letterCameBack && recognizer.reads.count() >= 3 && clicks.empty()) {
            letterCameBack = true;
            control.setFrontmostApp(200);
            control.raiseWindow(windowTitled(QStringLiteral("Letter")));
        }
    });

    ASSERT_TRUE(browserCame);
    ASSERT_EQ(clicks.size(), 1u) << console.lines().join('\n').toStdString();
    EXPECT_EQ(clicks[0].second, QStringLiteral("Letter")) << console.lines().join('\n').toStdString();
    EXPECT_NEAR(clicks[0].first.x, 1000 * (0.12 + 0.2 / 2), 0.01);
    EXPECT_NEAR(clicks[0].first.y, 700 * (1 - 0.78), 0.01);
    EXPECT_TRUE(letterCameBack);
    // The first look, the held one whose answer was dropped, the look that
    // saw the browser, and the one that found the letter again.
    EXPECT_GE(recognizer.reads.count(), 4);
}

// A text field's line, 120 by 20 points: white, at `pixelsPerPoint`
// pixels a point, with what `draw` paints on it in points.
QImage fieldLinePicture(double pixelsPerPoint, const std::function<void(QPainter&)>& draw)
{
    QImage picture((QSizeF(120, 20) * pixelsPerPoint).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(pixelsPerPoint);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return picture;
}

QFont fieldFont()
{
    QFont font;
    font.setPixelSize(13);
    return font;
}

void drawFieldText(QPainter& painter, const QString& text, double leftInPoints = 4)
{
    painter.setFont(fieldFont());
    painter.setPen(Qt::black);
    painter.drawText(QPointF(leftInPoints, 15), text);
}

// Where a field's text drawn from its usual left ends, in points.
double fieldTextEnd(const QString& text)
{
    return 4 + QFontMetricsF(fieldFont()).horizontalAdvance(text);
}

// As Qt draws a caret: a bar a point wide down the line that inverts what
// it covers.
void drawCaret(QPainter& painter, double leftInPoints, double topInPoints = 2, double bottomInPoints = 18)
{
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter.fillRect(QRectF(leftInPoints, topInPoints, 1, bottomInPoints - topInPoints), Qt::black);
    painter.restore();
}

// A line's box drawn again: a caret's blink, wherever it falls on the pixel
// grid inside the field with the caret, leaves the line the same; whatever
// else changes there does not, however thin.
TEST(ScriptedUserSameLine, OnlyACaretsBlinkLeavesTheLineAsItWas)
{
    const QString line = QStringLiteral("hello there");
    const double end = fieldTextEnd(line);
    const auto text = [&](QPainter& painter) { drawFieldText(painter, line); };
    const auto withCaretAt = [&](double left) {
        return [&, left](QPainter& painter) {
            drawFieldText(painter, line);
            drawCaret(painter, left);
        };
    };
    const auto textOnly = [](const QString& shown) {
        return [shown](QPainter& painter) { drawFieldText(painter, shown); };
    };
    struct Case {
        const char* name;
        std::function<void(QPainter&)> seen;
        std::function<void(QPainter&)> now;
        bool isSameLine;
        // The field with a blinking caret, in points; the whole line's box
        // unless a case says otherwise.
        std::optional<QRectF> caretField = QRectF(0, 0, 120, 20);
    };
    const Case cases[] = {
        {"nothing changed", text, text, true},
        {"the caret came, on the pixel grid", text, withCaretAt(std::round(end + 1)), true},
        {"the caret went, off the pixel grid", withCaretAt(end + 1.3), text, true},
        {"the caret blinked between two letters", withCaretAt(fieldTextEnd(QStringLiteral("hello")) + 0.4), text, true},
        {"a window came over the end of the text", text,
         [&](QPainter& painter) {
             drawFieldText(painter, line);
             painter.fillRect(QRectF(40, 0, 80, 20), QColor(0xdd, 0xdd, 0xdd));
         },
         false},
        {"the text moved a point", text, [&](QPainter& painter) { drawFieldText(painter, line, 5); }, false},
        {"a letter changed", text, [](QPainter& painter) { drawFieldText(painter, QStringLiteral("hello thera")); },
         false},
        {"two thin bars apart", text,
         [&](QPainter& painter) {
             drawFieldText(painter, line);
             drawCaret(painter, end + 1);
             drawCaret(painter, 2);
         },
         false},
        {"a thin bar in two pieces", text,
         [&](QPainter& painter) {
             drawFieldText(painter, line);
             drawCaret(painter, end + 1, 2, 8);
             drawCaret(painter, end + 1, 12, 18);
         },
         false},
        {"a bar wider than a caret", text,
         [&](QPainter& painter) {
             drawFieldText(painter, line);
             painter.fillRect(QRectF(end + 1, 2, 3, 16), Qt::black);
         },
         false},
        {"a full stop added", text, textOnly(QStringLiteral("hello there.")), false},
        {"a full stop taken away", textOnly(QStringLiteral("file.txt")), textOnly(QStringLiteral("file txt")), false},
        {"a thin vertical line across the text, where no field has a caret", text,
         [&](QPainter& painter) {
             drawFieldText(painter, line);
             drawCaret(painter, fieldTextEnd(QStringLiteral("hel")) - 2);
         },
         false, std::nullopt},
        {"the caret came, beside the field with the caret", text, withCaretAt(end + 1), false, QRectF(0, 0, 40, 20)},
    };
    for (const double pixelsPerPoint : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << pixelsPerPoint << " pixels a point");
            const QImage seen = fieldLinePicture(pixelsPerPoint, c.seen);
            const QImage now = fieldLinePicture(pixelsPerPoint, c.now);
            std::optional<QRect> caretField;
            if (c.caretField) {
                const QRectF& field = *c.caretField;
                caretField = QRectF(field.topLeft() * pixelsPerPoint, field.size() * pixelsPerPoint).toAlignedRect();
            }
            EXPECT_EQ(scriptedUserSameLine(seen, now, pixelsPerPoint, caretField), c.isSameLine);
        }
    }
}

// A recogniser that reads "hello there" over `box` (normalised, bottom-left
// origin) on every picture; every read is held.
class ReadsTheFieldLine final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage&, const TextRecognitionRequest&) override
    {
        reads.begin();
        return {{box, {{QStringLiteral("hello there"), 0.9F}}}};
    }

    // The field's line: 200…320 by 280…300 points on a 1000 by 700 display.
    const Rect box{0.2, 1 - 300.0 / 700, 0.12, 20.0 / 700};
    HeldReads reads{[](int) { return true; }};
};

// Diruzu's field on a display of the scale the test is given.
constexpr const char* kFieldScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": %1, "name": "D"}],
  "apps": [{"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true}],
  "user": {"events": [{"at": 0.5, "click": "there"}]}
})";

class ScriptedUserCaret : public ::testing::TestWithParam<int> {};

// The application's own text field blinks its caret at the end of the text
// looked for, and the caret's phase changes between each read and the
// check of its answer: the click goes at the first two looks, which find
// the text at rest, as a click on another app's text does.
TEST_P(ScriptedUserCaret, AClickOnATextInAFieldWhoseCaretBlinksGoesAtTheFirstLooks)
{
    ManualClock clock;
    const QByteArray scenario = QString::fromLatin1(kFieldScenario).arg(GetParam()).toUtf8();
    auto loaded = loadDesktopScenarioText(scenario, QStringLiteral("field.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    OwnWindows& own = *loaded.desktop->services().ownWindows;
    const OwnWindowId field =
        own.addWindow(OwnWindowDescription{QStringLiteral("Command"), Rect(200, 280, 120, 20), 3, false});
    ASSERT_NE(field, 0u);
    const QString line = QStringLiteral("hello there");
    const double caretLeft = fieldTextEnd(line) + 1.3;
    const QImage withCaret = fieldLinePicture(2, [&](QPainter& painter) {
        drawFieldText(painter, line);
        drawCaret(painter, caretLeft);
    });
    const QImage withoutCaret = fieldLinePicture(2, [&](QPainter& painter) { drawFieldText(painter, line); });
    own.setContent(field, withCaret);
    // The field fills the window, and its caret blinks.
    own.setFocusedTextField(field, Rect(0, 0, 120, 20));
    own.orderFront(field);
    std::vector<Point> clicks;
    own.setInputHandler(field, [&](const SynthesizedEvent& event) {
        if (event.type == EventType::leftMouseDown)
            clicks.push_back(event.locationTopLeft);
    });
    console::Capture console;
    ReadsTheFieldLine recognizer;
    ScriptedUserPlayer player(loaded.desktop->control(), clock, loaded.user.events,
                              {&loaded.desktop->model(), &recognizer, {}, true});
    player.start();

    bool caretShows = true;
    int blinks = 0;
    turnUntilDelivered(player, clock, 1, [&] {
        if (recognizer.reads.isHolding()) {
            caretShows = !caretShows;
            ++blinks;
            own.setContent(field, caretShows ? withCaret : withoutCaret);
            recognizer.reads.letGo();
        }
    });

    ASSERT_EQ(clicks.size(), 1u) << console.lines().join('\n').toStdString();
    // "there" is the last five of the ten letters of "hellothere".
    EXPECT_NEAR(clicks[0].x, 200 + 120 * 7.5 / 10, 0.01);
    EXPECT_NEAR(clicks[0].y, 290, 0.01);
    EXPECT_EQ(recognizer.reads.count(), 2);
    EXPECT_EQ(blinks, 2);
}

INSTANTIATE_TEST_SUITE_P(ScriptedUserDisplays, ScriptedUserCaret, ::testing::Values(1, 2),
                         [](const auto& scale) { return "Scale" + std::to_string(scale.param); });

TEST(ScriptedUserSection, CommandCommaIsTheCommaKeyWithCommand)
{
    ManualClock clock;
    const auto loaded = loadDesktopScenarioText(R"({"user": {"events": [{"at": 1, "press": "cmd+,"}]}})",
                                                QStringLiteral("settings-key.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    ASSERT_EQ(loaded.user.events.size(), 1u);
    const ScriptedUserEvent& press = loaded.user.events.front();
    EXPECT_EQ(press.kind, ScriptedUserEvent::Kind::press);
    EXPECT_EQ(press.modifiers, eventflags::command);
    EXPECT_EQ(press.keyCode, std::uint16_t(43));
    EXPECT_EQ(press.keyText, QStringLiteral(","));
}

TEST(ScriptedUserSection, AScenarioWithoutOneHasAnEmptyUser)
{
    ManualClock clock;
    const auto loaded = loadDesktopScenarioText(R"({"displays": []})", QStringLiteral("plain.json"), clock);
    ASSERT_TRUE(loaded.desktop);
    EXPECT_TRUE(loaded.user.isEmpty());
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
