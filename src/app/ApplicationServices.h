#pragma once

// The services the application is given, chosen once in main (or in a test)
// and injected into the delegate. Non-owning: whoever made them keeps them
// alive for the life of the delegate.

#include "actions/RazovaActionDriver.h"
#include "eventlog/PipelineLogStore.h"
#include "companion/CompanionSurfaces.h"
#include "companion/LastExternalApplication.h"
#include "eventlog/KeychainStore.h"
#include "grounding/JevClient.h"
#include "grounding/JevVoiceAssist.h"
#include "platform/AppPaths.h"
#include "platform/AudioServices.h"
#include "platform/BundleInfo.h"
#include "platform/DesktopServices.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace diruzu {

class Clock;
class EventRecorder;
class LoginItem;
class MarkdownAppSkillRegistry;
class NativeElementDetector;
class NotificationCenter;
class PanelPermissionRequests;
class RunningProcesses;
class SecretStore;
class SettingsServices;
class SettingsStore;

struct ApplicationServices {
    Clock* clock = nullptr;
    SettingsStore* settings = nullptr;
    SecretStore* secrets = nullptr;
    RunningProcesses* processes = nullptr;
    LoginItem* loginItem = nullptr;
    DesktopServices desktop;
    // The microphone, the speech output, the processes that play and the
    // system's mix (empty in tests that need no sound).
    AudioServices audio;
    // The application's own notifications (actions announce themselves
    // there); may be null.
    NotificationCenter* notificationCenter = nullptr;
    // Where every subsystem records its pipeline events (not null): in the
    // application, a `PipelineLogRecorder` into the process-wide log.
    EventRecorder* eventRecorder = nullptr;
    // The app skills, asked for each time the action driver needs them, so
    // that they load at their first use; may be empty (no skills).
    // The on-device element detector shared by grounding and the coordinator;
    // null: none (text and model detection unavailable).
    NativeElementDetector* elementDetector = nullptr;
    std::function<const MarkdownAppSkillRegistry*()> skillRegistry;
    // The coordinator's overlay windows and text command panel; empty: forms
    // that keep the coordinator's state and draw nothing.
    std::function<std::unique_ptr<OverlayWindowManager>()> makeOverlayWindowManager;
    std::function<std::unique_ptr<TextCommandPanelManager>(CompanionManager&)> makeTextCommandPanelManager;
    // What the panel asks of the settings (windows, relaunch, updates), and
    // what the application menu's Settings item performs; either may be
    // empty (no settings: the menu has no Settings item).
    SettingsServices* settingsServices = nullptr;
    std::function<void()> showSettingsScene;
    // The panel's accessibility and screen-recording grant actions (the
    // process's one pair of "already asked" flags); null: they do nothing.
    PanelPermissionRequests* permissionRequests = nullptr;
    BundleInfo bundle;
    AppPaths paths;
    int harnessPort = 19474;

    // What the process-wide pipeline log is made from.
    PipelineLogStore::Environment pipelineLogEnvironment() const
    {
        PipelineLogStore::Environment environment;
        environment.clock = clock;
        environment.settings = settings;
        environment.workspace = desktop.workspace;
        environment.logDirectoryPath = PipelineLogStore::logDirectoryPath(paths.applicationSupportFolder);
        return environment;
    }

    // What the process-wide action executor's driver is made from.
    RazovaActionDriver::Environment actionDriverEnvironment() const
    {
        RazovaActionDriver::Environment environment;
        environment.driver = DriverEnvironment{desktop, clock};
        environment.settings = settings;
        environment.notificationCenter = notificationCenter;
        environment.lastExternalApplication = [] { return LastExternalApplication::current(); };
        environment.skills = skillRegistry;
        return environment;
    }

    // JEV's provider and its stored key, read afresh from the settings and
    // `keychain` at every call (both must outlive the reader).
    JevClient::ConnectionProvider jevConnectionProvider(const KeychainStore& keychain) const
    {
        const SettingsStore* store = settings;
        const KeychainStore* keys = &keychain;
        return [store, keys] { return JevConnection::fromUserDefaults(*store, *keys); };
    }

    // What the process-wide JEV client is made from: the endpoints of the
    // bundle's information.
    JevClient::Environment jevClientEnvironment(const KeychainStore& keychain) const
    {
        JevClient::Environment environment;
        environment.clock = clock;
        environment.connectionProvider = jevConnectionProvider(keychain);
        environment.endpoints = JevEndpoints::fromBundle(bundle);
        return environment;
    }

    // What the process-wide JEV assist is made from.
    JevVoiceAssist::Environment jevVoiceAssistEnvironment(JevClient& client, const KeychainStore& keychain) const
    {
        JevVoiceAssist::Environment environment;
        environment.clock = clock;
        environment.recorder = eventRecorder;
        environment.client = &client;
        environment.connectionProvider = jevConnectionProvider(keychain);
        return environment;
    }
};

}  // namespace diruzu
