#pragma once

// What every settings store shares: the values stored in its own domain read
// over the registration domain, the value checks, and one lock. A store adds
// where the stored values go.

#include "platform/SettingsStore.h"

#include <QMutex>

namespace diruzu {

class LayeredSettingsStore : public SettingsStore {
public:
    void registerDefaults(const PropertyDictionary& defaults) final;
    std::optional<PropertyValue> value(const QString& key) const final;
    bool setValue(const QString& key, const PropertyValue& value) final;
    bool removeValue(const QString& key) final;

protected:
    // Called with the lock held once `key` changed in `stored()` (`changed`
    // is false for the removal of a key that was not stored). Returns whether
    // the stored values are now durable.
    virtual bool persistStored(const QString& key, bool changed) = 0;

    PropertyDictionary& stored() { return m_stored; }
    const PropertyDictionary& stored() const { return m_stored; }
    const PropertyDictionary& registered() const { return m_registered; }
    QMutex& mutex() const { return m_mutex; }

private:
    mutable QMutex m_mutex;
    PropertyDictionary m_registered;
    PropertyDictionary m_stored;
};

}  // namespace diruzu
