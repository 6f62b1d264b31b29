// The settings page over a 100k-channel catalogue restored from the cache
// (2,000 live categories, 5,000 channels hidden, a 5,000-entry history), in
// the real root at 1920 x 1080, keys 33 ms apart, each timed from delivery to
// the end of its repaint: opening the page and the two big checklists, moving
// through both lists and the grid, flips and Select All, and the two saves.
#include "bench_util.h"

#include "base/key_value_store.h"
#include "prefs/app_media_settings.h"
#include "screens/home/home_screen.h"
#include "screens/settings/settings_screen.h"
#include "services/active_playlist.h"
#include "services/saved_service_lookup.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "sources/playlist_cache.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace vk;
using vkbench::spin;

namespace {

constexpr int kChannels = 100000;
constexpr int kCategories = 2000;
constexpr int kHidden = 5000;
constexpr int kHistory = 5000;
constexpr int kKeyGapMs = 33;

QString channelUrl(int i)
{
    return QStringLiteral("http://provider.example.com:8080/live/u/p/%1.ts").arg(100000 + i);
}

ParsedPlaylistPtr makePlaylist()
{
    QList<LiveTvChannelPtr> channels;
    channels.reserve(kChannels);
    QStringList live;
    for (int i = 0; i < kCategories; ++i)
        live.append(QStringLiteral("Grupo %1").arg(i));
    for (int i = 0; i < kChannels; ++i) {
        channels.append(std::make_shared<const LiveTvChannel>(QStringLiteral("ES | Canal %1 HD").arg(i), QString(),
                                                              channelUrl(i), live[i % kCategories], AttributeMap(),
                                                              QString(), QString(), QString()));
    }
    CategoryMap categories;
    categories.insert(MediaCategoryKind::live, live);
    return std::make_shared<const ParsedPlaylist>(channels, QList<MediaCatalogItemPtr>(), categories, std::nullopt,
                                                  QStringLiteral("Casa"));
}

// Pumps the event loop in slices of up to 20 ms until done() holds or limitMs passes, then asks
// done() once more so a condition that turned true on the last pass still counts; the callers
// below ignore the result and check the state themselves.
bool spinUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Nearest-rank percentile: the index is ceil(p * n) - 1, clamped to the last element; for 10
// values at p = 0.95 that is ceil(9.5) - 1 = 9, the largest. The vector is taken by value, so
// sorting leaves the caller's order alone; an empty input gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size())) - 1));
    return values[at];
}

// Sends key presses to the focused widget, or to the top page when nothing has focus, and times
// each one through its repaint.
class Driver {
public:
    explicit Driver(VelmoraApp &root) : m_root(root) { m_sinceKey.start(); }

    QWidget *top() const { return m_root.navigator()->top(); }

    // One key 33 ms after the last, to the end of the repaint it caused.
    double key(Qt::Key key)
    {
        // The wait processes events, so deferred work left by the previous key or by untimed
        // quick() keys runs here, outside the timed window.
        while (m_sinceKey.elapsed() < kKeyGapMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QElapsedTimer timer;
        timer.start();
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : top();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent runs the handler synchronously, and repaint() paints at once, so both costs
        // fall inside the timer; nanoseconds keep sub-millisecond resolution.
        QCoreApplication::sendEvent(target, &press);
        if (QWidget *shown = top())
            shown->repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // Restarted after the repaint, so the 33 ms gap counts from the end of one key's work.
        m_sinceKey.restart();
        return ms;
    }
    // Setup keys, not timed and not paced.
    void quick(Qt::Key key, int times)
    {
        // These presses skip pacing and repaint, so their pending updates pile up until the next
        // key() call drains them before its timer starts.
        for (int i = 0; i < times; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : top(), &press);
        }
    }

private:
    VelmoraApp &m_root;
    QElapsedTimer m_sinceKey;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const ParsedPlaylistPtr playlist = makePlaylist();

    KeyValueStore &store = KeyValueStore::instance();
    // Clearing first means only the state written below is present when the app starts.
    store.clear();
    store.setString(active_keys::id, QStringLiteral("svcA"));
    store.setString(active_keys::name, QStringLiteral("Casa"));
    // Refused at once: the reload after the cache fails without a wait.
    store.setString(active_keys::server, QStringLiteral("http://127.0.0.1:9/list.m3u"));
    // Every 20th channel (kChannels / kHidden = 20), so indices 0, 20, ... 99980 are hidden: 5,000
    // distinct URLs spread over the whole catalogue.
    QStringList hidden;
    for (int i = 0; i < kHidden; ++i)
        hidden.append(channelUrl(i * (kChannels / kHidden)));
    store.setStringList(AppMediaSettings::hiddenChannelIdsKey, hidden);
    // A JSON array built by joining records; entries are channels 0, 7, ... 34993, all inside the
    // catalogue, so each history entry names a real channel.
    QByteArray history("[");
    for (int i = 0; i < kHistory; ++i) {
        if (i > 0)
            history.append(',');
        history.append(AppChannelRecord(channelUrl(i * 7), QStringLiteral("ES | Canal %1 HD").arg(i * 7),
                                        QStringLiteral("Grupo 1"), QStringLiteral("live"))
                           .toJson());
    }
    history.append(']');
    store.setString(AppMediaSettings::channelHistoryKey, QString::fromUtf8(history));
    // The catalogue is written to the cache file that start-up restores from; if the write fails
    // the run stops before the app is built.
    if (!PlaylistCache::writeFile(*playlist, PlaylistCache::filePath())) {
        std::fprintf(stderr, "the cache could not be written\n");
        return 1;
    }

    // The factory must be set before the root is constructed and started, since the gate builds
    // the home from it.
    StartupGate::setHomeFactory([] { return new HomeScreen; });
    VelmoraApp root;
    root.resize(1920, 1080);
    root.show();
    root.start();
    HomeScreen *home = nullptr;
    // Waits up to 30 s until the gate's content is a visible home holding all 100k live channels
    // with no refresh running, i.e. the failed reload from the unreachable server has already
    // ended.
    spinUntil(
        [&] {
            auto *gate = qobject_cast<StartupGate *>(root.navigator()->pages().value(0));
            home = gate ? qobject_cast<HomeScreen *>(gate->content()) : nullptr;
            return home && home->isVisible() && home->activePlaylist()->liveCount() == kChannels &&
                   !home->activePlaylist()->refreshInProgress();
        },
        30000);
    if (!home || home->activePlaylist()->liveCount() != kChannels) {
        std::fprintf(stderr, "the home did not show the catalogue\n");
        return 1;
    }
    if (AppMediaSettings::channelHistory().size() != kHistory ||
        AppMediaSettings::categories(MediaCategoryKind::live).size() != kCategories) {
        std::fprintf(stderr, "the media state was not restored\n");
        return 1;
    }
    spin(500, 5);
    // At most 7 Right presses toward the Settings card; if it is never reached, Return opens
    // something else and the cast below stops the run.
    for (int i = 0; i < 7 && home->selectedCard() != QStringLiteral("Settings"); ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(home, &right);
    }
    Driver drive(root);

    // Opening the page (it registers the 100k records) to its first frame.
    std::vector<double> openPage;
    SettingsScreen *page = nullptr;
    // Five timed opens; the first four go back with Escape and wait until the gate (page 0) is on
    // top and its transition is over, so every open starts from the home; the last run leaves the
    // page open for the rest.
    for (int run = 0; run < 5; ++run) {
        openPage.push_back(drive.key(Qt::Key_Return));
        page = qobject_cast<SettingsScreen *>(drive.top());
        if (!page) {
            std::fprintf(stderr, "the settings page did not open\n");
            return 1;
        }
        // Waiting out the transition keeps the animation from landing inside the next timed key.
        spin(PageNavigator::transitionMs + 100, 5);
        if (run < 4) {
            drive.key(Qt::Key_Escape);
            spinUntil([&] { return drive.top() == root.navigator()->pages().value(0); }, 2000);
            spin(PageNavigator::transitionMs + 100, 5);
        }
    }
    // Opening the page must leave the stored hidden set at 5,000 entries.
    if (AppMediaSettings::hiddenChannels().size() != kHidden) {
        std::fprintf(stderr, "expected %d hidden channels\n", kHidden);
        return 1;
    }

    // Up 6 and Left 3 rely on focus stopping at the grid's edges to reach card 0; the grid is four
    // wide, so card 11 is 2 Down and 3 Right, card 14 is 3 Down and 2 Right.
    auto focusCard = [&](int card) {
        drive.quick(Qt::Key_Up, 6);
        drive.quick(Qt::Key_Left, 3);
        drive.quick(Qt::Key_Down, card / 4);
        drive.quick(Qt::Key_Right, card % 4);
    };
    // Only the Return that opens the checklist is timed; a null times pointer drops it.
    auto openChecklist = [&](int card, std::vector<double> *times) {
        focusCard(card);
        const double ms = drive.key(Qt::Key_Return);
        if (times)
            times->push_back(ms);
    };
    std::vector<double> openCategories;
    std::vector<double> openHidden;
    // Card 11 is the categories checklist and card 14 the hidden-channels one; each is closed with
    // Escape before the other opens.
    for (int run = 0; run < 5; ++run) {
        openChecklist(11, &openCategories);
        drive.key(Qt::Key_Escape);
        openChecklist(14, &openHidden);
        drive.key(Qt::Key_Escape);
    }

    // Moving: 400 Downs in each list, 200 keys over the grid.
    std::vector<double> nav;
    std::vector<double> toggles;
    std::vector<double> navParts[3];
    // Every 8th Down (i = 0, 8, ... 392) is followed by a timed Return that flips the focused row:
    // 50 flips per list, plus the 10 Select All presses below, 120 toggles in all.
    for (int card : {11, 14}) {
        openChecklist(card, nullptr);
        for (int i = 0; i < 400; ++i) {
            nav.push_back(drive.key(Qt::Key_Down));
            navParts[card == 11 ? 0 : 1].push_back(nav.back());
            if (i % 8 == 0)
                toggles.push_back(drive.key(Qt::Key_Return));
        }
        // Select All, at n + 1.
        drive.quick(Qt::Key_Down, kHidden + 10);
        drive.quick(Qt::Key_Left, 1);
        // kHidden + 10 Downs exceeds either list's length, so focus ends at the bottom whatever
        // the list; each of the ten presses is timed as a toggle.
        for (int i = 0; i < 10; ++i)
            toggles.push_back(drive.key(Qt::Key_Return));
        drive.key(Qt::Key_Escape);
    }
    // From card 0, five Downs then five Ups, repeated, so focus swings over the first rows of the
    // grid for 200 keys.
    focusCard(0);
    for (int i = 0; i < 200; ++i) {
        nav.push_back(drive.key((i / 5) % 2 == 0 ? Qt::Key_Down : Qt::Key_Up));
        navParts[2].push_back(nav.back());
    }

    // Saving: every category ticked, then OK with every hidden channel ticked.
    std::vector<double> saveCategories;
    std::vector<double> saveHidden;
    // Downs past the last category reach Select All, which ticks every category; Left and Return
    // then save, and the overlay must be closed afterwards.
    for (int run = 0; run < 3; ++run) {
        openChecklist(11, nullptr);
        drive.quick(Qt::Key_Down, kCategories + 1);
        drive.key(Qt::Key_Return); // Select All
        drive.quick(Qt::Key_Left, 1);
        saveCategories.push_back(drive.key(Qt::Key_Return));
        if (page->openedOverlay() != SettingsOverlay::none) {
            std::fprintf(stderr, "Save did not close the overlay\n");
            return 1;
        }
        openChecklist(14, nullptr);
        drive.quick(Qt::Key_Down, kHidden);
        saveHidden.push_back(drive.key(Qt::Key_Return));
        // The Escapes after the earlier flips did not save them, so after OK the stored hidden set
        // must still hold exactly 5,000 channels.
        if (page->openedOverlay() != SettingsOverlay::none || AppMediaSettings::hiddenChannels().size() != kHidden) {
            std::fprintf(stderr, "OK did not keep the hidden channels\n");
            return 1;
        }
    }

    // The reported open and save figures are the worst of their per-action medians.
    const double open =
        std::max({vkbench::median(openPage), vkbench::median(openCategories), vkbench::median(openHidden)});
    const double save = std::max(vkbench::median(saveCategories), vkbench::median(saveHidden));
    std::printf("open: page %.2f ms, categories %.2f ms, hidden channels %.2f ms (medians)\n",
                vkbench::median(openPage), vkbench::median(openCategories), vkbench::median(openHidden));
    std::printf("save: categories %.2f ms, hidden channels %.2f ms (medians)\n", vkbench::median(saveCategories),
                vkbench::median(saveHidden));
    std::printf("nav p95: categories %.2f ms, hidden channels %.2f ms, grid %.2f ms\n", percentile(navParts[0], 0.95),
                percentile(navParts[1], 0.95), percentile(navParts[2], 0.95));
    std::printf("nav: %zu keys, median %.2f ms, p95 %.2f ms; toggles: %zu, p95 %.2f ms\n", nav.size(),
                vkbench::median(nav), percentile(nav, 0.95), toggles.size(), percentile(toggles, 0.95));
    vkbench::report(QStringLiteral("settings"), {{QStringLiteral("open_ms"), open},
                                                 {QStringLiteral("nav_p95_ms"), percentile(nav, 0.95)},
                                                 {QStringLiteral("toggle_ms"), percentile(toggles, 0.95)},
                                                 {QStringLiteral("save_ms"), save}});
    return 0;
}
