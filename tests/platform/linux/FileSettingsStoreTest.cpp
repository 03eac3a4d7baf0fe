#include "core/Console.h"
#include "platform/linux/FileSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace diruzu {
namespace {

const QString kDomain = QStringLiteral("ai.corvane.diruzu");

class FileSettingsStoreTest : public ::testing::Test {
protected:
    QString path() const { return QDir(folder.path()).filePath(kDomain + QStringLiteral(".json")); }
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
};

struct TypedCase {
    const char* key;
    PropertyValue value;
};

// Every value keeps its exact type through a restart: a false is a Bool and
// not 0 or "false", an integral double stays a double, data stays data.
TEST_F(FileSettingsStoreTest, ValuesKeepTheirTypeAcrossARestart)
{
    const TypedCase cases[] = {
        {"boolFalse", false},
        {"boolTrue", true},
        {"integerZero", 0},
        {"integerNegative", std::int64_t{-42}},
        {"integerLargest", std::numeric_limits<std::int64_t>::max()},
        {"doubleIntegral", 1.0},
        {"doubleFraction", 0.1},
        {"doubleTiny", 5e-324},
        {"textEmpty", QString()},
        {"textFalse", QStringLiteral("false")},
        {"textUnicode", QStringLiteral("ñ 🎯 \"quoted\" / back\\slash\n")},
        {"data", QByteArray("\x00\xff\xfe raw", 7)},
        {"dataEmpty", QByteArray()},
        {"listEmpty", PropertyList{}},
        {"listMixed", PropertyList{true, 2, 3.5, QStringLiteral("four"), QByteArray("5")}},
        {"dictionaryNested", PropertyDictionary{{"inner", PropertyDictionary{{"flag", false}}}}},
        // A dictionary that looks like the file's own tagged forms.
        {"dictionaryWithTypeKey",
         PropertyDictionary{{"$type", QStringLiteral("data")}, {"base64", QStringLiteral("AA==")}}},
        {"$type", QStringLiteral("a key that looks like a tag")},
    };
    {
        FileSettingsStore store(folder.path(), kDomain);
        for (const TypedCase& entry : cases)
            ASSERT_TRUE(store.setValue(entry.key, entry.value)) << entry.key;
    }
    FileSettingsStore restarted(folder.path(), kDomain);
    EXPECT_EQ(restarted.loadProblem(), std::nullopt);
    for (const TypedCase& entry : cases) {
        SCOPED_TRACE(entry.key);
        const auto value = restarted.value(entry.key);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->storage().index(), entry.value.storage().index());
        EXPECT_EQ(*value, entry.value);
    }
}

TEST_F(FileSettingsStoreTest, RegisteredValuesAreNeverWrittenAndRemovalsPersist)
{
    {
        FileSettingsStore store(folder.path(), kDomain);
        store.registerDefaults({{"isRidiruzarEnabled", true}, {"isNekoModeEnabled", false}});
        ASSERT_TRUE(store.setValue("isNekoModeEnabled", true));
        ASSERT_TRUE(store.setValue("jevProvider", QStringLiteral("openRouter")));
        ASSERT_TRUE(store.removeValue("jevProvider"));
    }
    EXPECT_EQ(fileBytes(), QByteArray("{\n  \"isNekoModeEnabled\": true\n}\n"));
    FileSettingsStore restarted(folder.path(), kDomain);
    EXPECT_EQ(restarted.value("isRidiruzarEnabled"), std::nullopt);
    EXPECT_EQ(restarted.value("jevProvider"), std::nullopt);
}

// A file that cannot be read back is reported, not used, and never
// overwritten: the first change keeps it under another name. A value nested
// thirty thousand deep once overflowed the stack while it was decoded, at
// every launch.
TEST_F(FileSettingsStoreTest, UnreadableFileIsReportedAndKeptAside)
{
    const QByteArray unreadable[] = {
        "{\"isAccurateGroundingEnabled\": " + QByteArray(30'000, '[') + QByteArray(30'000, ']') + "}",
        "{\"isNekoModeEnabled\": tru",
        "[true, false]",
        "{\"key\": null}",
        "{\"key\": {\"$type\": \"date\", \"value\": 1}}",
        "{\"key\": {\"$type\": \"data\", \"base64\": \"***\"}}",
        "{\"key\": 18446744073709551615}",
        "",
    };
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.left(80).toStdString());
        QTemporaryDir fresh;
        folder.swap(fresh);
        writeFile(bytes);
        console::Capture capture;
        FileSettingsStore store(folder.path(), kDomain);
        EXPECT_TRUE(store.loadProblem().has_value());
        EXPECT_TRUE(capture.contains(QStringLiteral("[Settings] %1 is unreadable").arg(path())));
        EXPECT_EQ(store.value("key"), std::nullopt);
        EXPECT_EQ(store.persistentDomain(kDomain), std::nullopt);
        EXPECT_EQ(fileBytes(), bytes);  // reading alone changes nothing

        ASSERT_TRUE(store.setValue("isNekoModeEnabled", true));
        const QStringList files = filesInFolder();
        ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
        const QString aside = files.filter(QStringLiteral(".corrupt-")).value(0);
        QFile kept(QDir(folder.path()).filePath(aside));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_EQ(FileSettingsStore(folder.path(), kDomain).value("isNekoModeEnabled"), PropertyValue(true));
    }
}

// A write that cannot reach the disk says so and keeps the value for this
// run; the next write that can reach it stores everything.
TEST_F(FileSettingsStoreTest, FailedWriteIsReportedAndKeptForTheRun)
{
    // A file where the settings folder (or one above it) should be, and a
    // folder name longer than the file system allows.
    const QString fileAsFolder = QDir(folder.path()).filePath(QStringLiteral("file"));
    QFile(fileAsFolder).open(QIODevice::WriteOnly);
    const QString tooLong = QDir(folder.path()).filePath(QString(300, u'x'));

    for (const QString& settingsFolder : {fileAsFolder, fileAsFolder + QStringLiteral("/below"), tooLong}) {
        SCOPED_TRACE(settingsFolder.toStdString());
        FileSettingsStore store(settingsFolder, kDomain);
        console::Capture capture;
        EXPECT_FALSE(store.setValue("isNekoModeEnabled", true));
        EXPECT_TRUE(capture.contains("[Settings] the change of \"isNekoModeEnabled\" was not saved"));
        EXPECT_EQ(store.value("isNekoModeEnabled"), PropertyValue(true));
        EXPECT_FALSE(store.removeValue("isNekoModeEnabled"));
    }
}

TEST_F(FileSettingsStoreTest, DomainNamesThatAreNotFileNamesAreRefused)
{
    console::Capture capture;
    FileSettingsStore store(folder.path(), QStringLiteral("../escape"));
    EXPECT_TRUE(store.loadProblem().has_value());
    EXPECT_FALSE(store.setValue("key", true));
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(QDir(folder.path() + QStringLiteral("/..")).entryList({"escape*"}).isEmpty());
}

}  // namespace
}  // namespace diruzu
