// The workspace's file questions: real paths on this machine are answered
// from disk, paths that only exist on the modelled desktop from its model.

#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualMac.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu::platform::virtualdesktop {
namespace {

struct FileQueryCase {
    const char* label;
    QString path;  // "{dir}" stands for a temporary folder on disk
    bool exists;
    bool directory;
    bool executableFile;
};

void PrintTo(const FileQueryCase& c, std::ostream* out)
{
    *out << c.label;
}

class VirtualDesktopFiles : public ::testing::TestWithParam<FileQueryCase> {
protected:
    VirtualDesktopFiles()
    {
        writeFile("notes.txt", false);
        writeFile("run-me", true);
        QDir(folder.path()).mkpath("Project");
        // Declared by the model: a bundle, a Mac-only executable, and a path
        // that is also on disk, where the disk's answer holds.
        InstalledApp calculator;
        calculator.path = QStringLiteral("/Applications/Calculator.app");
        calculator.bundleIdentifier = QStringLiteral("com.apple.calculator");
        desktop.control().addInstalledApp(calculator);
        desktop.control().addFile(QStringLiteral("/Users/user/bin/helper"), true);
        desktop.control().addFile(folder.path() + QStringLiteral("/notes.txt"), true);
        desktop.control().addFile(folder.path() + QStringLiteral("/Project"), true);
    }

    void writeFile(const QString& name, bool executable)
    {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        if (executable) {
            ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
        }
    }

    QTemporaryDir folder;
    ManualClock clock;
    VirtualMac desktop{clock};
};

TEST_P(VirtualDesktopFiles, AnswersFromDiskElseFromTheModel)
{
    ASSERT_TRUE(folder.isValid());
    const QString path = QString(GetParam().path).replace(QStringLiteral("{dir}"), folder.path());
    Workspace& workspace = *desktop.services().workspace;
    EXPECT_EQ(workspace.fileExists(path), GetParam().exists);
    EXPECT_EQ(workspace.isDirectory(path), GetParam().directory);
    EXPECT_EQ(workspace.isExecutableFile(path), GetParam().executableFile);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VirtualDesktopFiles,
    ::testing::Values(FileQueryCase{"textFileOnDisk", "{dir}/notes.txt", true, false, false},
                      FileQueryCase{"executableOnDisk", "{dir}/run-me", true, false, true},
                      // A folder's search bit does not make it an executable file.
                      FileQueryCase{"folderOnDisk", "{dir}/Project", true, true, false},
                      FileQueryCase{"missingOnDisk", "{dir}/missing", false, false, false},
                      FileQueryCase{"bundleInTheModel", "/Applications/Calculator.app", true, true, false},
                      FileQueryCase{"executableInTheModel", "/Users/user/bin/helper", true, false, true},
                      FileQueryCase{"folderInTheModel", "/Users/user/bin", true, true, false},
                      FileQueryCase{"relativePathNotLookedUpOnDisk", ".", false, false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
