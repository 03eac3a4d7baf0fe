#pragma once

// File helpers for tests that work on real files (and readable Qt texts in
// their failure messages).

#include "QtPrinters.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace diruzu::testing {

inline QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A shell program at `path`: "#!/bin/sh", `body`, made executable. True
// when it could be written.
inline bool writeShellProgram(const QString& path, const QByteArray& body)
{
    if (!writeFileBytes(path, "#!/bin/sh\n" + body + "\n")) {
        return false;
    }
    QFile file(path);
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

}  // namespace diruzu::testing
