#pragma once

#include "base/http_client.h"
#include "playback/mpv_player.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace vk {

// Stands between the playback controller and libmpv. Stateless.
class IptvPlayer {
public:
    // A new libmpv player tuned for IPTV streams. The buffer profile comes from
    // the buffer setting at this moment, or the larger one when vlcProfile.
    // Raises when libmpv cannot create or start the player.
    static QCoro::Task<MpvPlayerPtr> create(bool vlcProfile);
    // The protocols the engine may open, in order; whatever hands an address
    // to a player checks its scheme against this same list.
    static const QStringList &allowedProtocols();

    // The ordered property writes of a player (exposed for tests).
    static QList<QPair<QString, QString>> propertiesFor(bool vlcProfile);
};

} // namespace vk
