#include "voice/BackgroundMediaPlaybackPauser.h"

#include "core/Console.h"
#include "platform/EventPoster.h"
#include "platform/Workspace.h"

#include <algorithm>

namespace diruzu {

namespace {

void logLine(const QString& text)
{
    console::writeLine(QStringLiteral("[BackgroundMedia] ") + text);
}

QString rmsText(double rms)
{
    return QString::number(rms, 'f', 4);
}

}  // namespace

BackgroundMediaPlaybackPauser::BackgroundMediaPlaybackPauser(Environment environment, QObject* parent)
    : QObject(parent), m_environment(environment)
{
}

BackgroundMediaPlaybackPauser::~BackgroundMediaPlaybackPauser() = default;

void BackgroundMediaPlaybackPauser::setIsOwnAudioPlaying(std::function<bool()> isOwnAudioPlaying)
{
    m_isOwnAudioPlaying = std::move(isOwnAudioPlaying);
}

void BackgroundMediaPlaybackPauser::beginPausing()
{
    if (m_isHoldingBackgroundMediaPaused || m_pauseTask) {
        return;
    }
    const std::uint64_t serial = m_nextAttemptSerial++;
    m_pauseTask = PauseAttempt{serial, {}};
    TaskRef task = m_tasks.spawn(&BackgroundMediaPlaybackPauser::runPauseAttempt,
                                 QPointer<BackgroundMediaPlaybackPauser>(this), serial);
    // An attempt that found nothing to do has already ended and let go.
    if (m_pauseTask && m_pauseTask->serial == serial) {
        m_pauseTask->task = task;
    }
}

Task<void> BackgroundMediaPlaybackPauser::runPauseAttempt(QPointer<BackgroundMediaPlaybackPauser> self,
                                                          std::uint64_t serial)
{
    if (self) {
        try {
            co_await pauseBackgroundMedia(self);
        } catch (...) {
            // An attempt ends quietly; the pauser's state stays as it left it.
        }
    }
    if (self && self->m_pauseTask && self->m_pauseTask->serial == serial) {
        self->m_pauseTask.reset();
    }
}

Task<void> BackgroundMediaPlaybackPauser::pauseBackgroundMedia(QPointer<BackgroundMediaPlaybackPauser> self)
{
    if (!self) {
        co_return;
    }
    Clock* clock = self->m_environment.clock;
    const std::set<ProcessId> players = self->processesWithRunningAudioOutput();
    if (players.empty()) {
        co_return;
    }
    const auto level = co_await SystemAudioLoudnessSampler::measure(self->samplerEnvironment(), kMeasuringWindow);
    if (!self || !level || isTaskCancelled()) {
        co_return;
    }
    if (*level < kAudibleRMS) {
        logLine(QStringLiteral("%1 hold an output stream but the mix is silent (rms %2) — nothing to pause")
                    .arg(self->names(players), rmsText(*level)));
        co_return;
    }
    logLine(QStringLiteral("audible playback from %1 (rms %2) — sending Play/Pause")
                .arg(self->names(players), rmsText(*level)));
    self->pressPlayPause();
    self->m_isHoldingBackgroundMediaPaused = true;

    // Not ended early by a cancellation: the attempt looks at the flag
    // itself once the wait is over.
    co_await clock->pauseFor(kSettlingTime);
    if (!self || isTaskCancelled() || !self->m_isHoldingBackgroundMediaPaused) {
        co_return;
    }
    std::set<ProcessId> started;
    for (ProcessId process : self->processesWithRunningAudioOutput()) {
        if (!players.contains(process)) {
            started.insert(process);
        }
    }
    if (!started.empty()) {
        logLine(QStringLiteral("Play/Pause started %1 instead of pausing — undoing").arg(self->names(started)));
        self->pressPlayPause();
        self->m_isHoldingBackgroundMediaPaused = false;
        co_return;
    }
    const auto after = co_await SystemAudioLoudnessSampler::measure(self->samplerEnvironment(), kMeasuringWindow);
    if (!self || !after || isTaskCancelled() || !self->m_isHoldingBackgroundMediaPaused) {
        co_return;
    }
    if (*after < kAudibleRMS) {
        logLine(QStringLiteral("background audio paused (rms %1)").arg(rmsText(*after)));
    } else {
        // The flag stays set either way, so that the end of the turn sends
        // the matching second press.
        logLine(QStringLiteral("still audible after Play/Pause (rms %1) — will send the matching resume anyway")
                    .arg(rmsText(*after)));
    }
}

void BackgroundMediaPlaybackPauser::endPausing()
{
    if (m_pauseTask) {
        m_pauseTask->task.cancel();
        m_pauseTask.reset();
    }
    if (!m_isHoldingBackgroundMediaPaused) {
        return;
    }
    m_isHoldingBackgroundMediaPaused = false;
    if (m_isOwnAudioPlaying && m_isOwnAudioPlaying()) {
        pressPlayPause();
        logLine(QStringLiteral("background audio resumed"));
        return;
    }
    // Not kept: nothing cancels a resume decision.
    m_tasks.spawn(&BackgroundMediaPlaybackPauser::resumeBackgroundMedia, QPointer<BackgroundMediaPlaybackPauser>(this));
}

Task<void> BackgroundMediaPlaybackPauser::resumeBackgroundMedia(QPointer<BackgroundMediaPlaybackPauser> self)
{
    if (!self) {
        co_return;
    }
    if (self->processesWithRunningAudioOutput().empty()) {
        self->pressPlayPause();
        logLine(QStringLiteral("background audio resumed"));
        co_return;
    }
    const auto level = co_await SystemAudioLoudnessSampler::measure(self->samplerEnvironment(), kMeasuringWindow);
    if (!self) {
        co_return;
    }
    if (!level || *level < kAudibleRMS) {
        self->pressPlayPause();
        logLine(QStringLiteral("background audio resumed"));
        co_return;
    }
    logLine(QStringLiteral("media is already audible again (rms %1) — leaving it playing").arg(rmsText(*level)));
}

std::vector<AudioObjectId> BackgroundMediaPlaybackPauser::audioObjectArrayProperty() const
{
    auto objects = m_environment.outputProcesses->processObjectList();
    return objects ? std::move(*objects) : std::vector<AudioObjectId>{};
}

std::set<ProcessId> BackgroundMediaPlaybackPauser::processesWithRunningAudioOutput() const
{
    std::set<ProcessId> processes;
    const ProcessId own = ownProcess();
    AudioOutputProcesses& audio = *m_environment.outputProcesses;
    for (AudioObjectId object : audioObjectArrayProperty()) {
        const auto pid = audio.processIdentifier(object);
        if (!pid || *pid == own) {
            continue;
        }
        const auto running = audio.isRunningOutput(object);
        if (running && *running) {
            processes.insert(*pid);
        }
    }
    return processes;
}

QStringList BackgroundMediaPlaybackPauser::describeProcesses(const std::set<ProcessId>& processes) const
{
    QStringList descriptions;
    for (ProcessId pid : processes) {
        const auto application = m_environment.workspace->runningApplication(pid);
        if (application && application->localizedName) {
            descriptions.append(*application->localizedName);
        } else {
            descriptions.append(QStringLiteral("pid %1").arg(pid));
        }
    }
    return descriptions;
}

QString BackgroundMediaPlaybackPauser::names(const std::set<ProcessId>& processes) const
{
    QStringList descriptions = describeProcesses(processes);
    std::sort(descriptions.begin(), descriptions.end());
    return descriptions.join(QStringLiteral(", "));
}

void BackgroundMediaPlaybackPauser::postMediaPlayPauseKey(std::uint8_t state)
{
    EventPoster& poster = *m_environment.eventPoster;
    const auto flags = static_cast<EventFlags>(state) * 256;
    const double uptimeSeconds = static_cast<double>(m_environment.clock->now().count()) / 1e9;
    const std::int64_t data1 = kPlayKey * 65536 + std::int64_t(state) * 256;
    const auto event = poster.createSystemDefinedEvent(Point{0, 0}, flags, uptimeSeconds, 0,
                                                       kAuxiliaryControlButtonsSubtype, data1, -1);
    if (!event) {
        logLine(QStringLiteral("could not build the Play/Pause media key event"));
        return;
    }
    poster.postToHIDEventTap(*event);
}

void BackgroundMediaPlaybackPauser::pressPlayPause()
{
    postMediaPlayPauseKey(kKeyDownState);
    postMediaPlayPauseKey(kKeyUpState);
}

ProcessId BackgroundMediaPlaybackPauser::ownProcess() const
{
    return m_environment.workspace->currentApplication().pid;
}

SystemAudioLoudnessSampler::Environment BackgroundMediaPlaybackPauser::samplerEnvironment() const
{
    return SystemAudioLoudnessSampler::Environment{m_environment.clock, m_environment.screenCapturer,
                                                   m_environment.mixCapture, ownProcess()};
}

}  // namespace diruzu
