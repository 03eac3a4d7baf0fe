// desktop-snapshot, run as a person would run it: one PNG per display for a
// good scenario; a clear message, a failing exit code and no files for a bad
// one.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

ToolRun runSnapshotTool(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/desktop-snapshot"));
    process.setArguments(arguments);
    process.start();
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "desktop-snapshot did not finish: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString writeFile(const QTemporaryDir& folder, const char* name, const QByteArray& content)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
    return path;
}

// Two displays in screen order: a Retina one and a plain one beside it.
constexpr char kTwoDisplays[] = R"({
  "displays": [
    {"id": 5, "frame": [0, 0, 400, 300], "scale": 2},
    {"id": 9, "frame": [400, 0, 320, 200], "scale": 1}
  ],
  "apps": [{"pid": 100, "name": "Editor", "frontmost": true,
            "windows": [{"title": "Notes", "frame": [40, 60, 200, 150]}]}]
})";

TEST(DesktopSnapshotTool, WritesOnePngPerDisplayAtItsPixelSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString scenario = writeFile(folder, "two-displays.json", kTwoDisplays);
    const QString output = folder.filePath(QStringLiteral("shots"));
    const ToolRun run = runSnapshotTool({scenario, output});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    const struct {
        const char* file;
        QSize pixelSize;
    } expected[] = {{"display-1.png", QSize(800, 600)}, {"display-2.png", QSize(320, 200)}};
    for (const auto& display : expected) {
        SCOPED_TRACE(display.file);
        const QString png = QDir(output).filePath(QString::fromLatin1(display.file));
        EXPECT_TRUE(run.standardOutput.contains(png)) << run.standardOutput.toStdString();
        EXPECT_EQ(QImage(png).size(), display.pixelSize);
    }
    EXPECT_EQ(QDir(output).entryList(QDir::Files).size(), 2);
}

TEST(DesktopSnapshotTool, RefusesBadInvocationsWithoutWritingAnything)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString scenario = writeFile(folder, "two-displays.json", kTwoDisplays);
    const QString malformed = writeFile(folder, "malformed.json", "{\"displays\": [ {\"id\": 1, \"frame\": [0, 0, 10");
    const QString output = folder.filePath(QStringLiteral("shots"));
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString messageContains;
    } cases[] = {
        {"no arguments", {}, 2, QStringLiteral("usage: desktop-snapshot SCENARIO OUTDIR")},
        {"one argument", {scenario}, 2, QStringLiteral("usage:")},
        {"missing scenario",
         {folder.filePath(QStringLiteral("absent.json")), output},
         1,
         QStringLiteral("absent.json")},
        {"malformed scenario", {malformed, output}, 1, QStringLiteral("malformed.json")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ToolRun run = runSnapshotTool(testCase.arguments);
        EXPECT_EQ(run.exitCode, testCase.exitCode);
        EXPECT_TRUE(run.standardError.contains(testCase.messageContains)) << run.standardError.toStdString();
        EXPECT_FALSE(QDir(output).exists());
    }
}

}  // namespace
