// The start-up restore of an active M3U service whose source refuses at
// once, over a 100k-record cache (50k channels, 40k movies, 10k series):
// from the restore's start until the cached catalogue is shown and
// registered (the start's fixed 2 s splash is left out), against
// PlaylistCache::load of the same file. Runs inside a
// private session (bench/restore.sh): the real key-value store, keyring and
// cache file of a throw-away profile.
#include "bench_util.h"

#include "base/app_paths.h"
#include "base/key_value_store.h"
#include "bench_catalogue.h"
#include "prefs/app_media_settings.h"
#include "services/active_playlist.h"
#include "sources/playlist_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>

#include <cstdio>

using namespace vk;

namespace {

// Lets go of what finished tasks left for the event loop to delete (their
// future watchers still hold the last catalogue), so that no run pays for
// freeing the previous one.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void runToEnd(QCoro::Task<void> task)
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

// Milliseconds from the restore's start until the cached catalogue is shown
// and registered; the restore then runs to its end (the reload is refused).
double timeRestore()
{
    // As at every start, the restore begins with an empty catalogue registered.
    AppMediaSettings::registerChannels({});
    settle();
    ActivePlaylist playlist([] { return true; });
    QElapsedTimer clock;
    double shownMs = -1;
    QObject::connect(&playlist, &ActivePlaylist::changed, [&] {
        if (shownMs < 0 && playlist.playlistLoaded())
            shownMs = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    runToEnd(playlist.restorePlaylistAndUpdateSchedule());
    if (shownMs < 0 || playlist.liveChannels().size() != 50000 ||
        AppMediaSettings::categories(MediaCategoryKind::live).size() != 300) {
        std::fprintf(stderr, "the restore did not show the cached catalogue\n");
        std::exit(1);
    }
    return shownMs;
}

double timeCacheLoad()
{
    // From the same state as a restore: nothing registered, nothing pending.
    AppMediaSettings::registerChannels({});
    settle();
    ParsedPlaylistPtr loaded;
    const double ms = vkbench::timeMs([&] {
        runToEnd([](ParsedPlaylistPtr &out) -> QCoro::Task<void> {
            auto load = PlaylistCache::load();
            out = co_await std::move(load);
        }(loaded));
    });
    if (!loaded || loaded->channels().size() != 50000) {
        std::fprintf(stderr, "the cache did not load\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    paths::applyApplicationIdentity();
    // Every run's refused reload would write its line.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.info=false"));

    // A source that refuses at once: a loopback port that was just free.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString source = QStringLiteral("http://127.0.0.1:%1/list.m3u").arg(probe.serverPort());
    probe.close();

    KeyValueStore &store = KeyValueStore::instance();
    store.setString(QStringLiteral("active_playlist_id"), QStringLiteral("bench"));
    store.setString(QStringLiteral("active_playlist_name"), QStringLiteral("Bench"));
    store.setString(QStringLiteral("active_playlist_expires"), QStringLiteral("2027-01-31"));
    store.setString(QStringLiteral("active_server"), source);
    store.setString(QStringLiteral("active_username"), QString());
    store.setInt(QStringLiteral("cached_live_count"), 50000);
    store.setInt(QStringLiteral("cached_movie_count"), 40000);
    store.setInt(QStringLiteral("cached_series_count"), 10000);
    {
        const ParsedPlaylistPtr playlist = vkbench::makeCatalogue(false);
        if (!PlaylistCache::writeFile(*playlist, PlaylistCache::filePath())) {
            std::fprintf(stderr, "the cache could not be written\n");
            return 1;
        }
    }

    // Warm-up: the first run pays for the keyring connection and the pools.
    timeRestore();
    timeCacheLoad();
    std::vector<double> restores;
    std::vector<double> loads;
    for (int run = 0; run < 7; ++run) {
        restores.push_back(timeRestore());
        loads.push_back(timeCacheLoad());
    }
    const double restoreMs = vkbench::median(restores);
    const double cacheMs = vkbench::median(loads);
    vkbench::report("restore", {{"restore_ms", restoreMs},
                                {"cache_ms", cacheMs},
                                {"ratio", restoreMs / cacheMs},
                                {"peak_mb", vkbench::peakResidentMb()}});
    return 0;
}
