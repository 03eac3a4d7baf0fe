// The diruzu executable: chooses the platform's implementations, hands them
// to the application delegate, and runs the event loop until SIGINT or
// SIGTERM asks it to end through the delegate's shutdown sequence.
//
// Process-wide objects (the design's shared instances), who makes them and
// when, and the order in which they go at the end of `main`:
// - `PipelineLogStore::shared()`: configured here, made at the first event
//   (the launch event) by the `PipelineLogRecorder` every subsystem records
//   through. Released last, so that the queued appends finish.
// - `ActionExecutor::shared()`: configured by the delegate's constructor,
//   made at the coordinator's start. Released by the delegate's destructor,
//   just before the delegate's own objects (harness server, panels,
//   coordinator) go.
// - `JevClient::shared()` and `JevVoiceAssist::shared()`: configured by the
//   delegate's constructor, which makes the client (the assist holds it)
//   with the endpoints of the bundle's information; the assist is made at
//   its first use. Both read the provider and its key through the
//   delegate's key store, so the delegate's destructor releases them.
// - `DiruzuUpdater::shared()`: made at launch (its last step). Released
//   after the delegate.
// - `MarkdownAppSkillRegistry::shared()`: made at the first skill lookup (the
//   action driver's, the coordinator's or the engine's, all handed it by the
//   delegate). Released after the updater.
// - `NativeElementDetector::shared()`: installed here before the delegate,
//   over the text recogniser and model runner made here. Released after the
//   delegate, before those two.
// - The element resolver: no longer a shared instance. The delegate's
//   perception services make the one resolver with the coordinator (its
//   first read); it goes with them in the delegate's destructor, after the
//   runner that calls it and before the target cache and capture it reads.
// - `LastExternalApplication`: a value the coordinator sets; it holds nothing
//   that needs releasing.
// - `RazovaActionDriver::isWheelDirectionReversed`: a flag, false at start.
// Tests reset each of them (`releaseShared`, `resetForTesting`, or setting
// the flag back) so that no test sees what an earlier one left behind.

#include "app/ApplicationServices.h"
#include "app/CompanionAppDelegate.h"
#include "eventlog/KeychainStore.h"
#include "app/PipelineLogRecorder.h"
#include "eventlog/PipelineLogStore.h"
#include "app/UnixSignalWatcher.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "platform/linux/AutostartLoginItem.h"
#include "platform/linux/audio/QtAudioPlayerNode.h"
#include "platform/linux/audio/QtMicrophoneEngine.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/ProcRunningProcesses.h"
#include "platform/linux/XdgAppPaths.h"
#include "platform/linux/vision/OpenCvDetectionModelRunner.h"
#include "platform/linux/vision/TesseractTextRecognizer.h"
#include "perception/NativeElementDetector.h"
#include "platform/FileViewer.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualAudioDevices.h"
#include "platform/virtual/VirtualMac.h"
#include "settings/DiruzuSettingsServices.h"
#include "settings/DiruzuUpdater.h"
#include "settings/WindowPositionManager.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "ui/AppearancePalette.h"
#include "ui/OverlayWindowManager.h"
#include "ui/PermissionRequests.h"
#include "ui/TextCommandPanelController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace diruzu;

namespace {

constexpr int kLeastSharedPoolThreads = 4;

}  // namespace

int main(int argc, char** argv)
{
    // Without a display the windows are drawn offscreen; the desktop the
    // application operates is the in-process virtual one either way.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Diruzu"));
    // The shared pool has one thread per core the process may use: on one
    // core, a detection pass held it for seconds and every screenshot's
    // encoding queued behind the whole pass, so a step's capture outlasted
    // the wait for its outcome. A few threads share the core instead.
    QThreadPool* const pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), kLeastSharedPoolThreads));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Diruzu, the desktop voice companion"));
    parser.addHelpOption();
    const QCommandLineOption desktopOption(
        QStringLiteral("desktop"), QStringLiteral("The virtual desktop scenario to run on."), QStringLiteral("FILE"));
    parser.addOption(desktopOption);
    // Lets end-to-end tests run beside a running Diruzu (or each other);
    // users keep the documented port.
    const QCommandLineOption harnessPortOption(QStringLiteral("harness-port"),
                                               QStringLiteral("The local harness port (tests only; default 19474)."),
                                               QStringLiteral("PORT"));
    parser.addOption(harnessPortOption);
    parser.process(application);

    int harnessPort = 19474;
    if (parser.isSet(harnessPortOption)) {
        bool isNumber = false;
        harnessPort = parser.value(harnessPortOption).toInt(&isNumber);
        if (!isNumber || harnessPort < 1 || harnessPort > 65535) {
            std::fprintf(stderr, "diruzu: --harness-port takes a port from 1 to 65535, not \"%s\"\n",
                         qPrintable(parser.value(harnessPortOption)));
            return 1;
        }
    }

    const QString executablePath = QCoreApplication::applicationFilePath();
    const BundleInfo::Loaded loaded = BundleInfo::load(BundleInfo::resourcesFolderForExecutable(executablePath));
    if (loaded.problem) {
        console::writeLine(QStringLiteral("⚠️ Diruzu: ") + *loaded.problem);
    }
    const QString bundleIdentifier = KeychainStore::serviceFor(loaded.info);

    SystemClock clock;
    // The desktop comes first: a scenario that does not load stops the
    // program before anything of the application starts.
    auto scenario = platform::virtualdesktop::loadDesktopScenario(parser.value(desktopOption), clock);
    if (!scenario.desktop) {
        std::fprintf(stderr, "diruzu: %s\n", qPrintable(scenario.error));
        return 1;
    }
    platform::virtualdesktop::VirtualMac& desktop = *scenario.desktop;
    // What the application did is kept for tests that read it; this desktop
    // lives as long as the application, and the records would only grow.
    desktop.control().setKeepsActivityRecords(false);
    const AppPaths paths = XdgAppPaths::current();
    FileSettingsStore settings(FileSettingsStore::defaultFolder(paths), bundleIdentifier);
    LibsecretSecretStore secrets;
    ProcRunningProcesses processes;
    AutostartLoginItem loginItem(AutostartLoginItem::defaultFolder(paths), bundleIdentifier, executablePath,
                                 QStringLiteral("Diruzu"));

    NotificationCenter notificationCenter;
    PipelineLogRecorder eventRecorder;

    ApplicationServices services;
    services.clock = &clock;
    services.harnessPort = harnessPort;
    services.settings = &settings;
    services.secrets = &secrets;
    services.processes = &processes;
    services.loginItem = &loginItem;
    services.desktop = desktop.services();
    // The widgets are drawn in the desktop's appearance and follow its switches.
    const AppearanceFollower appearanceFollower(services.desktop.appearance);
    // Sound: the machine's own microphone and speakers, and the desktop's
    // processes that play, its mix and (through its event poster) the media
    // key.
    services.audio = desktop.audioServices();
    services.audio.makeEngine = [] { return std::make_shared<QtMicrophoneEngine>(); };
    if (scenario.user.microphoneRecording) {
        // The scripted user speaks a recording instead.
        services.audio.makeEngine = [recording = *scenario.user.microphoneRecording, &clock] {
            return std::make_shared<platform::virtualdesktop::VirtualMicrophone>(recording, &clock);
        };
    }
    services.audio.makePlayerNode = [] { return std::make_unique<QtAudioPlayerNode>(); };
    services.notificationCenter = &notificationCenter;
    services.eventRecorder = &eventRecorder;
    services.skillRegistry = [] { return &MarkdownAppSkillRegistry::shared(); };
    // The overlay windows with the cursor companion, on the desktop's displays.
    services.makeOverlayWindowManager = [&clock, desktopServices = services.desktop] {
        return std::make_unique<CompanionOverlayWindowManager>(
            CursorCompanionEnvironment{&clock, desktopServices.displays, {}}, desktopServices.ownWindows);
    };
    // The Control+K panel, beside the pointer on the desktop's displays.
    services.makeTextCommandPanelManager = [&clock, desktopServices = services.desktop](CompanionManager& companion) {
        return std::make_unique<TextCommandPanelController>(
            companion,
            TextCommandPanelEnvironment{&clock, desktopServices.displays, desktopServices.ownWindows,
                                        desktopServices.pasteboard});
    };
    services.bundle = loaded.info;
    services.paths = paths;
    PipelineLogStore::configureShared(services.pipelineLogEnvironment());

    // The on-device element detector: text recognition, and the UI-element
    // model when the bundle has one.
    TesseractTextRecognizer textRecognizer;
    OpenCvDetectionModelRunner modelRunner;
    NativeElementDetector::installShared(std::make_unique<NativeElementDetector>(
        NativeElementDetector::Environment{&clock, &textRecognizer, &modelRunner, loaded.info.resourcesFolder()}));
    services.elementDetector = &NativeElementDetector::shared();

    // The settings: the one pair of "already asked" flags of the grant
    // buttons, and the settings and logs windows, which the panel reaches
    // through the settings services and the application menu's Settings
    // item through the scene. They show the delegate's coordinator, so they
    // go before the delegate.
    PanelPermissionRequests permissionRequests(
        {services.desktop.accessibility, services.desktop.permissions, &settings, services.desktop.workspace});
    DiruzuSettingsEnvironment settingsEnvironment;
    settingsEnvironment.settings = &settings;
    settingsEnvironment.updater = &DiruzuUpdater::shared();
    settingsEnvironment.bundle = loaded.info;
    settingsEnvironment.permissionRequests = &permissionRequests;
    services.permissionRequests = &permissionRequests;
    settingsEnvironment.permissions = services.desktop.permissions;
    settingsEnvironment.workspace = services.desktop.workspace;
    // The workspace reveals files too, as a Mac's does.
    settingsEnvironment.fileViewer = dynamic_cast<FileViewer*>(services.desktop.workspace);
    settingsEnvironment.notificationCenter = &notificationCenter;
    settingsEnvironment.relaunchApp = [] { WindowPositionManager::relaunchApp(); };
    // The settings, logs and About windows are the application's own
    // windows on the desktop, centred on its main screen.
    settingsEnvironment.ownWindows = services.desktop.ownWindows;
    settingsEnvironment.displays = services.desktop.displays;
    // Their Copy and key fields use the desktop's pasteboard, as its apps do.
    settingsEnvironment.pasteboard = services.desktop.pasteboard;

    int status = 0;
    {
        std::unique_ptr<DiruzuSettingsServices> settingsServices;
        services.showSettingsScene = [&settingsServices] {
            if (settingsServices) {
                settingsServices->showSettingsScene();
            }
        };
        // The delegate reports a failing step of either sequence itself, so
        // nothing is thrown out of these slots into the event loop.
        CompanionAppDelegate delegate(services);
        settingsEnvironment.keychain = &delegate.keychain();
        settingsServices = std::make_unique<DiruzuSettingsServices>(
            settingsEnvironment, []() -> PipelineLogStore& { return PipelineLogStore::shared(); });
        settingsServices->setHost(&delegate);
        delegate.setSettingsServices(settingsServices.get());
        bool terminated = false;
        const auto terminate = [&] {
            if (!terminated) {
                terminated = true;
                delegate.applicationWillTerminate();
            }
        };
        UnixSignalWatcher signalWatcher({SIGINT, SIGTERM});
        QObject::connect(&signalWatcher, &UnixSignalWatcher::signalReceived, &application, [&](int) {
            terminate();
            QCoreApplication::quit();
        });
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, terminate);
        // The scripted user's times count from the end of the launch.
        // It looks at the screen with the application's own text recognition,
        // and each of its steps waits for the application to settle.
        platform::virtualdesktop::ScriptedUserPlayer scriptedUser(
            desktop.control(), clock, std::move(scenario.user.events),
            {&desktop.model(), &textRecognizer, scenario.user.snapshotFolder, true});
        QTimer::singleShot(0, &delegate, [&delegate, &scriptedUser, &settingsServices] {
            delegate.applicationDidFinishLaunching();
            scriptedUser.start();
            // The settings window is made while nothing else goes on, so the
            // first click on the gear shows it at once.
            settingsServices->prepareSettingsWindowWhenIdle();
        });

        status = QApplication::exec();
        settingsServices.reset();
    }
    // The detector goes before the recogniser and model runner it uses.
    NativeElementDetector::releaseShared();
    DiruzuUpdater::releaseShared();
    MarkdownAppSkillRegistry::releaseShared();
    // Lines are appended as they come; letting the log go finishes the last
    // queued appends before the process ends.
    PipelineLogStore::releaseShared();
    return status;
}
