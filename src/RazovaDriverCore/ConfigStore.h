#pragma once

// The driver's configuration file: config.json in a folder of the user's
// application-support folder named after the host bundle. Reads never fail
// (every missing or unreadable key takes its default); writes are atomic,
// pretty-printed with sorted snake_case keys and unescaped slashes. A write
// never replaces a file that cannot be read or does not parse (what was read
// of it is only the defaults): that file is first moved to config.json.bad,
// replacing an older one, with an error logged; when it cannot be moved, the
// write fails and the file stays.
//
// Every read-modify-write of the file (`update`, `reset`, `save`, `load` when
// it fixes a zero image dimension, and the two setters) holds one process-wide
// lock, so a setter running beside an update never loses the update's change.
// The lock is recursive: a setter called inside an update's body returns.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/RazovaDriverConfig.h"

#include "core/Error.h"

#include <mutex>
#include <type_traits>
#include <utility>

namespace diruzu {

// A folder that cannot be made or a file that cannot be written.
class ConfigStoreError : public Error {
public:
    explicit ConfigStoreError(QString description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }

private:
    QString m_description;
};

class ConfigStore {
public:
    explicit ConfigStore(const DriverEnvironment& environment) : m_environment(environment) {}

    // The file's configuration; the defaults when there is no file, and the
    // defaults with an error logged when it cannot be read or decoded. A
    // stored image dimension of 0 becomes 1568 and is written back.
    RazovaDriverConfig load() const;
    // Throws ConfigStoreError; the old file stays whole on failure (an
    // unreadable one goes aside first, see above).
    void save(const RazovaDriverConfig& config) const;
    // Loads, runs `body` on the configuration and saves it; the body's
    // value is returned. An error of the body is passed on and nothing is
    // saved.
    template <typename Body>
    auto update(Body&& body) const -> std::invoke_result_t<Body, RazovaDriverConfig&>
    {
        const std::lock_guard guard(fileLock());
        RazovaDriverConfig config = load();
        if constexpr (std::is_void_v<std::invoke_result_t<Body, RazovaDriverConfig&>>) {
            std::forward<Body>(body)(config);
            save(config);
        } else {
            auto result = std::forward<Body>(body)(config);
            save(config);
            return result;
        }
    }
    void reset() const;

    // The quiet read: as `load`, but nothing is logged or written.
    static RazovaDriverConfig loadConfig(const DriverEnvironment& environment);
    // Read, change one switch, write as `save` does; throws ConfigStoreError.
    static void setTelemetryEnabled(const DriverEnvironment& environment, bool enabled);
    static void setAutoUpdateEnabled(const DriverEnvironment& environment, bool enabled);

    // The application-support folder (else "<home>/Library/Application
    // Support") plus `folderName`.
    static QString configDirectory(const DriverEnvironment& environment);
    static QString configFilePath(const DriverEnvironment& environment);
    // The bundle's "CFBundleName" when it is non-empty text, else
    // "Razova Driver".
    static QString folderName(const BundleInfo& bundle);
    // The file's bytes for a configuration.
    static QByteArray encode(const RazovaDriverConfig& config);
    // Throws json::JsonDecodeError for text that is not a JSON object.
    static RazovaDriverConfig decode(const QByteArray& bytes);

private:
    static std::recursive_mutex& fileLock();
    static void write(const DriverEnvironment& environment, const RazovaDriverConfig& config);

    const DriverEnvironment& m_environment;
};

}  // namespace diruzu
