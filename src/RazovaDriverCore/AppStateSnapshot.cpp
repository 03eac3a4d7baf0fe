#include "RazovaDriverCore/AppStateSnapshot.h"

#include "RazovaDriverCore/DriverJson.h"

namespace diruzu {

namespace {

void putOptionalText(json::OrderedJson& object, const char* key, const std::optional<QString>& value)
{
    if (value) {
        object[key] = json::toStd(*value);
    }
}

template <typename Number>
void putOptionalNumber(json::OrderedJson& object, const char* key, const std::optional<Number>& value)
{
    if (value) {
        object[key] = *value;
    }
}

std::optional<QString> readOptionalText(const json::Json& object, std::string_view key, std::string_view path)
{
    if (const auto text = json::optionalString(object, key, path)) {
        return json::toQString(*text);
    }
    return std::nullopt;
}

}  // namespace

json::OrderedJson AppStateSnapshot::toJson() const
{
    json::OrderedJson object = json::OrderedJson::object();
    object["pid"] = pid;
    putOptionalText(object, "bundle_id", bundleId);
    putOptionalText(object, "name", name);
    object["tree_markdown"] = json::toStd(treeMarkdown);
    object["element_count"] = elementCount;
    object["turn_id"] = turnId;
    putOptionalText(object, "screenshot_png_b64", screenshotPngBase64);
    putOptionalNumber(object, "screenshot_width", screenshotWidth);
    putOptionalNumber(object, "screenshot_height", screenshotHeight);
    putOptionalNumber(object, "screenshot_scale_factor", screenshotScaleFactor);
    putOptionalNumber(object, "screenshot_original_width", screenshotOriginalWidth);
    putOptionalNumber(object, "screenshot_original_height", screenshotOriginalHeight);
    putOptionalText(object, "screenshot_file_path", screenshotFilePath);
    return object;
}

AppStateSnapshot AppStateSnapshot::fromJson(const json::Json& object, std::string_view path)
{
    json::expectObject(object, path);
    AppStateSnapshot snapshot;
    snapshot.pid = requireProcessId(object, "pid", path);
    snapshot.bundleId = readOptionalText(object, "bundle_id", path);
    snapshot.name = readOptionalText(object, "name", path);
    snapshot.treeMarkdown = json::toQString(json::requireString(object, "tree_markdown", path));
    snapshot.elementCount = json::requireInt(object, "element_count", path);
    snapshot.turnId = json::requireInt(object, "turn_id", path);
    snapshot.screenshotPngBase64 = readOptionalText(object, "screenshot_png_b64", path);
    snapshot.screenshotWidth = json::optionalInt(object, "screenshot_width", path);
    snapshot.screenshotHeight = json::optionalInt(object, "screenshot_height", path);
    snapshot.screenshotScaleFactor = json::optionalNumber(object, "screenshot_scale_factor", path);
    snapshot.screenshotOriginalWidth = json::optionalInt(object, "screenshot_original_width", path);
    snapshot.screenshotOriginalHeight = json::optionalInt(object, "screenshot_original_height", path);
    snapshot.screenshotFilePath = readOptionalText(object, "screenshot_file_path", path);
    return snapshot;
}

QString AppStateError::description() const
{
    const QString pidText = QString::number(m_pid);
    const QString windowText = QString::number(m_windowId);
    const QString freshSnapshot =
        QStringLiteral("`get_window_state({pid: %1, window_id: %2})`").arg(pidText, windowText);
    switch (m_kind) {
    case Kind::appNotFound: return QStringLiteral("App with pid %1 is not running or not accessible.").arg(pidText);
    case Kind::noCachedState:
        return QStringLiteral("No cached AX state for pid %1 window_id %2. Call %3 first to snapshot the window "
                              "before any element-indexed action. Element indices from one window do not resolve "
                              "against another.")
            .arg(pidText, windowText, freshSnapshot);
    case Kind::invalidElementIndex:
        return QStringLiteral("Invalid element_index %1 for pid %2 window_id %3 \u2014 out of range in the cached "
                              "snapshot. Re-run %4 and use an index from the fresh tree.")
            .arg(QString::number(m_index), pidText, windowText, freshSnapshot);
    case Kind::notAuthorized: return QStringLiteral("Accessibility permission not granted.");
    }
    return {};
}

QString AppStateError::selfDescription() const
{
    switch (m_kind) {
    case Kind::appNotFound: return QStringLiteral("appNotFound(pid: %1)").arg(m_pid);
    case Kind::noCachedState: return QStringLiteral("noCachedState(pid: %1, windowId: %2)").arg(m_pid).arg(m_windowId);
    case Kind::invalidElementIndex:
        return QStringLiteral("invalidElementIndex(pid: %1, windowId: %2, index: %3)")
            .arg(m_pid)
            .arg(m_windowId)
            .arg(m_index);
    case Kind::notAuthorized: return QStringLiteral("notAuthorized");
    }
    return {};
}

}  // namespace diruzu
