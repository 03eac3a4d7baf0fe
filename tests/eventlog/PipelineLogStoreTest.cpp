#include "FileTestSupport.h"
#include "eventlog/KeyRedaction.h"
#include "eventlog/PipelineLogStore.h"
#include "eventlog/StoredEventsReader.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/VirtualMac.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace diruzu {
namespace {

using testing::readFileBytes;
using testing::writeFileBytes;

const QString kKey = QStringLiteral("Ab3Cd4Ef5Gh6Ij7Kl8Mn9Op0QrStUvWxYz12");  // 36 mixed characters

QByteArray eventLine(const QString& id, const QString& message = QStringLiteral("m"))
{
    PipelineLogEvent event;
    event.id = id;
    event.timestamp = QStringLiteral("2026-03-01T10:00:00.000Z");
    event.category = QStringLiteral("test");
    event.name = QStringLiteral("line");
    event.status = QStringLiteral("ok");
    event.message = message;
    return QByteArray::fromStdString(event.encodedLine());
}

QByteArray eventLines(const QString& prefix, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += eventLine(prefix + QString::number(i)) + '\n';
    }
    return bytes;
}

QStringList ids(const QList<PipelineLogEvent>& events)
{
    QStringList result;
    for (const auto& event : events) {
        result.append(event.id);
    }
    return result;
}

class PipelineLogStoreTest : public ::testing::Test {
protected:
    // Noon UTC on 2026-03-20; the day files follow UTC here unless a test
    // chooses another zone.
    ManualClock clock{QDateTime(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc())};
    InMemorySettingsStore settings;
    QTemporaryDir dir;
    QTimeZone zone = QTimeZone::utc();

    QString logDir() const { return dir.filePath(QStringLiteral("Diruzu/logs")); }
    QString logFile(const QString& name) const { return QDir(logDir()).filePath(name); }
    QString dayFile(int year, int month, int day) const
    {
        return logFile(PipelineLogStore::dayFileName(QDate(year, month, day)));
    }
    PipelineLogStore::Environment environment() const
    {
        PipelineLogStore::Environment env;
        env.clock = const_cast<ManualClock*>(&clock);
        env.settings = const_cast<InMemorySettingsStore*>(&settings);
        env.logDirectoryPath = logDir();
        env.timeZone = zone;
        return env;
    }
    void markRewriteDone() { settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true)); }
};

TEST_F(PipelineLogStoreTest, RecordsOneSortedLinePerEventAndReloadsThem)
{
    PipelineLogStore store(environment());
    EXPECT_EQ(store.currentLogFilePath(), dayFile(2026, 3, 20));
    store.record("app", "launch", "ok", std::nullopt, {{"app_version", "1.0"}});
    clock.advance(std::chrono::milliseconds(42));
    store.record("action", "open_url", "started", QString(), {{"url", "https://example.com/a"}});
    store.record("action", "open_url", "failed", QStringLiteral("Couldn’t open “x”"));
    store.waitForPendingWrites();

    const QList<PipelineLogEvent> recorded = store.events();
    ASSERT_EQ(recorded.size(), 3);
    QByteArray expected;
    for (const auto& event : recorded) {
        expected += QByteArray::fromStdString(event.encodedLine()) + '\n';
    }
    EXPECT_EQ(readFileBytes(dayFile(2026, 3, 20)), expected);

    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(recorded[0].id).hasMatch()) << recorded[0].id.toStdString();
    EXPECT_NE(recorded[1].id, recorded[2].id);
    EXPECT_EQ(recorded[0].timestamp, "2026-03-20T12:00:00.000Z");
    EXPECT_EQ(recorded[1].timestamp, "2026-03-20T12:00:00.042Z");
    EXPECT_EQ(recorded[2].timestamp, recorded[1].timestamp);  // same millisecond, different ids
    EXPECT_FALSE(recorded[0].message.has_value());
    EXPECT_EQ(recorded[1].message, QString());

    store.reloadFromDisk();
    EXPECT_EQ(store.events(), recorded);
}

TEST_F(PipelineLogStoreTest, RedactsMessageAndMetadataValuesButNeverKeysOrNames)
{
    PipelineLogStore store(environment());
    store.record("cat" + kKey, "name" + kKey, "st" + kKey, "Header: x-goog-api-key " + kKey,
                 {{"key_" + kKey, kKey}, {"url", "https://x.test/?key=" + kKey + "&a=1"}});
    const PipelineLogEvent event = store.events().last();
    EXPECT_EQ(event.category, "cat" + kKey);
    EXPECT_EQ(event.name, "name" + kKey);
    EXPECT_EQ(event.status, "st" + kKey);
    EXPECT_EQ(event.message, QStringLiteral("Header: x-goog-api-key [redacted key]"));
    EXPECT_EQ(event.metadata.value("key_" + kKey), QStringLiteral("[redacted key]"));
    EXPECT_EQ(event.metadata.value("url"), QStringLiteral("https://x.test/?key=[redacted key]&a=1"));
    store.waitForPendingWrites();
    EXPECT_FALSE(readFileBytes(store.currentLogFilePath()).contains(("\":\"" + kKey).toUtf8()));
}

TEST_F(PipelineLogStoreTest, KeepsTheNewest5000EventsInMemory)
{
    PipelineLogStore store(environment());
    int changes = 0;
    QObject::connect(&store, &PipelineLogStore::eventsChanged, &store, [&] { ++changes; });
    for (int i = 0; i < 5001; ++i) {
        store.record("t", "n", "ok", QString::number(i));
    }
    ASSERT_EQ(store.events().size(), 5000);
    EXPECT_EQ(store.events().first().message, QStringLiteral("1"));
    EXPECT_EQ(store.events().last().message, QStringLiteral("5000"));
    EXPECT_EQ(changes, 5001 + 1);  // one per append, one more for the single trim
}

TEST_F(PipelineLogStoreTest, FollowsTheLocalDateAcrossMidnight)
{
    zone = QTimeZone(3600);  // one hour ahead of UTC
    clock.setWallTime(QDateTime(QDate(2026, 3, 20), QTime(22, 59, 59, 900), QTimeZone::utc()));
    PipelineLogStore store(environment());
    int pathChanges = 0;
    QObject::connect(&store, &PipelineLogStore::currentLogFilePathChanged, &store, [&] { ++pathChanges; });
    store.record("t", "before", "ok");
    clock.advance(std::chrono::milliseconds(200));
    store.record("t", "after", "ok");
    store.waitForPendingWrites();

    EXPECT_EQ(store.events()[0].timestamp, "2026-03-20T22:59:59.900Z");  // UTC, while the local day is the 20th
    EXPECT_TRUE(readFileBytes(dayFile(2026, 3, 20)).contains("\"before\""));
    EXPECT_TRUE(readFileBytes(dayFile(2026, 3, 21)).contains("\"after\""));
    EXPECT_FALSE(readFileBytes(dayFile(2026, 3, 21)).contains("\"before\""));
    EXPECT_EQ(store.currentLogFilePath(), dayFile(2026, 3, 21));
    EXPECT_EQ(pathChanges, 1);
}

// A log folder as a few weeks of use leave it, with the faults a crash or a
// stray byte can leave behind.
TEST_F(PipelineLogStoreTest, PrunesOldDaysAndLoadsWhatIsReadable)
{
    markRewriteDone();
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 5), eventLines("D15-", 2)));  // 15 days old: pruned
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 6), eventLines("D14-", 2)));  // 14 days old: kept
    ASSERT_TRUE(writeFileBytes(logFile("archive.jsonl"), eventLines("archive-", 1)));  // sorts before: pruned
    ASSERT_TRUE(writeFileBytes(logFile("zz.jsonl"), eventLines("zz-", 1)));  // sorts first: kept, read first
    ASSERT_TRUE(writeFileBytes(logFile(".hidden.jsonl"), eventLines("hidden-", 1)));
    ASSERT_TRUE(writeFileBytes(logFile("old.JSONL"), eventLines("upper-", 1)));
    ASSERT_TRUE(writeFileBytes(logFile("notes.txt"), "x"));
    // Yesterday: a line with an invalid UTF-8 byte in the middle, an empty
    // line, and a last line cut short by a crash.
    QByteArray yesterday = eventLine("Y-0") + '\n' + eventLine("Y-bad", "cafQ").replace("cafQ", "caf\xe9") + "\n\n"
        + eventLine("Y-2") + '\n';
    yesterday += eventLine("Y-cut").left(40);
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 19), yesterday));

    PipelineLogStore store(environment());

    EXPECT_FALSE(QFile::exists(dayFile(2026, 3, 5)));
    EXPECT_FALSE(QFile::exists(logFile("archive.jsonl")));
    for (const QString& kept : {dayFile(2026, 3, 6), logFile("zz.jsonl"), logFile(".hidden.jsonl"),
                                logFile("old.JSONL"), logFile("notes.txt")}) {
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
    }
    // The bad line costs only itself: the rest of yesterday's file loads.
    EXPECT_EQ(ids(store.events()), (QStringList{"D14-0", "D14-1", "Y-0", "Y-2", "zz-0"}));
}

// Entries are listed by name, folders among them: one named like an old day
// file is pruned as the file would be, and one that stays cannot be read, so
// the one-time rewrite stays pending until it is gone.
TEST_F(PipelineLogStoreTest, AFolderNamedLikeADayFileIsListedPrunedAndKeepsTheRewritePending)
{
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 19), eventLines("Y-", 1)));
    ASSERT_TRUE(QDir().mkpath(logFile("zz.jsonl")));  // sorts first: kept
    ASSERT_TRUE(writeFileBytes(logFile("archive.jsonl/inside.jsonl"), eventLines("inside-", 1)));  // pruned
    ASSERT_TRUE(QDir().mkpath(logFile(".hidden.jsonl")));
    // A link that sorts before the cutoff goes, and what it points to stays.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(writeFileBytes(elsewhere.filePath(QStringLiteral("kept.jsonl")), "x"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), logFile("a-link.jsonl")));

    {
        PipelineLogStore store(environment());
        store.waitForPendingWrites();
        EXPECT_EQ(PipelineLogStore::logFileURLs(logDir()), (QStringList{logFile("zz.jsonl"), dayFile(2026, 3, 19)}));
        EXPECT_FALSE(QFileInfo::exists(logFile("archive.jsonl")));
        EXPECT_FALSE(QFileInfo(logFile("a-link.jsonl")).isSymLink());
        EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("kept.jsonl"))));
        EXPECT_TRUE(QFileInfo(logFile(".hidden.jsonl")).isDir());
        EXPECT_EQ(ids(store.events()), QStringList{"Y-0"});
        EXPECT_EQ(settings.value(PipelineLogStore::kRewriteDoneSettingKey), std::nullopt);
    }
    {
        PipelineLogStore again(environment());
        again.waitForPendingWrites();
        EXPECT_EQ(settings.value(PipelineLogStore::kRewriteDoneSettingKey), std::nullopt);
    }
    ASSERT_TRUE(QDir(logFile("zz.jsonl")).removeRecursively());
    PipelineLogStore afterwards(environment());
    afterwards.waitForPendingWrites();
    EXPECT_EQ(settings.value(PipelineLogStore::kRewriteDoneSettingKey), PropertyValue(true));
}

TEST_F(PipelineLogStoreTest, AppendsAfterALastLineThatLostItsLineFeed)
{
    markRewriteDone();
    const QByteArray cut = eventLine("T-0") + '\n' + eventLine("T-cut").left(30);
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 20), cut));
    PipelineLogStore store(environment());
    store.record("t", "after_crash", "ok");
    store.record("t", "next", "ok");
    store.waitForPendingWrites();

    const QByteArray bytes = readFileBytes(dayFile(2026, 3, 20));
    EXPECT_TRUE(bytes.startsWith(cut + '\n')) << bytes.toStdString();
    store.reloadFromDisk();
    QStringList names;
    for (const auto& event : store.events()) {
        names.append(event.name);
    }
    EXPECT_EQ(names, (QStringList{"line", "after_crash", "next"}));
}

TEST_F(PipelineLogStoreTest, LoadsOnlyTheLast5000LinesAndFillsSkippedOnesFromTheDayBefore)
{
    markRewriteDone();
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 18), eventLines("older-", 3)));
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 19), eventLines("prev-", 20)));
    QByteArray today = eventLines("T-", 6000);
    PipelineLogStore store(environment());
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 20), today));
    store.reloadFromDisk();
    ASSERT_EQ(store.events().size(), 5000);
    EXPECT_EQ(store.events().first().id, "T-1000");
    EXPECT_EQ(store.events().last().id, "T-5999");

    // Ten undecodable lines among the last 5000 make room for the last ten
    // lines of the day before, which come first.
    QList<QByteArray> lines = today.split('\n');
    for (int i = 0; i < 10; ++i) {
        lines[5990 - i * 100] = "{not json";
    }
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 20), lines.join('\n')));
    store.reloadFromDisk();
    ASSERT_EQ(store.events().size(), 5000);
    EXPECT_EQ(store.events().first().id, "prev-10");
    EXPECT_EQ(store.events()[9].id, "prev-19");
    EXPECT_EQ(store.events()[10].id, "T-1000");
    EXPECT_FALSE(ids(store.events()).contains("older-2"));
}

TEST_F(PipelineLogStoreTest, RewritesStoredSecretsOnceIncludingLinesWithABadByte)
{
    const QByteArray clean = eventLine("C-0") + '\n';
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 17), clean));
    // Yesterday, written before redaction existed: a key in the message, in a
    // metadata value, in a line that is not JSON, and in a line with an
    // invalid UTF-8 byte.
    PipelineLogEvent withKey;
    withKey.id = "K-0";
    withKey.timestamp = "2026-03-19T10:00:00.000Z";
    withKey.category = "voice";
    withKey.name = "connect";
    withKey.status = "failed";
    withKey.message = "key=" + kKey;
    withKey.metadata = {{"token", kKey}, {"n", "1"}};
    const QByteArray old = QByteArray::fromStdString(withKey.encodedLine()) + "\n\n" + "plain " + kKey.toUtf8() + '\n'
        + "{\"message\":\"caf\xe9 " + kKey.toUtf8() + "\"}\n";
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 19), old));
    const QDateTime cleanModified = QFileInfo(dayFile(2026, 3, 17)).lastModified();

    console::Capture console;
    {
        PipelineLogStore store(environment());
        EXPECT_EQ(ids(store.events()), (QStringList{"C-0", "K-0"}));
        EXPECT_EQ(store.events().last().message, QStringLiteral("key=[redacted key]"));
    }
    const QByteArray rewritten = readFileBytes(dayFile(2026, 3, 19));
    EXPECT_FALSE(rewritten.contains(kKey.toUtf8())) << rewritten.toStdString();
    EXPECT_EQ(rewritten.count("[redacted key]"), 4);
    EXPECT_TRUE(rewritten.contains("\n\nplain [redacted key]\n"));  // empty lines and plain text kept in place
    EXPECT_EQ(readFileBytes(dayFile(2026, 3, 17)), clean);
    EXPECT_EQ(QFileInfo(dayFile(2026, 3, 17)).lastModified(), cleanModified);
    EXPECT_EQ(console.lines(), QStringList{"[PipelineLog] redacted key-shaped strings in diruzu-2026-03-19.jsonl"});
    EXPECT_EQ(settings.value(PipelineLogStore::kRewriteDoneSettingKey), PropertyValue(true));

    // Done once: a later start leaves even an unredacted file alone.
    ASSERT_TRUE(writeFileBytes(dayFile(2026, 3, 19), old));
    PipelineLogStore again(environment());
    again.waitForPendingWrites();
    EXPECT_EQ(readFileBytes(dayFile(2026, 3, 19)), old);
}

TEST_F(PipelineLogStoreTest, AnEmptyFolderCompletesTheRewriteAtOnce)
{
    PipelineLogStore store(environment());
    store.waitForPendingWrites();
    EXPECT_EQ(settings.value(PipelineLogStore::kRewriteDoneSettingKey), PropertyValue(true));
}

TEST_F(PipelineLogStoreTest, AFailedWriteIsReportedAndTheNextWriteReopens)
{
    markRewriteDone();
    PipelineLogStore store(environment());
    console::Capture console;
    // The folder turns into a file: the day file cannot be created.
    QDir(logDir()).removeRecursively();
    ASSERT_TRUE(writeFileBytes(logDir(), "not a folder"));
    store.record("t", "lost", "ok");
    store.waitForPendingWrites();
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines().first().startsWith("[PipelineLog] failed to write log event: "));

    QFile::remove(logDir());
    store.record("t", "kept", "ok");
    store.reloadFromDisk();
    ASSERT_EQ(store.events().size(), 1);
    EXPECT_EQ(store.events().first().name, "kept");  // the lost event is gone after the reload
}

TEST_F(PipelineLogStoreTest, SharedStoreIsCreatedAtFirstUse)
{
    markRewriteDone();
    PipelineLogStore::configureShared(environment());
    EXPECT_FALSE(QDir(logDir()).exists());  // nothing happens before the first use
    PipelineLogStore::shared().record("app", "launch", "ok");
    EXPECT_TRUE(QDir(logDir()).exists());
    EXPECT_EQ(&PipelineLogStore::shared(), &PipelineLogStore::shared());
    EXPECT_EQ(PipelineLogStore::shared().events().size(), 1);
    PipelineLogStore::releaseShared();
    EXPECT_FALSE(PipelineLogStore::isSharedConfigured());
}

}  // namespace
}  // namespace diruzu

namespace diruzu {
namespace {

using platform::virtualdesktop::VirtualApp;
using platform::virtualdesktop::VirtualMac;

class PipelineLogFrontmostTest : public PipelineLogStoreTest {
protected:
    PipelineLogEvent recordWithCallerFacts(VirtualMac& desktop)
    {
        PipelineLogStore::Environment env = environment();
        env.workspace = desktop.services().workspace;
        PipelineLogStore store(env);
        store.record("t", "n", "ok", std::nullopt, {{"frontmost_app", "caller " + kKey}, {"other", "x"}});
        return store.events().last();
    }
};

TEST_F(PipelineLogFrontmostTest, TheFrontmostApplicationOverridesTheCallersFacts)
{
    VirtualMac desktop(clock);
    VirtualApp editor;
    editor.name = "TextEdit";
    editor.bundleIdentifier = "com.apple.TextEdit";
    desktop.control().setFrontmostApp(desktop.control().addApp(editor));
    const PipelineLogEvent event = recordWithCallerFacts(desktop);
    EXPECT_EQ(event.metadata.value("frontmost_app"), "TextEdit");
    EXPECT_EQ(event.metadata.value("frontmost_bundle"), "com.apple.TextEdit");
    EXPECT_EQ(event.metadata.value("frontmost_pid"),
              QString::number(desktop.services().workspace->frontmostApplication()->pid));
    EXPECT_EQ(event.metadata.value("other"), "x");
}

TEST_F(PipelineLogFrontmostTest, AnApplicationWithoutABundleIdentifierIsUnknown)
{
    VirtualMac desktop(clock);
    VirtualApp tool;
    tool.name = "tool";
    desktop.control().setFrontmostApp(desktop.control().addApp(tool));
    EXPECT_EQ(recordWithCallerFacts(desktop).metadata.value("frontmost_bundle"), "unknown");
}

TEST_F(PipelineLogFrontmostTest, WithoutAFrontmostApplicationTheCallersValueStaysRedacted)
{
    VirtualMac desktop(clock);
    ASSERT_FALSE(desktop.services().workspace->frontmostApplication().has_value());
    const PipelineLogEvent event = recordWithCallerFacts(desktop);
    EXPECT_EQ(event.metadata.value("frontmost_app"), "caller [redacted key]");
    EXPECT_FALSE(event.metadata.contains("frontmost_pid"));
}

// One stored line, with its line feed.
QByteArray storedLine(const QString& id)
{
    return eventLine(id) + '\n';
}

QByteArray storedLines(const QString& prefix, int from, int to)
{
    QByteArray bytes;
    for (int i = from; i < to; ++i) {
        bytes += storedLine(prefix + QString::number(i));
    }
    return bytes;
}

QStringList idRange(const QString& prefix, int from, int to)
{
    QStringList result;
    for (int i = from; i < to; ++i) {
        result.append(prefix + QString::number(i));
    }
    return result;
}

// The day files of a log folder as the reader sees them: today's ("b") and
// yesterday's ("a"), and a newer one ("c") once a new day began.
struct LogFolder {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".jsonl"); }
    QStringList newestFirst() const { return PipelineLogStore::logFileURLs(dir.path()); }

    void append(const char* name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The same file, its bytes written over from the start.
    void rewriteInPlace(const char* name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(writeFileBytes(path(name), bytes));
    }
    // Another file put in its place, as the one-time rewrite does.
    void replace(const char* name, const QByteArray& bytes) const
    {
        QSaveFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        ASSERT_TRUE(file.commit());
    }
};

struct Step {
    const char* what;
    std::function<void(const LogFolder&)> change;
    QStringList expected;
};

struct ReaderCase {
    const char* name;
    int limit;
    std::vector<Step> steps;
};

// Each step changes the folder and reads again with the same reader; what it
// reads must be what a reader that starts from nothing reads.
TEST(StoredEventsReaderTest, ReadsWhatTheFilesHoldAfterEachChange)
{
    const QByteArray cutLine = storedLine("b-2").left(30);
    const std::vector<ReaderCase> cases = {
        {"lines appended",
         10,
         {{"first read", [](const LogFolder& f) { f.append("b", storedLines("b-", 0, 3)); }, idRange("b-", 0, 3)},
          {"nothing new", [](const LogFolder&) {}, idRange("b-", 0, 3)},
          {"two appended", [](const LogFolder& f) { f.append("b", storedLines("b-", 3, 5)); }, idRange("b-", 0, 5)}}},
        {"a last line without its line feed",
         10,
         {{"cut short", [&](const LogFolder& f) { f.append("b", storedLines("b-", 0, 2) + cutLine); },
           idRange("b-", 0, 2)},
          {"finished",
           [&](const LogFolder& f) { f.append("b", storedLine("b-2").mid(cutLine.size()) + storedLine("b-3")); },
           idRange("b-", 0, 4)},
          {"whole but without its feed", [](const LogFolder& f) { f.append("b", storedLine("b-4").chopped(1)); },
           idRange("b-", 0, 5)},
          {"its feed and the next line", [](const LogFolder& f) { f.append("b", "\n" + storedLine("b-5")); },
           idRange("b-", 0, 6)}}},
        {"cut short and written again",
         10,
         {{"first read", [](const LogFolder& f) { f.append("b", storedLines("b-", 0, 4)); }, idRange("b-", 0, 4)},
          {"truncated", [](const LogFolder& f) { f.rewriteInPlace("b", storedLine("x-0")); }, idRange("x-", 0, 1)},
          {"emptied", [](const LogFolder& f) { f.rewriteInPlace("b", {}); }, {}},
          {"written again, longer than before",
           [](const LogFolder& f) { f.rewriteInPlace("b", storedLines("y-", 0, 6)); }, idRange("y-", 0, 6)},
          {"written over with more lines", [](const LogFolder& f) { f.rewriteInPlace("b", storedLines("z-", 0, 8)); },
           idRange("z-", 0, 8)}}},
        {"replaced by another file",
         10,
         {{"first read", [](const LogFolder& f) { f.append("b", storedLines("b-", 0, 2)); }, idRange("b-", 0, 2)},
          {"longer file in its place", [](const LogFolder& f) { f.replace("b", storedLines("r-", 0, 3)); },
           idRange("r-", 0, 3)},
          {"appended to the new file", [](const LogFolder& f) { f.append("b", storedLine("r-3")); },
           idRange("r-", 0, 4)}}},
        {"a new day file and the day before",
         4,
         {{"two days",
           [](const LogFolder& f) {
               f.append("a", storedLines("a-", 0, 3));
               f.append("b", storedLines("b-", 0, 2));
           },
           QStringList{"a-1", "a-2", "b-0", "b-1"}},
          {"a new day", [](const LogFolder& f) { f.append("c", storedLine("c-0")); },
           QStringList{"a-2", "b-0", "b-1", "c-0"}},
          {"the new day fills the limit", [](const LogFolder& f) { f.append("c", storedLines("c-", 1, 5)); },
           idRange("c-", 1, 5)},
          {"the old days pruned",
           [](const LogFolder& f) {
               QFile::remove(f.path("a"));
               QFile::remove(f.path("b"));
           },
           idRange("c-", 1, 5)}}},
        {"the limit in one file, then in two",
         5,
         {{"more than the limit", [](const LogFolder& f) { f.append("a", storedLines("a-", 0, 8)); },
           idRange("a-", 3, 8)},
          {"more appended than the limit", [](const LogFolder& f) { f.append("a", storedLines("a-", 8, 15)); },
           idRange("a-", 10, 15)},
          {"a new day takes most", [](const LogFolder& f) { f.append("b", storedLines("b-", 0, 4)); },
           QStringList{"a-14", "b-0", "b-1", "b-2", "b-3"}},
          {"the new day cut short", [](const LogFolder& f) { f.rewriteInPlace("b", storedLine("b-0")); },
           QStringList{"a-11", "a-12", "a-13", "a-14", "b-0"}}}},
        {"the day before wanted further back than it was read",
         5,
         {{"two days",
           [](const LogFolder& f) {
               f.append("a", storedLines("a-", 0, 8));
               f.append("b", storedLines("b-", 0, 3));
           },
           QStringList{"a-6", "a-7", "b-0", "b-1", "b-2"}},
          {"today cut short", [](const LogFolder& f) { f.rewriteInPlace("b", storedLine("b-0")); },
           QStringList{"a-4", "a-5", "a-6", "a-7", "b-0"}}}},
        {"lines that cannot be decoded",
         4,
         {{"a bad line and an empty one",
           [](const LogFolder& f) {
               f.append("a", storedLines("a-", 0, 3));
               f.append("b", storedLine("b-0") + "{not json\n\n" + storedLine("b-1"));
           },
           QStringList{"a-1", "a-2", "b-0", "b-1"}},
          // Today's last four lines hold two bad ones: two events of the day
          // before fill their place.
          {"a bad line appended",
           [](const LogFolder& f) { f.append("b", QByteArray("caf\xe9\n") + storedLine("b-2")); },
           QStringList{"a-1", "a-2", "b-1", "b-2"}}}},
    };
    for (const ReaderCase& readerCase : cases) {
        SCOPED_TRACE(readerCase.name);
        LogFolder folder;
        StoredEventsReader reader;
        for (const Step& step : readerCase.steps) {
            SCOPED_TRACE(step.what);
            step.change(folder);
            EXPECT_EQ(ids(reader.loadRecentEvents(folder.newestFirst(), readerCase.limit)), step.expected);
            EXPECT_EQ(ids(StoredEventsReader().loadRecentEvents(folder.newestFirst(), readerCase.limit)),
                      step.expected);
        }
    }
}

// The store keeps its reader: a reload after new events were recorded
// brings exactly the events on disk, one with nothing new gives the same
// list, and a day file put in its place behind its back is read afresh.
TEST_F(PipelineLogStoreTest, ReloadsWhatWasAppendedAndReadsAReplacedDayFileAfresh)
{
    markRewriteDone();
    PipelineLogStore store(environment());
    store.record("t", "one", "ok");
    store.record("t", "two", "ok");
    store.reloadFromDisk();
    ASSERT_EQ(store.events().size(), 2);
    const QStringList recorded = ids(store.events());
    store.record("t", "three", "ok");
    const QList<PipelineLogEvent> recordedThree = store.events();
    store.reloadFromDisk();
    ASSERT_EQ(store.events().size(), 3);
    // The day file holds just what was recorded: the list is kept.
    EXPECT_EQ(store.events().constData(), recordedThree.constData());
    EXPECT_EQ(ids(store.events()).mid(0, 2), recorded);
    EXPECT_EQ(store.events().last().name, "three");
    // Nothing new: the same list, which the logs window tells from a changed
    // one without comparing the events.
    const QList<PipelineLogEvent> before = store.events();
    store.reloadFromDisk();
    EXPECT_EQ(store.events().constData(), before.constData());

    // The same events put back with another message and other metadata:
    // the reload shows what the file holds, not what was held.
    QList<PipelineLogEvent> changed = store.events();
    changed[1].message = QStringLiteral("changed");
    changed[2].metadata.insert(QStringLiteral("k"), QStringLiteral("v"));
    QByteArray changedLines;
    for (const PipelineLogEvent& event : changed) {
        changedLines += QByteArray::fromStdString(event.encodedLine()) + '\n';
    }
    QSaveFile rewritten(dayFile(2026, 3, 20));
    ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly));
    ASSERT_EQ(rewritten.write(changedLines), changedLines.size());
    ASSERT_TRUE(rewritten.commit());
    store.reloadFromDisk();
    EXPECT_EQ(store.events(), changed);

    QSaveFile replaced(dayFile(2026, 3, 20));
    ASSERT_TRUE(replaced.open(QIODevice::WriteOnly));
    const QByteArray bytes = storedLines("r-", 0, 4);
    ASSERT_EQ(replaced.write(bytes), bytes.size());
    ASSERT_TRUE(replaced.commit());
    store.reloadFromDisk();
    EXPECT_EQ(ids(store.events()), idRange("r-", 0, 4));
}

}  // namespace
}  // namespace diruzu
