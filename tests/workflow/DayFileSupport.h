#pragma once

// A real day file of the event log, in a folder of its own: the store is the
// recorder the runner and the executor write to.

#include "eventlog/PipelineLogStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace diruzu::testing {

struct DayFile {
    DayFile(Clock& clock, InMemorySettingsStore& settings)
    {
        PipelineLogStore::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.logDirectoryPath = folder.filePath(QStringLiteral("Diruzu/logs"));
        environment.timeZone = QTimeZone::utc();
        settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
        store = std::make_unique<PipelineLogStore>(environment);
    }

    // What the file holds once every line written so far is in.
    QByteArray text()
    {
        store->waitForPendingWrites();
        QFile file(store->currentLogFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir folder;
    std::unique_ptr<PipelineLogStore> store;
};

}  // namespace diruzu::testing
