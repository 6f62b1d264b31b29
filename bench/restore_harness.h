#pragma once

#include "base/key_value_store.h"
#include "prefs/app_media_settings.h"
#include "services/active_playlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>

#include <QCoroTask>

#include <cstdio>
#include <cstdlib>

namespace vkbench {

// Lets go of what finished tasks left for the event loop to delete (their
// future watchers still hold the last catalogue), so that no run pays for
// freeing the previous one.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

inline void runToEnd(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<void> t, bool &finished, QEventLoop &l) -> QCoro::Task<void> {
        co_await std::move(t);
        finished = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

// Makes an M3U service whose source refuses at once (a loopback port that
// was just free) the active one, with the cached counts of a catalogue of
// `channels`, `movies` and `series`; the cache file is the caller's.
inline void seedRefusingActiveService(int channels, int movies, int series)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString source = QStringLiteral("http://127.0.0.1:%1/list.m3u").arg(probe.serverPort());
    probe.close();

    vk::KeyValueStore &store = vk::KeyValueStore::instance();
    store.setString(QStringLiteral("active_playlist_id"), QStringLiteral("bench"));
    store.setString(QStringLiteral("active_playlist_name"), QStringLiteral("Bench"));
    store.setString(QStringLiteral("active_playlist_expires"), QStringLiteral("2027-01-31"));
    store.setString(QStringLiteral("active_server"), source);
    store.setString(QStringLiteral("active_username"), QString());
    store.setInt(QStringLiteral("cached_live_count"), channels);
    store.setInt(QStringLiteral("cached_movie_count"), movies);
    store.setInt(QStringLiteral("cached_series_count"), series);
}

// Milliseconds from the restore's start until the cached catalogue is shown
// and registered; the restore then runs to its end (the reload is refused).
// Exits unless `channels` channels in `liveCategories` categories were shown.
inline double timeRestore(qsizetype channels, qsizetype liveCategories)
{
    // As at every start, the restore begins with an empty catalogue registered.
    vk::AppMediaSettings::registerChannels({});
    settle();
    vk::ActivePlaylist playlist([] { return true; });
    QElapsedTimer clock;
    double shownMs = -1;
    QObject::connect(&playlist, &vk::ActivePlaylist::changed, [&] {
        if (shownMs < 0 && playlist.playlistLoaded())
            shownMs = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    runToEnd(playlist.restorePlaylistAndUpdateSchedule());
    if (shownMs < 0 || playlist.liveChannels().size() != channels ||
        vk::AppMediaSettings::categories(vk::MediaCategoryKind::live).size() != liveCategories) {
        std::fprintf(stderr, "the restore did not show the cached catalogue\n");
        std::exit(1);
    }
    return shownMs;
}

} // namespace vkbench
