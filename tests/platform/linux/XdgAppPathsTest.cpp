#include "platform/linux/AutostartLoginItem.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/XdgAppPaths.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

struct PathsCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    const char* applicationSupport;
    const char* config;
};

void PrintTo(const PathsCase& c, std::ostream* out)
{
    *out << c.name;
}

class XdgAppPathsTest : public ::testing::TestWithParam<PathsCase> {};

// Relative or empty variables are ignored, as the base-directory rules say.
TEST_P(XdgAppPathsTest, FollowsTheBaseDirectoryRules)
{
    QProcessEnvironment environment;
    for (const auto& [variable, value] : GetParam().environment)
        environment.insert(QString::fromLatin1(variable), QString::fromUtf8(value));
    const AppPaths paths = XdgAppPaths::fromEnvironment(environment);
    EXPECT_EQ(paths.homeFolder, QStringLiteral("/home/ada"));
    EXPECT_EQ(paths.applicationSupportFolder, QString::fromUtf8(GetParam().applicationSupport));
    EXPECT_EQ(paths.configFolder, QString::fromUtf8(GetParam().config));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, XdgAppPathsTest,
    ::testing::Values(PathsCase{"Defaults", {{"HOME", "/home/ada"}}, "/home/ada/.local/share", "/home/ada/.config"},
                      PathsCase{
                          "Configured",
                          {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data/ada/"}, {"XDG_CONFIG_HOME", "/etc/ada"}},
                          "/data/ada",
                          "/etc/ada"},
                      PathsCase{"RelativeIgnored",
                                {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./cfg"}},
                                "/home/ada/.local/share",
                                "/home/ada/.config"},
                      PathsCase{"EmptyIgnored",
                                {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
                                "/home/ada/.local/share",
                                "/home/ada/.config"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(XdgAppPathsHome, WithoutHomeUsesTheAccountsHomeFolder)
{
    const AppPaths paths = XdgAppPaths::fromEnvironment(QProcessEnvironment());
    EXPECT_TRUE(paths.homeFolder.startsWith(u'/'));
    const QString home = paths.homeFolder == QStringLiteral("/") ? QString() : paths.homeFolder;
    EXPECT_EQ(paths.configFolder, home + QStringLiteral("/.config"));
}

// Settings files and the login item both live in the configuration folder.
TEST(XdgAppPathsFolders, SettingsAndAutostartLiveInTheConfigFolder)
{
    AppPaths paths;
    paths.configFolder = QStringLiteral("/home/ada/.config");
    EXPECT_EQ(FileSettingsStore::defaultFolder(paths), QStringLiteral("/home/ada/.config/diruzu-settings"));
    EXPECT_EQ(AutostartLoginItem::defaultFolder(paths), QStringLiteral("/home/ada/.config/autostart"));
}

}  // namespace
}  // namespace diruzu
