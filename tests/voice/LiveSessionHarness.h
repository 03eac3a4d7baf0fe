#pragma once

// A voice session wired to the loopback Gemini Live peer and a virtual
// desktop on a manual clock: the key in an in-memory keychain (unless a test
// hands another one), the user defaults in memory, the recorded events, the
// virtual microphone and output, the screen capture of the desktop, the
// accessibility marks of its applications and the local target cache. The
// coordinator's providers (the last external application, a running plan,
// time zone, locale and full name) are plain fields the tests set. Console
// lines are captured.

#include "GeminiLivePeer.h"
#include "QtPrinters.h"
#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "ToneFiles.h"

#include "core/Console.h"
#include "core/Error.h"
#include "core/Json.h"
#include "eventlog/KeychainStore.h"
#include "perception/AccessibilityMarkRegistry.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/NoAXTreeFlags.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "platform/virtual/VirtualMac.h"
#include "voice/GeminiLiveSession.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;

inline constexpr const char* kSessionTestKey = "test-key-0042";
inline const QString kOwnBundleIdentifier = QStringLiteral("ai.corvane.diruzu");

// Names a table's cases after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

class LiveSessionHarness {
public:
    struct Options {
        // A file under tests/fixtures/desktops/.
        QString scenario = QStringLiteral("two-displays-five-marks.json");
        // Another secret store for the keychain (the in-memory one when null).
        SecretStore* secrets = nullptr;
        EventRecorder* recorder = nullptr;
        // Makes each new audio engine; the virtual microphone when unset.
        AudioEngineFactory makeEngine;
    };

    LiveSessionHarness() : LiveSessionHarness(Options()) {}

    explicit LiveSessionHarness(Options options)
        : keychain(options.secrets ? *options.secrets : secrets, kOwnBundleIdentifier),
          mac(loadScenario(options.scenario, clock))
    {
        if (!peer.isListening()) {
            throw std::runtime_error(peer.problem().toStdString());
        }
        const DesktopServices services = mac->services();
        monitor = std::make_unique<ScreenStabilityMonitor>(clock, *services.windowServer, ownPid());
        targetCache = std::make_unique<LocalPerceptionTargetCache>(clock, *monitor);

        CompanionScreenCapturer::Environment captureEnvironment;
        captureEnvironment.screenCapturer = services.screenCapturer;
        captureEnvironment.displays = services.displays;
        captureEnvironment.clock = &clock;
        captureEnvironment.ownBundleIdentifier = kOwnBundleIdentifier;
        capturer = std::make_unique<CompanionScreenCapturer>(captureEnvironment);

        GeminiLiveSession::Environment environment;
        environment.clock = &clock;
        environment.endpoint = peer.endpoint();
        environment.keychain = &keychain;
        environment.settings = &settings;
        environment.recorder = options.recorder ? options.recorder : &events;
        environment.makeEngine = options.makeEngine ? options.makeEngine : [this] { return makeMicrophone(); };
        environment.makePlayerNode = [this] {
            auto node = std::make_unique<vd::VirtualOutputNode>(clock);
            output = node.get();
            return node;
        };
        const AudioServices audio = mac->audioServices();
        environment.mediaPauser.clock = &clock;
        environment.mediaPauser.outputProcesses = audio.outputProcesses;
        environment.mediaPauser.mixCapture = services.contentCapture;
        environment.mediaPauser.screenCapturer = services.screenCapturer;
        environment.mediaPauser.eventPoster = services.eventPoster;
        environment.mediaPauser.workspace = services.workspace;
        environment.screenCapturer = capturer.get();
        environment.displays = services.displays;
        environment.accessibility.driver = DriverEnvironment{services, &clock};
        environment.accessibility.ownBundleIdentifier = kOwnBundleIdentifier;
        environment.accessibility.lastExternalApplication = [this] { return lastExternalApplication; };
        environment.accessibility.markRegistry = &registry;
        environment.accessibility.noAXTreeFlags = &flags;
        environment.targetCache = targetCache.get();
        environment.hasActivePlan = [this] { return hasActivePlan; };
        environment.timeZone = [this] { return timeZone; };
        environment.localeIdentifier = [this] { return localeIdentifier; };
        environment.fullUserName = [this] { return fullUserName; };
        session = std::make_unique<GeminiLiveSession>(environment, QStringLiteral("You are Diruzu."));
        keychain.save(QString::fromLatin1(kSessionTestKey), QString::fromLatin1(KeychainStore::kGeminiAccount));
    }

    ~LiveSessionHarness()
    {
        // The session goes before the peer and the desktop it uses, once the
        // work it handed to workers has come back.
        QThreadPool::globalInstance()->waitForDone();
        pumpEvents();
        session.reset();
        pumpEvents();
    }

    static std::unique_ptr<vd::VirtualMac> loadScenario(const QString& scenario, ManualClock& clock)
    {
        auto loaded = vd::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/") + scenario, clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        return std::move(loaded.desktop);
    }

    ProcessId ownPid()
    {
        for (const auto& application : mac->services().workspace->runningApplications()) {
            if (application.bundleIdentifier == kOwnBundleIdentifier) {
                return application.pid;
            }
        }
        return 0;
    }

    // The virtual microphone: a short 48 kHz stereo tone, with the test's
    // input format or start failure.
    std::shared_ptr<AudioEngine> makeMicrophone()
    {
        auto microphone = std::make_shared<vd::VirtualMicrophone>(toneFile(48000, 2, AudioSampleFormat::float32, 4800));
        microphone->overrideInputFormat(microphoneFormat);
        microphone->failStart(microphoneStartFailure);
        ++enginesMade;
        return microphone;
    }

    // Runs `task` with the event loop going; false when the watchdog fired.
    template <typename T>
    bool finish(Task<T>& task)
    {
        return pumpUntil([&] { return task.isDone(); });
    }

    // Runs `task` while the clock moves in steps of `step` (up to `limit`),
    // giving the sockets real time between the steps.
    template <typename T>
    bool finishAdvancing(Task<T>& task, Nanoseconds step, Nanoseconds limit)
    {
        for (Nanoseconds passed{}; !task.isDone() && passed <= limit; passed += step) {
            pumpUntil([&] { return task.isDone(); }, std::chrono::milliseconds(20));
            advance(step);
        }
        return task.isDone();
    }

    // Starts the session against the peer's current script; true when it
    // became active.
    bool start(bool isTypedRequest = false)
    {
        auto task = session->start(isTypedRequest);
        if (!finish(task)) {
            return false;
        }
        task.result();
        return session->isActive();
    }

    // The messages connection `index` carried after its setup, parsed.
    std::vector<json::Json> messagesAfterSetup(int index) const { return peer.messagesAfterSetup(index); }

    // The setup message of connection `index`.
    json::Json setupMessage(int index) const
    {
        const auto& frames = peer.connection(index).frames;
        if (frames.empty()) {
            return json::Json::object();
        }
        return json::parseOrNull(frames.front().data.toStdString()).value_or(json::Json::object());
    }

    // One word per message: "audio", "audioStreamEnd", "video", "text",
    // "clientContent", "clientContent+image", "toolResponse".
    QStringList messageKinds(int index) const
    {
        QStringList kinds;
        for (const json::Json& message : messagesAfterSetup(index)) {
            kinds.append(messageKind(message));
        }
        return kinds;
    }

    static QString messageKind(const json::Json& message)
    {
        if (message.contains("realtimeInput")) {
            const json::Json& input = message["realtimeInput"];
            for (const char* key : {"audio", "audioStreamEnd", "video", "text"}) {
                if (input.contains(key)) {
                    return QString::fromLatin1(key);
                }
            }
        }
        if (message.contains("clientContent")) {
            const json::Json& parts = message["clientContent"]["turns"][0]["parts"];
            return parts.size() > 1 ? QStringLiteral("clientContent+image") : QStringLiteral("clientContent");
        }
        if (message.contains("toolResponse")) {
            return QStringLiteral("toolResponse");
        }
        return QStringLiteral("other");
    }

    // Waits (event loop, watchdog) until connection `index` carried `count`
    // messages after its setup.
    bool waitForMessages(int index, int count, std::chrono::milliseconds watchdog = kWatchdog)
    {
        return pumpUntil(
            [&] {
                return peer.connectionCount() > index
                    && static_cast<int>(peer.connection(index).frames.size()) >= count + 1;
            },
            watchdog);
    }

    QStringList linesContaining(const QString& fragment) const { return console.lines().filter(fragment); }

    // Lets queued work and every timer due within `duration` run.
    void advance(Nanoseconds duration)
    {
        advanceClock(clock, duration);
        pumpEvents();
    }

    console::Capture console;
    ManualClock clock;
    GeminiLivePeer peer;
    InMemorySecretStore secrets;
    KeychainStore keychain;
    InMemorySettingsStore settings;
    RecordedEvents events;
    std::unique_ptr<vd::VirtualMac> mac;
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    std::unique_ptr<ScreenStabilityMonitor> monitor;
    std::unique_ptr<LocalPerceptionTargetCache> targetCache;
    std::unique_ptr<CompanionScreenCapturer> capturer;

    std::optional<AudioStreamFormat> microphoneFormat;
    std::optional<QString> microphoneStartFailure;
    int enginesMade = 0;
    vd::VirtualOutputNode* output = nullptr;

    std::optional<RunningApplication> lastExternalApplication;
    bool hasActivePlan = false;
    QTimeZone timeZone = QTimeZone::utc();
    QString localeIdentifier = QStringLiteral("en_US");
    QString fullUserName;

    std::unique_ptr<GeminiLiveSession> session;
};

}  // namespace diruzu::testing
