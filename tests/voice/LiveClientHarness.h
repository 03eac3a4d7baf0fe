#pragma once

// A Gemini Live client wired to the loopback peer on a manual clock, with the
// console captured and every event recorded as the listener receives it.

#include "GeminiLivePeer.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

#include "core/Clock.h"
#include "core/Console.h"
#include "core/Error.h"
#include "voice/GeminiLiveClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <vector>

namespace diruzu::testing {

inline constexpr const char* kTestKey = "test-key-0042";

class LiveClientHarness {
public:
    explicit LiveClientHarness(GeminiLivePeer::Transport transport = GeminiLivePeer::Transport::ws,
                               std::optional<QSslConfiguration> clientTls = std::nullopt)
        : peer(transport), client(clock, peer.endpoint(),
                                  clientTls ? *clientTls
                                            : (transport == GeminiLivePeer::Transport::wss
                                                   ? GeminiLivePeer::trustingClientConfiguration()
                                                   : QSslConfiguration::defaultConfiguration()))
    {
        client.setOnEvent([this](const GeminiLiveEvent& event) { events.push_back(event); });
    }

    Task<void> connect(QString key = QString::fromLatin1(kTestKey),
                       QString model = QString::fromLatin1(kDefaultGeminiLiveModel),
                       GeminiLiveSetupProfile profile = GeminiLiveSetupProfile::baseline())
    {
        return client.connect(std::move(key), QStringLiteral("Be brief."), QStringLiteral("Kore"), std::move(profile),
                              std::move(model));
    }

    // Connects with the default script and waits until the setup completed
    // and its event arrived.
    bool connectReady()
    {
        auto task = connect();
        if (!pumpUntil([&] { return task.isDone(); })) {
            return false;
        }
        task.result();
        return pumpUntil([&] { return count(GeminiLiveEvent::Kind::setupComplete) > 0; });
    }

    int count(GeminiLiveEvent::Kind kind) const
    {
        int n = 0;
        for (const auto& event : events) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }

    QStringList kinds() const
    {
        QStringList names;
        for (const auto& event : events) {
            names.append(QString::fromLatin1(kindName(event.kind)));
        }
        return names;
    }

    QStringList linesContaining(const QString& fragment) const { return console.lines().filter(fragment); }

    // Frames the peer received on connection `index`, as texts.
    QStringList receivedTexts(int index) const
    {
        QStringList texts;
        if (index >= peer.connectionCount()) {
            return texts;
        }
        for (const auto& frame : peer.connection(index).frames) {
            texts.append(QString::fromUtf8(frame.data));
        }
        return texts;
    }

    bool waitForFrames(int index, int count)
    {
        return pumpUntil([&] {
            return peer.connectionCount() > index && static_cast<int>(peer.connection(index).frames.size()) >= count;
        });
    }

    console::Capture console;
    ManualClock clock;
    GeminiLivePeer peer;
    GeminiLiveClient client;
    std::vector<GeminiLiveEvent> events;
};

// The GeminiLive error a finished task failed with, or nothing (also for
// success and for other errors, which the test then reports).
template <typename T>
std::optional<GenericError> clientFailure(Task<T>& task)
{
    try {
        task.result();
    } catch (const GenericError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << describeError(error).toStdString();
    }
    return std::nullopt;
}

template <typename T>
bool failedWithCancellation(Task<T>& task)
{
    try {
        task.result();
    } catch (const CancelledError&) {
        return true;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << describeError(error).toStdString();
    }
    return false;
}

}  // namespace diruzu::testing
