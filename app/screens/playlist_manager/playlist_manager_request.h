#pragma once

#include "services/active_playlist.h"

#include <QString>

#include <QCoroTask>

#include <functional>

namespace vk {

// What the playlist manager page is made with.
struct PlaylistManagerRequest {
    // Loads through the owner's active playlist, so the home shows what the manager loads.
    std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials)> onLoadPlaylist;
    QString playlistUrl;
    QString credentials;
    QString expiresAt;
    // Makes a playlist the manager has already parsed the owner's active one
    // (a save parses first and hands it over once the service is stored).
    std::function<QCoro::Task<PlaylistLoadResult>(QString url, QString credentials, ParsedPlaylistPtr playlist)>
        onApplyPlaylist;
};

} // namespace vk
