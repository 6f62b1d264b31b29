#pragma once

#include "base/observable.h"
#include "services/playlist_session.h"
#include "sources/catalogue.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vktest {

// What a test's playlist holds; a page reads it through the session, as it
// reads a loaded one.
struct SessionParts {
    QList<vk::LiveTvChannelPtr> channels = {};
    QList<vk::MediaCatalogItemPtr> items = {};
    vk::CategoryMap categories = {};
    QString serverUrl = {};
    QString credentials = {};
    const vk::Observable<bool> *refreshInProgress = nullptr;
};

inline vk::PlaylistSessionPtr makeSession(SessionParts parts)
{
    auto catalogue = std::make_shared<const vk::ParsedPlaylist>(
        std::move(parts.channels), std::move(parts.items), std::move(parts.categories), std::nullopt, std::nullopt);
    return std::make_shared<const vk::PlaylistSession>(std::move(catalogue), std::move(parts.serverUrl),
                                                       std::move(parts.credentials), parts.refreshInProgress);
}

} // namespace vktest
