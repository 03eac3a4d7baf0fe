#pragma once

// The software updater: starts only when the bundle names an update feed and
// its signing key.

#include <QObject>

namespace diruzu {

class BundleInfo;

class DiruzuUpdater final : public QObject {
    Q_OBJECT

public:
    // The one updater, created on first use.
    static DiruzuUpdater& shared();
    // Destroys it (at the end of the process, and between tests).
    static void releaseShared();

    void start(const BundleInfo& bundle);
    bool isStarted() const { return m_started; }

private:
    DiruzuUpdater() = default;
    bool m_started = false;
};

}  // namespace diruzu
