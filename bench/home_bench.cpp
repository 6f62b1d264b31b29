// The home with a 100k-item catalogue (60k channels, 30k movies, 10k series)
// restored from the cache, in the real root at 1920 x 1080: the three card
// counts once (as at a catalogue change), one animation frame's paint
// (median), and a Right key press to its repaint (median).
#include "bench_util.h"

#include "base/key_value_store.h"
#include "screens/home/home_screen.h"
#include "services/active_playlist.h"
#include "services/saved_service_lookup.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <cstdio>

using namespace vk;

namespace {

// Builds 100,000 shared items: 60,000 channels in 300 groups (i % 300), 30,000 movies in 120
// categories and 10,000 series in 80; ids start at 100000, 500000 and 900000, so no two URLs
// collide.
ParsedPlaylistPtr makePlaylist()
{
    const QString base = QStringLiteral("http://provider.example.com:8080");
    QList<LiveTvChannelPtr> channels;
    QList<MediaCatalogItemPtr> items;
    for (int i = 0; i < 60000; ++i) {
        const QString id = QString::number(100000 + i);
        channels.append(std::make_shared<const LiveTvChannel>(
            QStringLiteral("ES | Canal %1 HD").arg(i), QString(), base + "/live/u/p/" + id + ".ts",
            QStringLiteral("Grupo %1").arg(i % 300), AttributeMap(), QString(), QString(), QString()));
    }
    for (int i = 0; i < 30000; ++i) {
        const QString id = QString::number(500000 + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Película %1").arg(i), QString(), base + "/movie/u/p/" + id + ".mkv",
            QStringLiteral("Cine %1").arg(i % 120), QStringLiteral("movie"), QList<MediaEpisodePtr>(), AttributeMap(),
            QString()));
    }
    for (int i = 0; i < 10000; ++i) {
        const QString id = QString::number(900000 + i);
        items.append(std::make_shared<const MediaCatalogItem>(
            QStringLiteral("Serie %1").arg(i), QString(), base + "/series/u/p/" + id + ".mkv",
            QStringLiteral("Series %1").arg(i % 80), QStringLiteral("series"), QList<MediaEpisodePtr>(), AttributeMap(),
            QString()));
    }
    return std::make_shared<const ParsedPlaylist>(channels, items, CategoryMap(), std::nullopt, QStringLiteral("Casa"));
}

// Pumps the event loop in steps of at most 20 ms until done() holds or limitMs passes; it does not
// report which happened, so callers check their condition again afterwards.
void spinUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const ParsedPlaylistPtr playlist = makePlaylist();

    // The three counts as the playlist makes them at a catalogue change.
    std::vector<double> counts;
    for (int run = 0; run < 5; ++run) {
        int live = 0;
        int movies = 0;
        int series = 0;
        // The timed part is one pass over all 40,000 items plus the channel list's size; a true
        // test adds 1 to a count and a false one adds 0.
        counts.push_back(vkbench::timeMs([&] {
            live = int(playlist->channels().size());
            for (const MediaCatalogItemPtr &item : playlist->items()) {
                movies += ActivePlaylist::isMovieItem(*item);
                series += ActivePlaylist::isSeriesItem(*item);
            }
        }));
        // Each of the five runs is checked, so a change in classification fails the bench instead
        // of reporting a time for wrong counts.
        if (live != 60000 || movies != 30000 || series != 10000) {
            std::fprintf(stderr, "unexpected counts %d %d %d\n", live, movies, series);
            return 1;
        }
    }

    // These keys make svcA the active playlist before the app starts, and the cache file written
    // next holds its 100k items.
    KeyValueStore &store = KeyValueStore::instance();
    store.setString(active_keys::id, QStringLiteral("svcA"));
    store.setString(active_keys::name, QStringLiteral("Casa"));
    // Refused at once: the reload after the cache fails without a wait.
    store.setString(active_keys::server, QStringLiteral("http://127.0.0.1:9/list.m3u"));
    if (!PlaylistCache::writeFile(*playlist, PlaylistCache::filePath())) {
        std::fprintf(stderr, "the cache could not be written\n");
        return 1;
    }

    StartupGate::setHomeFactory([] { return new HomeScreen; });
    VelmoraApp root;
    root.resize(1920, 1080);
    root.show();
    root.start();
    HomeScreen *home = nullptr;
    // Ready means the gate at page 0 holds a visible HomeScreen whose playlist has all 60,000
    // channels and no refresh running; the wait gives up after 20 s.
    spinUntil(
        [&] {
            auto *gate = qobject_cast<StartupGate *>(root.navigator()->pages().value(0));
            home = gate ? qobject_cast<HomeScreen *>(gate->content()) : nullptr;
            return home && home->isVisible() && home->activePlaylist()->liveCount() == 60000 &&
                   !home->activePlaylist()->refreshInProgress();
        },
        20000);
    // Checked again because spinUntil also returns when the time runs out.
    if (!home || home->activePlaylist()->liveCount() != 60000) {
        std::fprintf(stderr, "the home did not show the catalogue\n");
        return 1;
    }
    // Half a second of events with no exit condition, so work queued after the load runs before
    // anything is timed.
    spinUntil([] { return false; }, 500);

    AnimationClock &clock = AnimationClock::instance();
    // Freezing the clock makes each frame advance by exactly one frame interval instead of real
    // time, so the 120 frames cover the same animation on every run.
    clock.freeze(0);
    std::vector<double> frames;
    for (int i = 0; i < 120; ++i) {
        frames.push_back(vkbench::timeMs([&] {
            clock.step(AnimationClock::frameIntervalMs);
            // repaint() paints synchronously, so the timed span covers the whole frame's paint
            // rather than only scheduling it.
            home->repaint();
        }));
    }
    std::vector<double> keys;
    for (int i = 0; i < 70; ++i) {
        keys.push_back(vkbench::timeMs([&] {
            // sendEvent delivers the key at once, without the event queue; the forced repaint then
            // makes the time run from key to finished paint.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QCoreApplication::sendEvent(home, &press);
            home->repaint();
        }));
    }
    // Medians over 5 count runs, 70 keys and 120 frames.
    vkbench::report(QStringLiteral("home"), {{QStringLiteral("counts_ms"), vkbench::median(counts)},
                                             {QStringLiteral("key_ms"), vkbench::median(keys)},
                                             {QStringLiteral("frame_ms"), vkbench::median(frames)}});
    return 0;
}
