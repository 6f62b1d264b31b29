#pragma once

#include "screens/library/media_library_catalog.h"
#include "screens/live_tv/live_channel_lists.h"
#include "services/playlist_session.h"

#include <QObject>

#include <optional>

namespace vk {

// The home cards' counts as the sections list them under "All": what the
// adult block, PIN protection and hidden categories or channels take out
// is not counted, so a card never promises more than its page shows.
// Worked out from the shown catalogue on first use and kept until the
// catalogue, the media state or the parental switches change.
class HomeCounts : public QObject {
    Q_OBJECT
public:
    explicit HomeCounts(QObject *parent = nullptr);

    // The session whose catalogue is counted; a catalogue with nothing in
    // it (none loaded yet) counts nothing.
    void follow(const PlaylistSessionPtr &session);
    // None until a catalogue with channels or items is followed.
    std::optional<int> live();
    std::optional<int> movies();
    std::optional<int> series();

Q_SIGNALS:
    // A count may have changed (the media state or a parental switch moved).
    void changed();

private:
    MediaLibraryCatalog &library(bool movies);

    ParsedPlaylistPtr m_catalogue;
    PlaylistSessionPtr m_session;
    bool m_counting = false;
    std::optional<LiveChannelLists> m_live;
    std::optional<MediaLibraryCatalog> m_movies;
    std::optional<MediaLibraryCatalog> m_series;
};

} // namespace vk
