#pragma once

#include "sources/catalogue.h"

#include <QCoroTask>

namespace vk {

// The detail requests of a catalogue item: the item names its id in its
// "stream_id" (movies) or "series_id" (series) attribute. An item without one
// fails with StateError "Movie details are unavailable." or "Series details
// are unavailable." before any request goes out.
class ItemDetailsLoader {
public:
    ItemDetailsLoader() = delete;

    static QCoro::Task<VodInfoPtr> loadVodInfo(QString server, QString credentials, MediaCatalogItemPtr item);
    static QCoro::Task<SeriesInfoPtr> loadSeriesInfo(QString server, QString credentials, MediaCatalogItemPtr item);
    static QCoro::Task<QList<MediaEpisodePtr>> loadSeriesEpisodes(QString server, QString credentials,
                                                                  MediaCatalogItemPtr item);
};

} // namespace vk
