// GLib's headers before Qt's: Qt's `signals` keyword macro would break them.
#include <glib.h>

#include "platform/linux/AutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

const QString kIdentifier = QStringLiteral("test.diruzu.login");

// How a desktop session turns the entry back into a command line: GLib reads
// the Exec string, expands "%%" and splits it with the shell's quoting.
std::optional<QStringList> commandLineAsGlibReadsIt(const QString& entryPath)
{
    GKeyFile* file = g_key_file_new();
    std::optional<QStringList> result;
    if (g_key_file_load_from_file(file, QFile::encodeName(entryPath).constData(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
            const QByteArray expanded = QByteArray(exec).replace("%%", "%");
            gchar** argv = nullptr;
            if (g_shell_parse_argv(expanded.constData(), nullptr, &argv, nullptr)) {
                result = QStringList();
                for (gchar** argument = argv; *argument; ++argument)
                    result->append(QString::fromUtf8(*argument));
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return result;
}

class AutostartLoginItemTest : public ::testing::Test {
protected:
    QString autostart() const { return QDir(config.path()).filePath(QStringLiteral("autostart")); }
    AutostartLoginItem item(const QString& executable) const
    {
        return AutostartLoginItem(autostart(), kIdentifier, executable, QStringLiteral("Diruzu"));
    }
    QString entryPath() const { return QDir(autostart()).filePath(kIdentifier + QStringLiteral(".desktop")); }
    void writeEntry(const QByteArray& text) const
    {
        ASSERT_TRUE(QDir().mkpath(autostart()));
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray entryBytes() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir config;
};

struct ExecCase {
    const char* name;
    const char* executable;
    const char* exec;  // the Exec value as written in the file
};

void PrintTo(const ExecCase& c, std::ostream* out)
{
    *out << c.name;
}

class AutostartExecQuoting : public AutostartLoginItemTest, public ::testing::WithParamInterface<ExecCase> {};

// The path is quoted, then escaped again as a string value: a literal
// backslash takes four in the file.
TEST_P(AutostartExecQuoting, ExecutablePathSurvivesTheDesktopEntryRules)
{
    const QString executable = QString::fromUtf8(GetParam().executable);
    EXPECT_EQ(AutostartLoginItem::execValue({executable}), QString::fromUtf8(GetParam().exec));
    EXPECT_EQ(AutostartLoginItem::parseExecValue(QString::fromUtf8(GetParam().exec)), QStringList{executable});

    AutostartLoginItem loginItem = item(executable);
    loginItem.registerItem();
    EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
    EXPECT_EQ(commandLineAsGlibReadsIt(loginItem.entryPath()), QStringList{executable});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AutostartExecQuoting,
    ::testing::Values(ExecCase{"Plain", "/opt/diruzu/bin/diruzu", R"("/opt/diruzu/bin/diruzu")"},
                      ExecCase{"Spaces", "/home/a b/Diruzu App/diruzu", R"("/home/a b/Diruzu App/diruzu")"},
                      ExecCase{"DoubleQuotes", R"(/x/say "hi"/diruzu)", R"("/x/say \\"hi\\"/diruzu")"},
                      ExecCase{"Backslash", R"(/x/back\slash/diruzu)", R"("/x/back\\\\slash/diruzu")"},
                      ExecCase{"Dollar", "/x/$HOME/diruzu", R"("/x/\\$HOME/diruzu")"},
                      ExecCase{"Backtick", "/x/`id`/diruzu", R"("/x/\\`id\\`/diruzu")"},
                      ExecCase{"Percent", "/x/100%/diruzu", R"("/x/100%%/diruzu")"},
                      ExecCase{"SingleQuoteAndSemicolon", "/x/it's;rm/diruzu", R"("/x/it's;rm/diruzu")"},
                      ExecCase{"Newline", "/x/two\nlines/diruzu", R"("/x/two\nlines/diruzu")"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AutostartExecParsing, MalformedValuesAreRefused)
{
    for (const char* value : {R"("unterminated)", R"("a\\qb")", R"(ends with\)", R"(bad \x escape)"})
        EXPECT_EQ(AutostartLoginItem::parseExecValue(QString::fromUtf8(value)), std::nullopt) << value;
}

TEST_F(AutostartLoginItemTest, RegisterThenUnregister)
{
    AutostartLoginItem loginItem = item(QStringLiteral("/opt/diruzu/diruzu"));
    EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
    loginItem.registerItem();
    EXPECT_EQ(loginItem.status(), LoginItemStatus::enabled);
    EXPECT_EQ(entryBytes(),
              QByteArray("[Desktop Entry]\nType=Application\nName=Diruzu\n"
                         "Exec=\"/opt/diruzu/diruzu\"\nX-GNOME-Autostart-enabled=true\n"));
    loginItem.unregisterItem();
    EXPECT_EQ(loginItem.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(QFile::exists(entryPath()));
    loginItem.unregisterItem();  // nothing to remove is fine
}

// An entry left by a copy of the program elsewhere is not this program's
// login item; registering points it here.
TEST_F(AutostartLoginItemTest, EntryForAnotherExecutableIsNotRegistered)
{
    item(QStringLiteral("/old/place/diruzu")).registerItem();
    AutostartLoginItem current = item(QStringLiteral("/new/place/diruzu"));
    EXPECT_EQ(current.status(), LoginItemStatus::notRegistered);
    current.registerItem();
    EXPECT_EQ(current.status(), LoginItemStatus::enabled);
    EXPECT_EQ(commandLineAsGlibReadsIt(entryPath()), QStringList{QStringLiteral("/new/place/diruzu")});
}

// The user's choice to turn the item off is kept: registering refuses
// instead of turning it back on.
TEST_F(AutostartLoginItemTest, EntryTurnedOffByTheUserIsLeftAlone)
{
    const QByteArray turnedOff[] = {
        "[Desktop Entry]\nType=Application\nExec=\"/opt/diruzu/diruzu\"\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=\"/opt/diruzu/diruzu\"\nX-GNOME-Autostart-enabled=false\n",
    };
    for (const QByteArray& text : turnedOff) {
        writeEntry(text);
        AutostartLoginItem loginItem = item(QStringLiteral("/opt/diruzu/diruzu"));
        EXPECT_EQ(loginItem.status(), LoginItemStatus::requiresApproval);
        EXPECT_THROW(loginItem.registerItem(), LoginItemError);
        EXPECT_EQ(entryBytes(), text);
    }
}

TEST_F(AutostartLoginItemTest, FolderThatCannotBeCreatedIsAnError)
{
    QFile obstacle(autostart());  // a file where the folder should be
    ASSERT_TRUE(obstacle.open(QIODevice::WriteOnly));
    obstacle.close();
    AutostartLoginItem loginItem = item(QStringLiteral("/opt/diruzu/diruzu"));
    try {
        loginItem.registerItem();
        FAIL() << "registering should fail";
    } catch (const LoginItemError& error) {
        EXPECT_TRUE(describeError(error).contains(autostart())) << describeError(error).toStdString();
    }
}

}  // namespace
}  // namespace diruzu
