#pragma once

// A JEV client wired to the loopback JEV peer on a manual clock, with the
// provider setting and the keys in an in-memory settings store and secret
// store read through the real key store.

#include "JevPeer.h"
#include "QtPrinters.h"
#include "RecordedEvents.h"
#include "TaskTestSupport.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "core/EventRecorder.h"
#include "eventlog/KeychainStore.h"
#include "grounding/JevClient.h"
#include "grounding/JevVoiceAssist.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <vector>

namespace diruzu::testing {

inline const QString kJevTestKey = QStringLiteral("jev-test-key-7731");

struct JevClientRig {
    ManualClock clock;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    JevPeer peer;
    JevClient client{environment(peer.endpoint())};

    JevClientRig() { keychain.save(kJevTestKey, QString::fromLatin1(KeychainStore::kJevAccount)); }

    JevClient::Environment environment(const QUrl& endpoint)
    {
        JevClient::Environment environment;
        environment.clock = &clock;
        environment.connectionProvider = [this] { return JevConnection::fromUserDefaults(settings, keychain); };
        environment.endpoints = JevEndpoints{endpoint, endpoint};
        return environment;
    }

    void setProvider(const std::optional<QString>& raw)
    {
        if (raw) {
            settings.setValue(QString::fromLatin1(JevConnection::kProviderSettingKey), PropertyValue(*raw));
        } else {
            settings.removeValue(QString::fromLatin1(JevConnection::kProviderSettingKey));
        }
    }
};

// The JEV assist on that client, recording its events, with a running
// voice task and the console captured.
struct AssistRig : JevClientRig {
    RecordedEvents recorded;
    JevVoiceAssist assist{assistEnvironment(recorded)};
    console::Capture console;
    std::optional<JevVoiceAssist::VoiceTaskSnapshot> snapshot =
        JevVoiceAssist::VoiceTaskSnapshot{QStringLiteral("Save the report"), {QStringLiteral("opened TextEdit")}, {}};

    AssistRig()
    {
        assist.voiceTaskSnapshotProvider = [this] { return snapshot; };
    }

    JevVoiceAssist::Environment assistEnvironment(EventRecorder& recorder)
    {
        JevVoiceAssist::Environment environment;
        environment.clock = &clock;
        environment.recorder = &recorder;
        environment.client = &client;
        environment.connectionProvider = [this] { return JevConnection::fromUserDefaults(settings, keychain); };
        return environment;
    }

    QStringList assistLines() const { return linesStartingWith(QStringLiteral("[JEV assist]")); }

    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList lines;
        for (const QString& line : console.lines()) {
            if (line.startsWith(prefix)) {
                lines.append(line);
            }
        }
        return lines;
    }
};

// Runs a task to its end and returns the error it threw (null when none).
template <typename T>
std::exception_ptr errorOf(Task<T>& task)
{
    if (!pumpUntil([&] { return task.isDone(); })) {
        ADD_FAILURE() << "task did not finish";
        return nullptr;
    }
    return task.exception();
}

inline QString describedError(const std::exception_ptr& error)
{
    return error ? describeError(error) : QStringLiteral("<no error>");
}

}  // namespace diruzu::testing
