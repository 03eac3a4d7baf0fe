#pragma once

// The driver's recorder of agent sessions. A caller switches recording on
// with a folder, reports every tool call it performed as one turn, and
// switches recording off. Each turn gets a folder with the action record,
// the app-state snapshot, the window screenshot and a click marker; with
// video requested the main display is recorded and the pointer sampled; the
// session record is written at the start and at the end, and a session with
// video is re-rendered with zoom when it ends (the caller that switches off
// waits for that). Typed text in a turn's arguments goes into its action
// record only, never into a log line.
//
// Operations run on the event loop's thread, one at a time between their
// waits (video start and stop, sampler stop, app-state snapshot, window
// capture, re-render): another call may run while one waits, so turn
// numbers are taken before any wait. Switching on and off is the exception:
// each switch waits until the ones asked for before it have finished.
//
// Times are readings of the environment's monotonic clock; click points are
// global points with the origin at the primary display's top-left corner.

#include "RazovaDriverCore/CursorSampler.h"
#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/DriverWaits.h"
#include "RazovaDriverCore/VideoRecorder.h"
#include "RazovaDriverCore/WindowCapture.h"

#include "core/Error.h"
#include "core/Geometry.h"
#include "core/Json.h"
#include "core/Task.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

namespace diruzu {

class AppStateEngine;

class RecordingError : public Error {
public:
    enum class Kind { missingOutputDir, folderNotCreated };
    static RecordingError missingOutputDir() { return RecordingError(Kind::missingOutputDir, {}); }
    static RecordingError folderNotCreated(QString path) { return RecordingError(Kind::folderNotCreated, path); }
    Kind kind() const { return m_kind; }
    // "output_dir is required when enabling recording."
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    RecordingError(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}
    Kind m_kind;
    QString m_path;
};

class RecordingSession {
public:
    struct State {
        bool enabled = false;
        std::optional<QString> outputDirectory;
        std::int64_t nextTurn = 1;
        // A video recorder is running (not merely requested).
        bool videoExperimental = false;
        friend bool operator==(const State&, const State&) = default;
    };

    static inline const QString logCategory = QStringLiteral("RecordingSession");

    explicit RecordingSession(const DriverEnvironment& environment);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Non-owning; replaces an earlier engine. It must outlive the session's
    // use of it.
    void bindEngine(AppStateEngine* engine);
    State currentState() const;
    bool isEnabled() const;
    // The file of the last successful automatic re-render; set or cleared
    // whenever a session ends.
    std::optional<QString> lastAutoRenderURL() const;

    // Waits for the switches asked for earlier, then always ends the running
    // session first (video, sampler, final session record, re-render), once
    // however many switches come meanwhile. Switching on without a folder throws
    // `missingOutputDir`, and a folder that cannot be made
    // `folderNotCreated`; either leaves recording off.
    Task<void> setEnabled(bool enabled, std::optional<QString> outputDirectory, bool videoExperimental);
    // Records one tool call while recording is on; never throws (failures
    // are logged). `startedAtMonotonicNs` is the caller's clock reading when
    // the call began.
    Task<void> recordTurn(QString tool, QVariantMap arguments, std::optional<ProcessId> pid,
                          std::optional<Point> clickPoint, QString resultSummary, std::uint64_t startedAtMonotonicNs);

    // Maps, lists, text, integers, doubles, booleans and null kept (maps
    // and lists member by member); anything else becomes its text.
    static json::Json jsonSafe(const QVariant& value);

private:
    Task<void> finishSession();
    void writeActionJson(const QString& turnFolder, const QString& tool, const QVariantMap& arguments,
                         std::optional<ProcessId> pid, std::optional<Point> clickPoint, const QString& resultSummary,
                         std::uint64_t startedAtMonotonicNs);
    Task<void> writeAppState(const QString& turnFolder, ProcessId pid);
    void writeInitialSessionJson(const QString& folder);
    void writeSessionJson(const json::Json& record, const QString& folder);
    // The main display's backing scale, the scale the video is recorded
    // at; 1.0 without a main display.
    double mainDisplayScale() const;
    void log(DriverLogLevel level, const QString& message) const;

    DriverEnvironment m_environment;
    bool m_enabled = false;
    std::optional<QString> m_outputDirectory;
    std::int64_t m_nextTurn = 1;
    WindowCapture m_capture;
    std::unique_ptr<VideoRecorder> m_videoRecorder;
    std::unique_ptr<CursorSampler> m_cursorSampler;
    std::optional<QString> m_lastAutoRenderURL;
    std::uint64_t m_sessionStartMonotonicNs = 0;
    std::optional<QDateTime> m_sessionStartWallClock;
    bool m_sessionVideoExperimental = false;
    AppStateEngine* m_engine = nullptr;
    // The end of the latest switch asked for; the next one waits for it.
    std::shared_ptr<SharedCompletion> m_lastSwitch;
};

}  // namespace diruzu
