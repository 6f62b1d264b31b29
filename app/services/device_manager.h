#pragma once

#include "base/store_keys.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace vk {

struct DeviceLoad;

// Where the host's machine identifier comes from: the host's
// device-identity channel, or a stand-in in tests.
class StableDeviceIdSource {
public:
    virtual ~StableDeviceIdSource() = default;
    // The host's answer as it came, or nullopt when it answered nothing or
    // something other than a text. An error answer of the channel raises.
    virtual QCoro::Task<std::optional<QString>> getStableDeviceId() = 0;
};

// Creates the device identity once and then reads it back.
class DeviceManager {
public:
    static inline const QString identityKey = store_keys::deviceIdentity;
    static inline const QString macKey = store_keys::deviceMac;
    static inline const QString keyKey = store_keys::deviceKey;

    // "mac" and "key".
    using Identity = QMap<QString, QString>;

    // The stored identity, or one derived from the machine identifier and
    // stored. Overlapping calls share one load. A stored identity that is
    // not valid is derived again and replaced. Failures: StateError when the
    // identity cannot be stored or the host gives no identifier; the
    // channel's own error when it answers with one.
    static QCoro::Task<Identity> getOrCreateDevice();

    // mac = "02:" + the first five bytes of SHA-256(stableDeviceId); key = the
    // first four bytes of SHA-256(prefix + mac), big-endian, modulo 10^8, as
    // 8 digits. ArgumentError for a blank id.
    static Identity identityFromStableDeviceId(const QString &stableDeviceId);

    // "windows:" + the host's machine identifier, trimmed and in lower case.
    static QCoro::Task<QString> _getStableDeviceId();

    // Replaces where the machine identifier comes from (nullptr: the host's channel).
    static void setStableDeviceIdSource(std::shared_ptr<StableDeviceIdSource> source);

    static bool isValidMac(const QString &mac);
    static bool isValidKey(const QString &key);

private:
    // Runs one shared load and forgets it when it ends, successfully or not.
    static QCoro::Task<void> _getOrCreateIdentity(std::shared_ptr<DeviceLoad> load);
    static QCoro::Task<Identity> _loadOrCreateIdentity();
};

// Writes the device values through to the key-value store and the secure
// store. A store that failed once is not tried again in this process; a
// failure never reaches the caller.
class DeviceStorage {
public:
    static QCoro::Task<void> write(QString key, QString value);

    static bool keyValueStoreUnusable();
    static bool secureStoreUnusable();
    // Clears both marks (tests start each case afresh).
    static void resetForTesting();
};

} // namespace vk
