#pragma once

// The agent engine behind the harness API. The companion coordinator creates
// it on first use and hands it to the harness server; the engine's tools and
// long tasks build on this object.

#include <QObject>

namespace diruzu {

class DiruzuEngine final : public QObject {
    Q_OBJECT

public:
    explicit DiruzuEngine(QObject* parent = nullptr);
    ~DiruzuEngine() override;
};

}  // namespace diruzu
