// Memory and time over n generated entries (1M unless --n N), each phase in
// a fresh process of its own (this program again, with the phase's name), so
// a phase's peak (VmHWM) holds nothing of another's:
//   m3u      the M3U benchmark's playlist at n entries, read from its body
//            bytes (the body counts, as the loader holds it too);
//   restore  a cache of n records (the cache benchmark's catalogue) written
//            by one process; in a fresh one PlaylistCache::readFile is timed
//            (restore_ms, cache_peak_mb) and in another the home's restore
//            (ActivePlaylist, as the restore benchmark drives it) runs once
//            over it (restore_peak_mb, restore_shown_ms);
//   xtream   n live channels (about 270 bytes each in the reply) from a
//            loopback provider (served by the parent), loaded as the pages
//            load a service;
//   live     the live page over n channels (the live benchmark's, preview
//            off): live_base_mb is resident with the catalogue built and the
//            window shown, before the page gets it; live_peak_mb the peak
//            from then on, through list, sidebar and search keys;
//   library  the Movies hub over n items (4/5 movies, 1/5 series) loaded from
//            a loopback provider, as the library benchmark does, peak of the
//            whole process (load included).
// Runs inside a private session (bench/scale.sh). Figures in MB and ms.
#include "bench_util.h"

#include "base/app_paths.h"
#include "base/key_value_store.h"
#include "base/malloc_arenas.h"
#include "bench_catalogue.h"
#include "loopback_server.h"
#include "playback/mpv_library.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "restore_harness.h"
#include "screens/library/media_library_screen.h"
#include "screens/live_tv/live_tv_screen.h"
#include "screens/sections/section_hub.h"
#include "shell/velmora_app.h"
#include "sources/m3u_reader.h"
#include "sources/playlist_cache.h"
#include "throw_away_home.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"
#include "xtream_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoroTask>

#include <cstdio>
#include <memory>

using namespace vk;
using vkbench::spin;
using vkbench::spinUntil;

namespace {

// Number of live categories the live phase registers and spreads its generated channels over
// through makeLiveChannels.
constexpr int kLiveCategories = 2000;
// Number of movie categories the library provider replies with, also passed to libraryVodReply so
// the movies are spread over them.
constexpr int kLibraryCategories = 400;

const QUrl
    kPlaylistUrl(QStringLiteral("http://line.provider-example.com:8080/get.php?username=usuario&password=s3cr3t"));

using Figures = std::vector<std::pair<QString, double>>;

// Bytes to mebibytes: 1048576 bytes give 1.0 and 524288 give 0.5.
double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// A phase's figures as its last line, "key=value ...", for the parent.
int answer(const Figures &figures)
{
    // Builds one line of "key=value" pairs, each value with two decimals, so {m3u_peak_mb 412.345,
    // m3u_ms 980} becomes "m3u_peak_mb=412.35 m3u_ms=980.00"; the trailing space is trimmed, and
    // Phases::run reads only this last line.
    QString line;
    for (const auto &[key, value] : figures)
        line += QStringLiteral("%1=%2 ").arg(key, QString::number(value, 'f', 2));
    std::printf("%s\n", line.trimmed().toUtf8().constData());
    // Flushed so the line has reached the parent's pipe before the phase returns; the 0 returned
    // becomes the exit code the parent requires.
    std::fflush(stdout);
    return 0;
}

// Drives a task to its end by spinning the event loop until a wrapper coroutine, which awaits the
// task, sets the flag; it waits at most 60 s.
template <typename T>
void run(QCoro::Task<T> task)
{
    bool done = false;
    [](QCoro::Task<T> t, bool &flag) -> QCoro::Task<void> {
        co_await std::move(t);
        flag = true;
    }(std::move(task), done);
    spinUntil([&] { return done; }, 60000);
}

// Both events go through sendEvent, so the widget has handled the press and the release before
// this returns; `text` carries the typed character for line edits.
void sendKey(QWidget *to, int key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(to, &release);
}

// ---- the phases, each in a process of its own ----

int m3uPhase(int n, const QString &path)
{
    // The whole file is read before any timing, so only the parse is timed, and the body stays
    // alive so the peak includes it.
    QByteArray body;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        body = f.readAll();
    }
    ParsedPlaylistPtr playlist;
    std::vector<double> runs;
    runs.push_back(vkbench::timeMs([&] { playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u); }));
    // Every entry must come back as either a channel or an item; otherwise the phase prints the
    // count it did read and fails.
    if (!playlist || playlist->channels().size() + playlist->items().size() != n) {
        std::fprintf(stderr, "scale: the M3U read %lld entries\n",
                     playlist ? qlonglong(playlist->channels().size() + playlist->items().size()) : 0LL);
        return 1;
    }
    // The peak is taken after the first parse only, so it covers the body plus one parsed
    // playlist.
    const double peak = vkbench::peakResidentMb();
    // Two more timed parses, each after dropping the previous playlist, give three times in all;
    // their median is reported.
    for (int run = 0; run < 2; ++run) {
        playlist.reset();
        runs.push_back(vkbench::timeMs([&] { playlist = m3u::parse(body, kPlaylistUrl, PlaylistFormat::m3u); }));
    }
    return answer({{QStringLiteral("m3u_peak_mb"), peak}, {QStringLiteral("m3u_ms"), vkbench::median(runs)}});
}

int cacheWritePhase(int n)
{
    paths::applyApplicationIdentity();
    // Splits n as half channels, two fifths movies and the rest series: n=1,000,000 gives 500,000,
    // 400,000 and 100,000; n=11 gives 5, 4 and 2.
    const int channels = n / 2, movies = n * 2 / 5;
    // Seeds the active service in this profile's store, which the later cache-read and restore
    // phases share through the same HOME.
    vkbench::seedRefusingActiveService(channels, movies, n - channels - movies);
    const ParsedPlaylistPtr playlist = vkbench::makeCatalogue(false, n);
    const QString path = PlaylistCache::filePath();
    if (!PlaylistCache::writeFile(*playlist, path)) {
        std::fprintf(stderr, "scale: the cache could not be written\n");
        return 1;
    }
    // The cache file's size on disk is this phase's only figure.
    return answer({{QStringLiteral("cache_file_mb"), mb(QFileInfo(path).size())}});
}

int cacheReadPhase(int n)
{
    // The identity is applied before filePath so the path resolves to the file cache-write left in
    // the shared profile.
    paths::applyApplicationIdentity();
    const QString path = PlaylistCache::filePath();
    ParsedPlaylistPtr back;
    std::vector<double> runs;
    runs.push_back(vkbench::timeMs([&] { back = PlaylistCache::readFile(path); }));
    // Fails without printing a line, which the parent reports as a failed phase.
    if (!back || back->channels().size() + back->items().size() != n)
        return 1;
    // Peak after the first read only; the next two reads each start after dropping the previous
    // result.
    const double peak = vkbench::peakResidentMb();
    for (int run = 0; run < 2; ++run) {
        back.reset();
        runs.push_back(vkbench::timeMs([&] { back = PlaylistCache::readFile(path); }));
    }
    return answer({{QStringLiteral("cache_peak_mb"), peak}, {QStringLiteral("restore_ms"), vkbench::median(runs)}});
}

int restorePhase(int n)
{
    paths::applyApplicationIdentity();
    // The refused reload would write its line.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.info=false"));
    // Exits the process unless n/2 channels in 300 live categories were shown; the figures are the
    // whole process's peak and the time until the cached catalogue appeared.
    const double shownMs = vkbench::timeRestore(n / 2, 300);
    return answer({{QStringLiteral("restore_peak_mb"), vkbench::peakResidentMb()},
                   {QStringLiteral("restore_shown_ms"), shownMs}});
}

int xtreamPhase(int n, int port)
{
    ParsedPlaylistPtr playlist;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    // `loading` keeps the load's task in scope until the wait below ends; the clock covers the
    // whole request and parse.
    auto loading = vkbench::loadCatalogue(QStringLiteral("http://127.0.0.1:%1").arg(port), &playlist, &done);
    // Waits up to 600 s for the load, then requires exactly n live channels.
    if (!spinUntil([&] { return done; }, 600000, 5) || !playlist || playlist->channels().size() != n) {
        std::fprintf(stderr, "scale: the Xtream list did not load\n");
        return 1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return answer({{QStringLiteral("xtream_peak_mb"), vkbench::peakResidentMb()}, {QStringLiteral("xtream_ms"), ms}});
}

int livePhase(int n)
{
    // The throw-away home is set up before the application object, so everything the phase opens
    // lands in it.
    const vkbench::ThrowAwayHome home(vkbench::ThrowAwayHome::DataConfigAndCache);
    int argc = 1;
    char name[] = "bench_scale";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // As the program's entry does before the first engine.
    capMallocArenas();
    MpvLibrary::load();
    // The store is reopened inside the throw-away home rather than the default profile.
    KeyValueStore::reopen(home.path() + "/store.sqlite");
    vkbench::LoopbackServer server;
    // Every /logo/<digits>.png request gets the same 64 by 64 PNG; the generated channels point
    // their logos at this server's port.
    const std::string logo = vkbench::solidPng(64, 64, QColor(40, 140, 220), QImage::Format_ARGB32);
    server.http.Get(R"(/logo/\d+\.png)",
                    [&logo](const httplib::Request &, httplib::Response &res) { res.set_content(logo, "image/png"); });
    server.start();

    QStringList categories;
    for (int c = 0; c < kLiveCategories; ++c)
        categories.append(vkbench::liveCategoryName(c));
    // Each settings task runs to its end before the next starts, so the categories are registered
    // after both stores are initialized.
    run(AppParentalControls::initialize());
    run(AppMediaSettings::initialize());
    run(AppParentalControls::setBlockAdultContent(false));
    AppMediaSettings::registerCategories(MediaCategoryKind::live, categories);

    auto *navigator = new PageNavigator;
    // With animation off, a push shows the page at once, without a transition.
    navigator->setAnimated(false);
    KestrovaViewport viewport(navigator);
    viewport.resize(1280, 720);
    viewport.show();
    QList<LiveTvChannelPtr> channels = vkbench::makeLiveChannels(n, kLiveCategories, server.port);
    // After half a second of event processing the base figure is read, and the peak is reset so
    // live_peak_mb counts only what follows.
    spin(500);
    const double baseMb = vkbench::residentMb();
    vkbench::resetPeak();

    LiveTvFields fields;
    fields.session = vkbench::makeLiveSession(std::move(channels), categories);
    fields.onSectionChanged = [](MediaLibrarySection) {};
    fields.onPlay = [](LiveTvChannelPtr) -> QCoro::Task<void> { co_return; };
    fields.previewEnabled = false;
    // The page takes the session and channels by move; the base figure above already included
    // them.
    auto *page = new LiveTvScreen(std::move(fields));
    bool painted = false;
    QObject::connect(page, &KestrovaCanvasWidget::painted, [&] { painted = true; });
    navigator->push(page);
    // Waits up to 20 s for the page's first paint before any key is sent.
    spinUntil([&] { return painted; }, 20000);
    spin(300);
    // List Downs, sidebar Downs over categories, a search that matches ~1 %.
    sendKey(page, Qt::Key_Right);
    for (int i = 0; i < 60; ++i) {
        sendKey(page, Qt::Key_Down);
        spin(15);
    }
    // Escape returns to the sidebar, twelve Downs walk the categories, then Ups continue until the
    // sidebar index is 1, at most 200 times.
    sendKey(page, Qt::Key_Escape);
    for (int i = 0; i < 12; ++i) {
        sendKey(page, Qt::Key_Down);
        spin(30);
    }
    for (int i = 0; i < 200 && page->sidebarIndex() != 1; ++i) {
        sendKey(page, Qt::Key_Up);
        spin(20);
    }
    QLineEdit *field = page->searchField();
    // Three rounds of typing "zul" into the search field, then three Backspaces that clear it; the
    // visible count is printed after the first round only.
    for (int round = 0; round < 3; ++round) {
        field->setFocus();
        spin(50);
        sendKey(field, Qt::Key_Z, QStringLiteral("z"));
        sendKey(field, Qt::Key_U, QStringLiteral("u"));
        sendKey(field, Qt::Key_L, QStringLiteral("l"));
        spin(400);
        if (round == 0)
            std::fprintf(stderr, "live: the search shows %d of %d\n", page->visibleCount(), n);
        for (int i = 0; i < 3; ++i)
            sendKey(field, Qt::Key_Backspace);
        spin(400);
    }
    // The peak is read while the page is still pushed, before removing it.
    const double peakMb = vkbench::peakResidentMb();
    navigator->remove(page);
    spin(100);
    return answer({{QStringLiteral("live_peak_mb"), peakMb}, {QStringLiteral("live_base_mb"), baseMb}});
}

int libraryPhase(int n, int port)
{
    int argc = 1;
    char name[] = "bench_scale";
    char *argv[] = {name, nullptr};
    // This phase builds its own widget application because runPhase creates none for it.
    QApplication app(argc, argv);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    ParsedPlaylistPtr playlist;
    bool done = false;
    auto loading = vkbench::loadCatalogue(base, &playlist, &done);
    if (!spinUntil([&] { return done; }, 600000, 5) || !playlist || playlist->items().size() != n) {
        std::fprintf(stderr, "scale: the library did not load\n");
        return 1;
    }
    // Resident size once the catalogue is loaded and before any window exists.
    const double loadedMb = vkbench::residentMb();

    VelmoraApp root;
    root.resize(1920, 1080);
    root.show();
    root.start();
    root.navigator()->setAnimated(false);
    spin(300, 5);
    auto session = std::make_shared<const PlaylistSession>(playlist, base, QStringLiteral("bench:secret"));
    // This function's own reference is dropped, leaving the catalogue reachable through the
    // session.
    playlist.reset();
    auto *hub = new SectionHub(std::move(session), MediaLibrarySection::movies);
    MediaLibraryScreen *page = hub->moviesPage();
    bool painted = false;
    QObject::connect(page, &KestrovaCanvasWidget::painted, page, [&] { painted = true; });
    root.navigator()->push(hub);
    spinUntil([&] { return painted; }, 20000, 5);
    // Waits up to 5 s for the first screen's poster requests to finish before sending keys.
    spinUntil([&] { return page->posterRequestsInFlight() == 0; }, 5000, 5);
    // Sends only a key press, then repaints the page synchronously, so every key's frame is
    // painted while the peak is being tracked.
    const auto key = [&](QWidget *target, Qt::Key k, const QString &text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
        page->repaint();
    };
    // Into the grid and down, the sidebar, a search over "All".
    key(page, Qt::Key_Right);
    for (int i = 0; i < 100; ++i) {
        key(page, Qt::Key_Down);
        spin(15, 5);
    }
    key(page, Qt::Key_Left);
    for (int i = 0; i < 6; ++i) {
        key(page, Qt::Key_Down);
        // Each sidebar move waits until no selection is pending, up to 10 s, before the next key.
        spinUntil([&] { return page->selectionsPending() == 0; }, 10000, 5);
    }
    // Ups until the sidebar index is at most 1, no more than 80 keys.
    for (int i = 0; i < 80 && page->sidebarIndex() > 1; ++i) {
        key(page, Qt::Key_Up);
        spinUntil([&] { return page->selectionsPending() == 0; }, 10000, 5);
    }
    QLineEdit *field = page->searchField();
    for (int round = 0; round < 3; ++round) {
        field->setFocus();
        for (const char *letter : {"p", "e", "l"})
            key(field, Qt::Key_P, QString::fromLatin1(letter));
        spin(200, 5);
        // Clears the search between rounds, so each round types "pel" into an empty field.
        page->clearSearch();
        spin(100, 5);
    }
    const double peakMb = vkbench::peakResidentMb();
    root.navigator()->remove(hub);
    spin(100, 5);
    return answer({{QStringLiteral("library_peak_mb"), peakMb}, {QStringLiteral("library_loaded_mb"), loadedMb}});
}

int runPhase(const QString &phase, int n, const QStringList &args)
{
    // Returns the argument after `option`, or an empty string, which toInt turns into 0.
    const auto value = [&](const QString &option) {
        const qsizetype at = args.indexOf(option);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    // The live phase builds its own QApplication, so it is dispatched before any application
    // object exists here; only one may exist per process.
    if (phase == u"live")
        return livePhase(n);
    int argc = 1;
    char name[] = "bench_scale";
    char *argv[] = {name, nullptr};
    // argc and argv are locals here because QCoreApplication keeps a reference to argc, which must
    // outlive it.
    if (phase == u"library")
        return libraryPhase(n, value(QStringLiteral("--port")).toInt());
    QCoreApplication app(argc, argv);
    if (phase == u"m3u")
        return m3uPhase(n, value(QStringLiteral("--file")));
    if (phase == u"cache-write")
        return cacheWritePhase(n);
    if (phase == u"cache-read")
        return cacheReadPhase(n);
    if (phase == u"restore")
        return restorePhase(n);
    if (phase == u"xtream")
        return xtreamPhase(n, value(QStringLiteral("--port")).toInt());
    std::fprintf(stderr, "scale: no phase %s\n", qPrintable(phase));
    // Exit code 2 marks an unknown phase name.
    return 2;
}

// ---- the parent: runs each phase in a fresh process ----

class Phases {
public:
    explicit Phases(int n) : m_n(n) {}

    // Runs `phase` with HOME and the XDG folders under `home` and adds the
    // figures of its last line; false when it failed.
    bool run(const QString &phase, const QString &home, const QStringList &extra = {},
             const QString &platform = QString())
    {
        // Starts from the parent's environment and points HOME and the three XDG folders into
        // `home`, so each phase's store, config and cache live there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        // The platform is set only when given; main passes xcb to the live phase when a display
        // exists.
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        // Reruns this executable as "phase <name> --n n" plus the extra arguments; main spots the
        // leading "phase".
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{QStringLiteral("phase"), phase, QStringLiteral("--n"), QString::number(m_n)} + extra);
        // Waits without a time limit.
        child.waitForFinished(-1);
        const QByteArray out = child.readAllStandardOutput().trimmed();
        // When the output has a single line, lastIndexOf returns -1 and the whole output is taken.
        const QByteArray last = out.mid(out.lastIndexOf('\n') + 1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || last.isEmpty()) {
            std::fprintf(stderr, "scale: phase %s failed\n", qPrintable(phase));
            return false;
        }
        // Pairs without a key before "=" are skipped; a key seen again overwrites the earlier
        // figure.
        for (const QByteArray &pair : last.split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                m_figures.insert(QString::fromUtf8(pair.left(eq)), pair.mid(eq + 1).toDouble());
        }
        std::fprintf(stderr, "phase %s: %s (%.1f s)\n", qPrintable(phase), last.constData(),
                     double(clock.elapsed()) / 1000.0);
        return true;
    }
    void set(const QString &key, double value) { m_figures.insert(key, value); }
    // A key no phase reported reads as 0.
    double get(const QString &key) const { return m_figures.value(key); }

private:
    int m_n;
    QMap<QString, double> m_figures;
};

} // namespace

int main(int argc, char **argv)
{
    // Arguments are read before any application object exists, since a phase child creates its
    // own.
    int n = 1000000;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const qsizetype at = args.indexOf(QStringLiteral("--n"));
    if (at >= 0 && at + 1 < args.size())
        n = std::max(10, args.at(at + 1).toInt());
    if (args.value(0) == u"phase")
        return runPhase(args.value(1), n, args);

    QCoreApplication app(argc, argv);
    Phases phases(n);
    // All phase homes live under one temporary folder, removed when main returns.
    QTemporaryDir homes;
    const auto freshHome = [&](const QString &name) { return homes.filePath(name); };

    const QString m3uPath = vkbench::outDir() + QStringLiteral("/scale_%1.m3u").arg(n);
    {
        const QByteArray body = vkbench::makeM3u(n);
        QFile f(m3uPath);
        // The playlist is written to disk so the m3u phase reads it in its own process; it is
        // removed once that phase ends.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size()) {
            std::fprintf(stderr, "scale: could not write %s\n", qPrintable(m3uPath));
            return 1;
        }
        phases.set(QStringLiteral("m3u_file_mb"), mb(body.size()));
    }
    // Each later phase runs only if every earlier one succeeded.
    bool ok = phases.run(QStringLiteral("m3u"), freshHome(QStringLiteral("m3u")), {QStringLiteral("--file"), m3uPath});
    QFile::remove(m3uPath);

    // The writer, the reader and the restore share one profile.
    const QString restoreHome = freshHome(QStringLiteral("restore"));
    ok = ok && phases.run(QStringLiteral("cache-write"), restoreHome);
    ok = ok && phases.run(QStringLiteral("cache-read"), restoreHome);
    ok = ok && phases.run(QStringLiteral("restore"), restoreHome);
    // The shared profile is removed after its three phases, whatever their result.
    QDir(restoreHome).removeRecursively();

    if (ok) {
        // The provider lives in this block, so its server answers while the xtream child runs and
        // stops afterwards.
        vkbench::XtreamProvider provider;
        provider.liveCategories = vkbench::xtreamCategoriesReply(300, 0);
        provider.live = vkbench::makeXtreamLiveReply(n).toStdString();
        phases.set(QStringLiteral("xtream_body_mb"), mb(qint64(provider.live.size())));
        provider.start();
        ok = phases.run(QStringLiteral("xtream"), freshHome(QStringLiteral("xtream")),
                        {QStringLiteral("--port"), QString::number(provider.port)});
    }

    // The live phase runs on xcb when a display is set, otherwise with the platform the
    // environment already chooses.
    ok = ok && phases.run(QStringLiteral("live"), freshHome(QStringLiteral("live")), {},
                          qEnvironmentVariableIsEmpty("DISPLAY") ? QString() : QStringLiteral("xcb"));

    if (ok) {
        // Four fifths movies and the rest series: n=1,000,000 gives 800,000 and 200,000.
        const int movies = n * 4 / 5, series = n - movies;
        vkbench::XtreamProvider provider;
        const std::string base = provider.base();
        provider.liveCategories = vkbench::xtreamCategoriesReply(1, 1);
        provider.vodCategories = vkbench::xtreamCategoriesReply(kLibraryCategories, 100);
        provider.seriesCategories = vkbench::xtreamCategoriesReply(100, 600);
        provider.vod = vkbench::libraryVodReply(base, movies, movies / 6, kLibraryCategories);
        provider.series = vkbench::librarySeriesReply(base, series);
        provider.poster = vkbench::solidPng(200, 300, QColor(40, 90, 160), QImage::Format_RGB32);
        provider.start();
        ok = phases.run(QStringLiteral("library"), freshHome(QStringLiteral("library")),
                        {QStringLiteral("--port"), QString::number(provider.port)});
    }
    if (!ok)
        return 1;

    // These figures appear on stderr only; the reported line below omits them.
    std::fprintf(stderr,
                 "M3U file %.1f MB; cache file %.1f MB, its read's peak %.1f MB; restore shown in %.0f ms; Xtream "
                 "reply %.1f MB, loaded in %.0f ms; library resident after its load %.1f MB\n",
                 phases.get("m3u_file_mb"), phases.get("cache_file_mb"), phases.get("cache_peak_mb"),
                 phases.get("restore_shown_ms"), phases.get("xtream_body_mb"), phases.get("xtream_ms"),
                 phases.get("library_loaded_mb"));
    // The report uses this fixed order of keys, each read from the phase figures.
    Figures line;
    for (const char *key : {"m3u_peak_mb", "m3u_file_mb", "restore_peak_mb", "cache_peak_mb", "xtream_peak_mb",
                            "live_peak_mb", "live_base_mb", "library_peak_mb", "m3u_ms", "xtream_ms", "restore_ms"})
        line.emplace_back(QString::fromLatin1(key), phases.get(QString::fromLatin1(key)));
    vkbench::report(QStringLiteral("scale n=%1").arg(n), line);
    return 0;
}
