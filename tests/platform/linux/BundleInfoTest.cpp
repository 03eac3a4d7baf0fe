#include "platform/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

class BundleInfoTest : public ::testing::Test {
protected:
    QString resources() const { return QDir(bundle.path()).filePath(QStringLiteral("resources")); }
    void writeInfo(const QByteArray& json) const
    {
        ASSERT_TRUE(QDir().mkpath(resources()));
        QFile file(QDir(resources()).filePath(QStringLiteral("Info.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QTemporaryDir bundle;
};

TEST_F(BundleInfoTest, ReadsTheInformationOfABundleLaidOutBesideAnExecutable)
{
    writeInfo(R"({"CFBundleIdentifier": "test.bundle", "CFBundleShortVersionString": "2.5",
                  "CFBundleVersion": 7, "SUFeedURL": ""})");
    const QString executable = QDir(bundle.path()).filePath(QStringLiteral("diruzu"));
    EXPECT_EQ(BundleInfo::resourcesFolderForExecutable(executable), resources());

    const auto loaded = BundleInfo::load(BundleInfo::resourcesFolderForExecutable(executable));
    EXPECT_EQ(loaded.problem, std::nullopt);
    EXPECT_EQ(loaded.info.resourcesFolder(), resources());
    EXPECT_EQ(loaded.info.bundleIdentifier(), QStringLiteral("test.bundle"));
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kShortVersionKey), QStringLiteral("2.5"));
    // Present but not text, and absent, both read as nothing.
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kVersionKey), std::nullopt);
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kUpdateSigningKeyKey), std::nullopt);
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kUpdateFeedKey), QString());
}

TEST_F(BundleInfoTest, IdentifierMustBeNonEmptyText)
{
    for (const char* json : {R"({"CFBundleIdentifier": ""})", R"({"CFBundleIdentifier": 5})", R"({})"}) {
        writeInfo(json);
        EXPECT_EQ(BundleInfo::load(resources()).info.bundleIdentifier(), std::nullopt) << json;
    }
}

// A bundle without information is normal; one whose information cannot be
// read is normal too, but says why.
TEST_F(BundleInfoTest, MissingOrUnreadableInformationGivesNoDictionary)
{
    const auto missing = BundleInfo::load(resources());
    EXPECT_EQ(missing.info.infoDictionary(), std::nullopt);
    EXPECT_EQ(missing.problem, std::nullopt);

    // Nested thirty thousand deep: refused as the parser reads it, before
    // anything recurses through it.
    const QByteArray nested = "{\"CFBundleName\": " + QByteArray(30'000, '[') + QByteArray(30'000, ']') + "}";
    for (const QByteArray& json : {QByteArray("{\"CFBundleIdentifier\": "), QByteArray("[\"ai.corvane.diruzu\"]"),
                                   QByteArray("{\"a\": null}"), nested}) {
        SCOPED_TRACE(json.left(40).toStdString());
        writeInfo(json);
        const auto broken = BundleInfo::load(resources());
        EXPECT_EQ(broken.info.infoDictionary(), std::nullopt);
        ASSERT_TRUE(broken.problem.has_value());
        EXPECT_TRUE(broken.problem->contains(QStringLiteral("Info.json")));
    }
    EXPECT_TRUE(BundleInfo::load(resources()).problem->contains(QStringLiteral("nesting deeper than 64 levels")));
}

// The bundle information the build places beside its programs: updates
// stay off because the feed and its key are empty.
TEST(ShippedBundleInfo, NamesDiruzuAndLeavesTheUpdaterOff)
{
    const QString resources = BundleInfo::resourcesFolderForExecutable(QCoreApplication::applicationFilePath());
    const auto loaded = BundleInfo::load(resources);
    ASSERT_EQ(loaded.problem, std::nullopt);
    ASSERT_TRUE(loaded.info.infoDictionary().has_value()) << resources.toStdString();
    EXPECT_EQ(loaded.info.bundleIdentifier(), QStringLiteral("ai.corvane.diruzu"));
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kNameKey), QStringLiteral("Diruzu"));
    EXPECT_TRUE(loaded.info.stringValue(BundleInfo::kShortVersionKey).has_value());
    EXPECT_TRUE(loaded.info.stringValue(BundleInfo::kVersionKey).has_value());
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kUpdateFeedKey), QString());
    EXPECT_EQ(loaded.info.stringValue(BundleInfo::kUpdateSigningKeyKey), QString());
}

}  // namespace
}  // namespace diruzu
