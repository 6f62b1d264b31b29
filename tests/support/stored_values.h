#pragma once

#include "async_test.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "services/playlist_services.h"
#include "services/saved_service_lookup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Header only: what the services tests read back from the profile's stores.
namespace vktest {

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
