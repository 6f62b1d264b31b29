#pragma once

#include "async_test.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "services/device_manager.h"
#include "services/playlist_services.h"
#include "services/saved_service_lookup.h"
#include "sources/playlist_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <string>

// Header only: what the services tests put in the profile's stores and read
// back from them.
namespace vktest {

// The device the services tests run as, and the portal knows them by.
inline const std::string kMac = "02:AA:BB:CC:DD:01";
inline const std::string kKey = "12345678";

inline vk::KeyValueStore &kv()
{
    return vk::KeyValueStore::instance();
}

// Saves that device's identity, as a first start leaves it.
inline void storeDeviceIdentity()
{
    kv().setString(vk::DeviceManager::identityKey,
                   QString::fromStdString(R"({"mac":")" + kMac + R"(","key":")" + kKey + R"("})"));
}

// A settings value, "<absent>" when not set.
inline QString stored(const QString &key)
{
    return vk::KeyValueStore::instance().getString(key).value_or(QStringLiteral("<absent>"));
}

// A keyring value, waited for.
inline std::optional<QString> secure(const QString &key)
{
    return vktest::await(vk::SecureStore::read(key));
}

// A profile of the test's own on the real backends: a fresh settings file
// named `storeName`, an empty keyring and playlist cache, the device storage
// read anew and the test device's identity saved. Gives the file's path.
inline QString freshServiceProfile(const char *storeName)
{
    const QString path = TestProfile::freshStorePath(storeName);
    vk::KeyValueStore::reopen(path);
    vk::SecureStore::setBackend(nullptr);
    vktest::await(vk::SecureStore::removeAll());
    vktest::await(vk::PlaylistCache::clear());
    vk::DeviceStorage::resetForTesting();
    storeDeviceIdentity();
    return path;
}

// A saved service's record as the keyring holds it, absent when none.
inline std::optional<QJsonObject> record(const QString &id)
{
    const std::optional<QString> text = secure(vk::store_keys::serviceRecord(id));
    if (!text)
        return std::nullopt;
    return QJsonDocument::fromJson(text->toUtf8()).object();
}

// Puts a service's record straight into the keyring, as text or as an object:
// a state a test starts from. A template, so that a braced object goes to the
// overload below.
template <typename Text>
requires std::convertible_to<const Text &, QString>
void putRecord(const QString &id, const Text &json)
{
    vktest::await(vk::SecureStore::write(vk::store_keys::serviceRecord(id), QString(json)));
}

inline void putRecord(const QString &id, const QJsonObject &object)
{
    putRecord(id, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// The stored list of saved services as "id|name|type|serverId" texts; absent
// members read "-".
inline QStringList storedList()
{
    QStringList out;
    const QJsonArray array = QJsonDocument::fromJson(stored(vk::active_keys::services).toUtf8()).array();
    for (const QJsonValue &value : array) {
        const QJsonObject o = value.toObject();
        QStringList parts;
        for (const char *name : {"id", "name", "type", "serverId"})
            parts.append(o.contains(QLatin1String(name)) ? o.value(QLatin1String(name)).toString() : "-");
        out.append(parts.join('|'));
    }
    return out;
}

// The list the saved services show, in the same texts.
inline QStringList shownList(const vk::PlaylistServices &state)
{
    QStringList out;
    for (const vk::PlaylistServiceEntry &e : state.services())
        out.append(QStringList{e.id, e.name, e.type.isEmpty() ? "-" : e.type, e.serverId.value_or("-")}.join('|'));
    return out;
}

} // namespace vktest
