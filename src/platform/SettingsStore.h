#pragma once

// The user's settings (the user-defaults database on a Mac):
// one persistent domain per program, named by its bundle identifier, plus a
// registration domain of fallback values that are never stored.
//
// Values are property-list values and keep their exact type across a
// restart: Bool, integer, double, text, data, lists and text-keyed
// dictionaries of these. A stored false reads back as a Bool false, never as
// text or a number; nothing converts between types on its own.

#include "platform/PropertyValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace diruzu {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The persistent domain this store reads and writes.
    virtual QString domainName() const = 0;

    // Merges `defaults` into the registration domain (a later registration
    // of a key replaces the earlier one). Registered values are not stored;
    // a stored value always wins. Values that cannot be stored are left out
    // with a console line.
    virtual void registerDefaults(const PropertyDictionary& defaults) = 0;

    // The stored value of `key`, else its registered value, else nothing.
    virtual std::optional<PropertyValue> value(const QString& key) const = 0;

    // Stores `value` under `key` (a null value removes the key).
    // Returns whether the value is now stored durably; on failure (a value
    // that cannot be stored, or a write that failed) a console line names
    // the key and the reason, and for a failed write the value still holds
    // for the rest of this run.
    virtual bool setValue(const QString& key, const PropertyValue& value) = 0;

    // Removes the stored value of `key` (a registered value shows again).
    // Returns whether the removal is stored durably.
    virtual bool removeValue(const QString& key) = 0;

    // The whole stored dictionary of a domain (this one or another), or
    // nothing when that domain has no stored dictionary or cannot be read.
    virtual std::optional<PropertyDictionary> persistentDomain(const QString& domainName) const = 0;

    // The names of every domain that has a stored dictionary, sorted.
    virtual QStringList persistentDomainNames() const = 0;
};

// An integer setting read as the user defaults read one: an integer as it
// is, a double with its fraction dropped, a Boolean as 1 or 0, text as the
// integer it spells (0 when it spells none); nothing stored (or no store)
// reads 0. A double no 64-bit integer holds reads 0 and comes back in
// `unusableNumber`, so the caller can say why it ignored it.
struct IntegerSetting {
    std::int64_t value = 0;
    std::optional<double> unusableNumber;
};
IntegerSetting readIntegerSetting(const SettingsStore* settings, const QString& key);

// Why `value` cannot be stored (a null inside a list or dictionary, or a
// double that is not finite), or nothing when it can. A null at the top
// level means "remove" and is fine.
std::optional<QString> settingValueProblem(const PropertyValue& value);

// Whether `name` can name a domain: not empty, no path separators or NUL,
// not "." or "..", and not starting with a dot.
bool isValidSettingsDomainName(const QString& name);

}  // namespace diruzu
