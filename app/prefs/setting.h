#pragma once

#include "base/enum_names.h"
#include "base/key_value_store.h"
#include "base/observable.h"
#include "prefs/settings_read.h"

#include <QString>

#include <type_traits>

namespace vk {

// One stored setting: its key, its default and its stored form (a boolean, a text, or an enumeration by its value
// name). Absent or unknown stored values read as the default; writers store first and publish after. A model declares
// each of its settings as one of these.
template <typename T>
class Setting : public Observable<T> {
public:
    Setting(QString key, T fallback) : Observable<T>(fallback), m_key(std::move(key)), m_default(fallback) {}

    const QString &key() const { return m_key; }
    const T &defaultValue() const { return m_default; }

    // The stored value, or the default when absent or unknown. Raises when
    // the store cannot be read or holds a value of another type.
    T storedValue() const
    {
        const KeyValueStore &store = KeyValueStore::instance();
        if constexpr (std::is_same_v<T, bool>) {
            return store.getBool(m_key).value_or(m_default);
        } else if constexpr (std::is_same_v<T, QString>) {
            return store.getString(m_key).value_or(m_default);
        } else {
            return enumFromName(store.getString(m_key), m_default);
        }
    }

    // Publishes the stored value; one that cannot be read is logged and the
    // present value stays (nobody waits for a model's initialize).
    void read()
    {
        readSetting(m_key, [this] { this->set(storedValue()); });
    }

    // Only the store half, for a model that stores several settings before
    // it publishes any. A failed write raises.
    void store(const T &value) const
    {
        KeyValueStore &store = KeyValueStore::instance();
        if constexpr (std::is_same_v<T, bool>) {
            store.setBool(m_key, value);
        } else if constexpr (std::is_same_v<T, QString>) {
            store.setString(m_key, value);
        } else {
            store.setString(m_key, enumName(value));
        }
    }

    // Stores, then publishes. A failed write raises and publishes nothing.
    void write(T value)
    {
        store(value);
        this->set(std::move(value));
    }

private:
    const QString m_key;
    const T m_default;
};

} // namespace vk
