#include "RazovaDriverCore/RecordingSession.h"

#include "RazovaDriverCore/AppStateEngine.h"
#include "RazovaDriverCore/ClickMarkerRenderer.h"
#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/RecordingRenderer.h"
#include "RazovaDriverCore/WindowEnumerator.h"

#include <QDir>

namespace diruzu {

std::optional<QString> RecordingError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingOutputDir: return QStringLiteral("output_dir is required when enabling recording.");
    case Kind::folderNotCreated: return QStringLiteral("The folder “%1” couldn’t be created.").arg(m_path);
    }
    return std::nullopt;
}

QString RecordingError::selfDescription() const
{
    return m_kind == Kind::missingOutputDir ? QStringLiteral("RecordingError.missingOutputDir")
                                            : QStringLiteral("RecordingError.folderNotCreated");
}

RecordingSession::RecordingSession(const DriverEnvironment& environment)
    : m_environment(environment), m_capture(environment)
{
}

RecordingSession::~RecordingSession() = default;

void RecordingSession::bindEngine(AppStateEngine* engine)
{
    m_engine = engine;
}

RecordingSession::State RecordingSession::currentState() const
{
    return {m_enabled, m_outputDirectory, m_nextTurn, m_videoRecorder != nullptr};
}

bool RecordingSession::isEnabled() const
{
    return m_enabled;
}

std::optional<QString> RecordingSession::lastAutoRenderURL() const
{
    return m_lastAutoRenderURL;
}

void RecordingSession::log(DriverLogLevel level, const QString& message) const
{
    m_environment.log(level, logCategory, message);
}

double RecordingSession::mainDisplayScale() const
{
    Displays& displays = m_environment.displays();
    return displays.displayScaleFactor(displays.mainDisplayId()).value_or(1.0);
}

Task<void> RecordingSession::setEnabled(bool enabled, std::optional<QString> outputDirectory, bool videoExperimental)
{
    // One switch at a time, in the order they were asked for: a switch that
    // came while another ends a session (the re-render takes a while) waits
    // for it, instead of ending that session again or being undone by it.
    const std::shared_ptr<SharedCompletion> previous = std::exchange(m_lastSwitch, SharedCompletion::make());
    struct FinishOnExit {
        std::shared_ptr<SharedCompletion> completion;
        ~FinishOnExit() { completion->finish(); }
    } finishOnExit{m_lastSwitch};
    if (previous) {
        SharedCompletion::Awaiter previousDone = previous->wait();
        co_await previousDone;
    }
    co_await finishSession();
    if (!enabled || !outputDirectory) {
        // A switch-on that fails leaves recording off: a turn recorded
        // later must not land in the finished session's folder with times
        // counted from no start.
        m_enabled = false;
        m_outputDirectory.reset();
        if (enabled) {
            throw RecordingError::missingOutputDir();
        }
        co_return;
    }
    const QString folder = *outputDirectory;
    if (!QDir().mkpath(folder)) {
        m_enabled = false;
        m_outputDirectory.reset();
        throw RecordingError::folderNotCreated(folder);
    }
    m_enabled = true;
    m_outputDirectory = folder;
    m_nextTurn = 1;
    m_sessionStartMonotonicNs = m_environment.clock->uptimeNanoseconds();
    m_sessionStartWallClock = m_environment.clock->wallNow();
    m_sessionVideoExperimental = videoExperimental;
    if (videoExperimental) {
        auto recorder =
            std::make_unique<VideoRecorder>(m_environment, QDir(folder).filePath(RecordingFolder::videoFileName));
        try {
            co_await recorder->start();
            m_videoRecorder = std::move(recorder);
        } catch (const std::exception& error) {
            log(DriverLogLevel::error,
                QStringLiteral("video capture start failed; continuing with trajectory-only recording: %1")
                    .arg(localizedDescription(error)));
        }
        auto sampler = std::make_unique<CursorSampler>(
            m_environment, QDir(folder).filePath(RecordingFolder::cursorFileName), m_sessionStartMonotonicNs);
        try {
            sampler->start();
            m_cursorSampler = std::move(sampler);
        } catch (const std::exception& error) {
            log(DriverLogLevel::error,
                QStringLiteral("cursor sampler start failed; continuing without cursor telemetry: %1")
                    .arg(localizedDescription(error)));
        }
    }
    writeInitialSessionJson(folder);
}

Task<void> RecordingSession::finishSession()
{
    // The session is taken whole before the first wait, so nothing that runs
    // meanwhile finds it still to be ended. Only the start reading stays
    // until the end, for the turns recorded into the folder meanwhile.
    const std::optional<QString> folder = m_outputDirectory;
    const std::optional<QDateTime> startWallClock = std::exchange(m_sessionStartWallClock, std::nullopt);
    const std::uint64_t startMonotonicNs = m_sessionStartMonotonicNs;
    const bool videoRequested = std::exchange(m_sessionVideoExperimental, false);
    const std::unique_ptr<VideoRecorder> recorder = std::move(m_videoRecorder);
    const std::unique_ptr<CursorSampler> sampler = std::move(m_cursorSampler);
    struct ClearStartOnExit {
        std::uint64_t& start;
        ~ClearStartOnExit() { start = 0; }
    } clearStartOnExit{m_sessionStartMonotonicNs};

    VideoRecorder::FinalMetadata video;
    if (recorder) {
        video = co_await recorder->stop();
    }
    std::int64_t sampleCount = 0;
    if (sampler) {
        sampleCount = co_await sampler->stop();
    }
    if (folder && startWallClock) {
        SessionRecord record;
        record.displayScaleFactor = mainDisplayScale();
        record.startedAtWallClock = *startWallClock;
        record.startedAtMonotonicNs = startMonotonicNs;
        record.endedAtMonotonicNs = m_environment.clock->uptimeNanoseconds();
        record.videoRequested = videoRequested;
        record.videoWidth = video.width;
        record.videoHeight = video.height;
        record.videoFrameCount = video.frameCount;
        record.cursorSampleCount = sampleCount;
        writeSessionJson(record.toJson(), *folder);
    }
    if (folder && videoRequested) {
        const QString rendered = QDir(*folder).filePath(RecordingFolder::renderedVideoFileName);
        log(DriverLogLevel::info, QStringLiteral("auto-rendering %1 -> recording_rendered.mp4").arg(*folder));
        RecordingRenderer::Options options;
        options.noZoom = false;
        options.defaultScale = 2.0;
        options.progressIntervalMs = 1000.0;
        options.enableSpeedZones = true;
        try {
            co_await RecordingRenderer::render(m_environment, *folder, rendered, options);
            m_lastAutoRenderURL = rendered;
            log(DriverLogLevel::info, QStringLiteral("auto-render complete: %1").arg(rendered));
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& error) {
            m_lastAutoRenderURL.reset();
            log(DriverLogLevel::error, QStringLiteral("auto-render failed: %1").arg(localizedDescription(error)));
        }
    } else {
        m_lastAutoRenderURL.reset();
    }
}

void RecordingSession::writeInitialSessionJson(const QString& folder)
{
    SessionRecord record;
    record.displayScaleFactor = mainDisplayScale();
    record.startedAtWallClock = m_sessionStartWallClock.value_or(m_environment.clock->wallNow());
    record.startedAtMonotonicNs = m_sessionStartMonotonicNs;
    record.videoRequested = m_sessionVideoExperimental;
    writeSessionJson(record.toJson(), folder);
}

void RecordingSession::writeSessionJson(const json::Json& record, const QString& folder)
{
    if (const auto problem = RecordingFolder::writeAtomically(QDir(folder).filePath(RecordingFolder::sessionFileName),
                                                              RecordingFolder::prettyJson(record))) {
        log(DriverLogLevel::error, QStringLiteral("write session.json failed: %1").arg(*problem));
    }
}

Task<void> RecordingSession::recordTurn(QString tool, QVariantMap arguments, std::optional<ProcessId> pid,
                                        std::optional<Point> clickPoint, QString resultSummary,
                                        std::uint64_t startedAtMonotonicNs)
{
    if (!m_enabled || !m_outputDirectory) {
        co_return;
    }
    // Taken before any wait, so turns recorded at the same time get
    // distinct numbers.
    const std::int64_t turn = m_nextTurn++;
    const QString turnFolder = QDir(*m_outputDirectory).filePath(RecordingFolder::turnFolderName(turn));
    if (!QDir().mkpath(turnFolder)) {
        log(DriverLogLevel::error,
            QStringLiteral("failed to create turn dir %1: %2")
                .arg(turnFolder, QStringLiteral("The folder could not be created.")));
        co_return;
    }
    writeActionJson(turnFolder, tool, arguments, pid, clickPoint, resultSummary, startedAtMonotonicNs);
    if (!pid) {
        co_return;
    }
    co_await writeAppState(turnFolder, *pid);

    std::optional<Screenshot> screenshot;
    try {
        screenshot = co_await m_capture.captureFrontmostWindow(*pid);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        log(DriverLogLevel::error,
            QStringLiteral("captureFrontmostWindow(%1) failed: %2").arg(*pid).arg(localizedDescription(error)));
        co_return;
    }
    if (!screenshot) {
        co_return;
    }
    if (const auto problem = RecordingFolder::writeAtomically(
            QDir(turnFolder).filePath(RecordingFolder::screenshotFileName), screenshot->imageData)) {
        log(DriverLogLevel::error, QStringLiteral("write screenshot.png failed: %1").arg(*problem));
    }
    if (clickPoint) {
        ClickMarkerRenderer::writeClickMarker(m_environment, screenshot->imageData,
                                              QDir(turnFolder).filePath(RecordingFolder::clickFileName),
                                              screenshot->scaleFactor, clickPoint->x, clickPoint->y, *pid);
    }
}

void RecordingSession::writeActionJson(const QString& turnFolder, const QString& tool, const QVariantMap& arguments,
                                       std::optional<ProcessId> pid, std::optional<Point> clickPoint,
                                       const QString& resultSummary, std::uint64_t startedAtMonotonicNs)
{
    const std::uint64_t now = m_environment.clock->uptimeNanoseconds();
    const std::uint64_t start = m_sessionStartMonotonicNs;
    std::int64_t endMs = 0;
    std::int64_t startMs = 0;
    if (start != 0) {
        endMs = RecordingFolder::millisecondsBetween(start, now);
        startMs =
            startedAtMonotonicNs >= start ? RecordingFolder::millisecondsBetween(start, startedAtMonotonicNs) : endMs;
    }
    json::Json action = json::Json::object();
    action["tool"] = json::toStd(tool);
    action["arguments"] = jsonSafe(arguments);
    action["result_summary"] = json::toStd(resultSummary);
    action["timestamp"] = json::toStd(RecordingFolder::wallClockWholeSeconds(m_environment.clock->wallNow()));
    action["t_ms_from_session_start"] = endMs;
    action["t_start_ms_from_session_start"] = startMs;
    if (pid) {
        action["pid"] = *pid;
        if (const auto window = WindowEnumerator(m_environment).frontmostWindow(*pid)) {
            action["window_bounds"] = {{"x", window->bounds.x},
                                       {"y", window->bounds.y},
                                       {"width", window->bounds.width},
                                       {"height", window->bounds.height}};
        }
    }
    if (clickPoint) {
        action["click_point"] = {{"x", clickPoint->x}, {"y", clickPoint->y}};
    }
    if (const auto problem = RecordingFolder::writeAtomically(
            QDir(turnFolder).filePath(RecordingFolder::actionFileName), RecordingFolder::prettyJson(action))) {
        log(DriverLogLevel::error, QStringLiteral("write action.json failed: %1").arg(*problem));
    }
}

Task<void> RecordingSession::writeAppState(const QString& turnFolder, ProcessId pid)
{
    if (!m_engine) {
        log(DriverLogLevel::debug, QStringLiteral("no AppStateEngine bound; skipping app_state.json"));
        co_return;
    }
    const auto window = WindowEnumerator(m_environment).frontmostWindow(pid);
    if (!window) {
        log(DriverLogLevel::debug, QStringLiteral("no window for pid %1; skipping app_state.json").arg(pid));
        co_return;
    }
    const auto windowId = static_cast<std::uint32_t>(window->id);
    std::optional<AppStateSnapshot> snapshot;
    try {
        snapshot = co_await m_engine->snapshot(pid, windowId);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        log(DriverLogLevel::error,
            QStringLiteral("AppStateEngine.snapshot(%1, %2) failed: %3")
                .arg(pid)
                .arg(windowId)
                .arg(localizedDescription(error)));
        co_return;
    }
    // The snapshot's keys sorted at every level, as every record of the
    // folder is.
    const json::Json sorted = json::Json::parse(snapshot->toJson().dump());
    if (const auto problem = RecordingFolder::writeAtomically(
            QDir(turnFolder).filePath(RecordingFolder::appStateFileName), RecordingFolder::prettyJson(sorted))) {
        log(DriverLogLevel::error, QStringLiteral("write app_state.json failed: %1").arg(*problem));
    }
}

json::Json RecordingSession::jsonSafe(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        json::Json object = json::Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            object[json::toStd(it.key())] = jsonSafe(it.value());
        }
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        json::Json array = json::Json::array();
        for (const QVariant& element : value.toList()) {
            array.push_back(jsonSafe(element));
        }
        return array;
    }
    case QMetaType::QString: return json::toStd(value.toString());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Nullptr:
    case QMetaType::UnknownType: return nullptr;
    default: break;
    }
    // Anything else is written as its text.
    if (value.canConvert<QString>()) {
        return json::toStd(value.toString());
    }
    return json::toStd(QString::fromLatin1(value.typeName()));
}

}  // namespace diruzu
