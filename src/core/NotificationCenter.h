#pragma once

// Named notifications posted and observed on the main thread, injected where
// used (the panel, the coordinator and the executor talk through it).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>

namespace diruzu {

class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const QString& name, const QVariantMap& userInfo)>;

    // `context` bounds the observer's life: once it is destroyed the handler
    // is never called again.
    ObserverId addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(ObserverId id);
    // Calls the observers of `name` synchronously, in the order they were added.
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Observer {
        QString name;
        QPointer<QObject> context;
        bool hasContext = false;
        Handler handler;
    };
    std::map<ObserverId, Observer> m_observers;
    ObserverId m_nextId = 1;
};

}  // namespace diruzu
