#pragma once

// The coordinator with a real voice session: the session talks to the
// loopback Gemini Live peer, hears the virtual microphone and plays into the
// virtual output, on the companion desktop and the manual clock. Onboarding
// is finished and both keys are stored unless a test says otherwise.

#include "CompanionTestSupport.h"
#include "GeminiLivePeer.h"
#include "ToneFiles.h"

#include "eventlog/DefaultSettings.h"
#include "perception/AccessibilityMarkRegistry.h"
#include "perception/NoAXTreeFlags.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "voice/GeminiLiveSession.h"

#include <QThreadPool>

namespace diruzu::testing {

class CompanionVoiceTest : public CompanionTest {
protected:
    CompanionVoiceTest() : CompanionVoiceTest(kCompanionAppsScenario) {}
    explicit CompanionVoiceTest(const QString& scenario) : CompanionTest(scenario)
    {
        if (!peer.isListening()) {
            throw std::runtime_error(peer.problem().toStdString());
        }
        settings.setValue(boolSettingKey(BoolSetting::hasCompletedModeSetup), PropertyValue(true));
        grantEverything();
    }
    ~CompanionVoiceTest() override
    {
        // The session goes before the peer it talks to, and no work it
        // handed to a worker outlives the desktop and the marks it reads.
        QThreadPool::globalInstance()->waitForDone();
        pumpEvents();
        coordinatorOwner.reset();
        QThreadPool::globalInstance()->waitForDone();
        pumpEvents();
    }

    CompanionManager::Environment voiceEnvironment()
    {
        CompanionManager::Environment result = environment();
        result.engineRecorder = &events;
        result.makeVoiceBackend = [this](QString systemPrompt) {
            ++sessionsMade;
            return std::make_unique<GeminiLiveSession>(sessionEnvironment(), std::move(systemPrompt));
        };
        return result;
    }

    GeminiLiveSession::Environment sessionEnvironment()
    {
        const DesktopServices services = mac.services();
        GeminiLiveSession::Environment result;
        result.clock = &clock;
        result.endpoint = peer.endpoint();
        result.keychain = &keychain;
        result.settings = &sessionSettings;
        result.recorder = &sessionEvents;
        result.makeEngine = [] {
            return std::make_shared<vd::VirtualMicrophone>(toneFile(48000, 2, AudioSampleFormat::float32, 4800));
        };
        result.makePlayerNode = [this] { return std::make_unique<vd::VirtualOutputNode>(clock); };
        const AudioServices audio = mac.audioServices();
        result.mediaPauser.clock = &clock;
        result.mediaPauser.outputProcesses = audio.outputProcesses;
        result.mediaPauser.mixCapture = services.contentCapture;
        result.mediaPauser.screenCapturer = services.screenCapturer;
        result.mediaPauser.eventPoster = services.eventPoster;
        result.mediaPauser.workspace = services.workspace;
        result.screenCapturer = &screenCapture;
        result.displays = services.displays;
        result.accessibility.driver = DriverEnvironment{services, &clock};
        result.accessibility.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
        result.accessibility.lastExternalApplication = [] { return LastExternalApplication::current(); };
        result.accessibility.markRegistry = &marks;
        result.accessibility.noAXTreeFlags = &noTreeFlags;
        result.targetCache = &targetCache;
        result.hasActivePlan = [this] { return runner && runner->activePlan().has_value(); };
        result.timeZone = [] { return QTimeZone::utc(); };
        result.localeIdentifier = [] { return QStringLiteral("en_US"); };
        result.fullUserName = [] { return QString(); };
        return result;
    }

    // The coordinator, started (taps and subscriptions), with a voice side.
    CompanionManager& startVoiceCoordinator()
    {
        CompanionManager& made = makeCoordinator(voiceEnvironment());
        made.start();
        pumpEvents();
        return made;
    }

    GeminiLiveSession* session() { return coordinatorOwner ? coordinatorOwner->existingVoiceBackend() : nullptr; }
    bool sessionIsActive() { return session() && session()->isActive(); }

    // Makes the session and connects it, as a start for nothing waiting.
    bool connectSession()
    {
        coordinator().startVoiceSession();
        return pumpUntil([&] { return sessionIsActive() && !coordinator().isVoiceStartInProgress(); });
    }

    // The messages connection `index` carried after its setup, parsed.
    std::vector<json::Json> messagesAfterSetup(int index) const { return peer.messagesAfterSetup(index); }

    // The texts of the user turns (client content) connection `index` carried.
    QStringList clientTurnTexts(int index) const
    {
        QStringList texts;
        for (const json::Json& message : messagesAfterSetup(index)) {
            if (!message.contains("clientContent")) {
                continue;
            }
            for (const json::Json& part : message["clientContent"]["turns"][0]["parts"]) {
                if (part.contains("text")) {
                    texts.append(QString::fromStdString(part["text"].get<std::string>()));
                }
            }
        }
        return texts;
    }

    // The realtime texts connection `index` carried.
    QStringList realtimeTexts(int index) const
    {
        QStringList texts;
        for (const json::Json& message : messagesAfterSetup(index)) {
            if (message.contains("realtimeInput") && message["realtimeInput"].contains("text")) {
                texts.append(QString::fromStdString(message["realtimeInput"]["text"].get<std::string>()));
            }
        }
        return texts;
    }

    // Whether a client turn on connection `index` begins with `text`.
    bool peerReadTypedTurn(int index, const QString& text) const
    {
        for (const QString& turn : clientTurnTexts(index)) {
            if (turn.startsWith(text)) {
                return true;
            }
        }
        return false;
    }

    QStringList consoleLinesContaining(const QString& fragment) const { return console.lines().filter(fragment); }

    // Moves the clock in steps, letting the sockets work between them, until
    // `condition` holds or `limit` passed.
    bool advanceUntil(const std::function<bool()>& condition, Nanoseconds step, Nanoseconds limit)
    {
        for (Nanoseconds passed{}; passed <= limit; passed += step) {
            if (pumpUntil(condition, std::chrono::milliseconds(20))) {
                return true;
            }
            advance(step);
        }
        return condition();
    }

    GeminiLivePeer peer;
    InMemorySettingsStore sessionSettings{kOwnBundleIdentifier};
    RecordedEvents sessionEvents;
    AccessibilityMarkRegistry marks{clock};
    NoAXTreeFlags noTreeFlags{clock};
    int sessionsMade = 0;
};

}  // namespace diruzu::testing
