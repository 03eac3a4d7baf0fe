#pragma once

// One window of an app as the driver describes it to an agent: the app's
// identity, its accessibility tree as indexed text (see `AppStateEngine`),
// and optional screenshot fields for callers that attach a window image.
// JSON keys are snake_case, named one by one; absent optional fields are
// left out, never written as null.

#include "core/Error.h"
#include "core/Json.h"
#include "platform/DesktopTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace diruzu {

struct AppStateSnapshot {
    ProcessId pid = 0;
    std::optional<QString> bundleId;
    std::optional<QString> name;
    QString treeMarkdown;
    std::int64_t elementCount = 0;
    std::int64_t turnId = 0;
    std::optional<QString> screenshotPngBase64;
    std::optional<std::int64_t> screenshotWidth;
    std::optional<std::int64_t> screenshotHeight;
    std::optional<double> screenshotScaleFactor;
    std::optional<std::int64_t> screenshotOriginalWidth;
    std::optional<std::int64_t> screenshotOriginalHeight;
    std::optional<QString> screenshotFilePath;

    friend bool operator==(const AppStateSnapshot&, const AppStateSnapshot&) = default;

    json::OrderedJson toJson() const;
    // Requires "pid", "tree_markdown", "element_count" and "turn_id"; the
    // rest may be missing or null. Throws `json::JsonDecodeError`.
    static AppStateSnapshot fromJson(const json::Json& object, std::string_view path = {});
};

// The error of the app-state service; its description speaks to an agent
// and names the tool that takes a fresh snapshot.
class AppStateError : public Error {
public:
    enum class Kind { appNotFound, noCachedState, invalidElementIndex, notAuthorized };

    static AppStateError appNotFound(ProcessId pid) { return AppStateError(Kind::appNotFound, pid, 0, 0); }
    static AppStateError noCachedState(ProcessId pid, WindowId windowId)
    {
        return AppStateError(Kind::noCachedState, pid, windowId, 0);
    }
    static AppStateError invalidElementIndex(ProcessId pid, WindowId windowId, std::int64_t index)
    {
        return AppStateError(Kind::invalidElementIndex, pid, windowId, index);
    }
    static AppStateError notAuthorized() { return AppStateError(Kind::notAuthorized, 0, 0, 0); }

    Kind kind() const { return m_kind; }
    ProcessId pid() const { return m_pid; }
    WindowId windowId() const { return m_windowId; }
    std::int64_t index() const { return m_index; }

    QString description() const;
    std::optional<QString> errorDescription() const override { return description(); }
    QString selfDescription() const override;

private:
    AppStateError(Kind kind, ProcessId pid, WindowId windowId, std::int64_t index)
        : m_kind(kind), m_pid(pid), m_windowId(windowId), m_index(index)
    {
    }
    Kind m_kind;
    ProcessId m_pid;
    WindowId m_windowId;
    std::int64_t m_index;
};

}  // namespace diruzu
