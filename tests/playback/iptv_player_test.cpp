// The engine player against real libmpv playing generated media on loopback.
#include "async_test.h"
#include "test_media.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/errors.h"
#include "playback/iptv_player.h"
#include "playback/mpv_library.h"
#include "prefs/app_buffer_length.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Collects the developer log lines written while it lives.
class LogCapture {
public:
    // Clears the shared lines and installs itself as Qt's message handler; the destructor restores
    // the previous handler, so only messages logged while the capture lives are collected. The
    // storage is static because a Qt message handler is a plain function with no object.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines()
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        // Takes the same mutex as lines(), so reading the list never overlaps with adding a line.
        std::lock_guard lock(s_mutex);
        s_lines << text;
    }
    QtMessageHandler m_previous;
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
};

// Parses a property's text as a number and gives -1 when it does not parse, so a failed parse
// cannot match an expected 0 or any other non-negative value.
double number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : -1;
}

} // namespace

TEST(MpvLibrary, LoadsFromTheEnvironmentPathOrFallsBackToTheFileNames)
{
    // candidates puts LIBMPV_LIBRARY_PATH first, then the two sonames; open tries them in order,
    // so the missing path falls through to libmpv.so.2, which the test expects to be installed.
    qputenv("LIBMPV_LIBRARY_PATH", "/nonexistent/libmpv-test.so");
    const QStringList names = MpvLibrary::candidates();
    EXPECT_EQ(names, (QStringList{"/nonexistent/libmpv-test.so", "libmpv.so.2", "libmpv.so.1"}));
    const auto handle = MpvLibrary::open(names);
    EXPECT_EQ(handle->path, "libmpv.so.2");
    // The client API version keeps its major number in the upper 16 bits, so the shift checks that
    // the loaded library reports major version 1 or above.
    EXPECT_GE(handle->api.client_api_version() >> 16, 1UL);

    // A bare soname in the variable works too, and with the variable unset it drops out of the
    // list.
    qputenv("LIBMPV_LIBRARY_PATH", "libmpv.so.2");
    EXPECT_EQ(MpvLibrary::open(MpvLibrary::candidates())->path, "libmpv.so.2");
    qunsetenv("LIBMPV_LIBRARY_PATH");
    EXPECT_EQ(MpvLibrary::candidates(), (QStringList{"libmpv.so.2", "libmpv.so.1"}));
}

TEST(MpvLibrary, NoLoadableCandidateIsAClearError)
{
    // libz loads but is not libmpv: a library without the functions does not count.
    try {
        // open must try every candidate and gather each reason into one StateError: a path that
        // does not load, and a library that loads but lacks mpv_client_api_version.
        MpvLibrary::open({"/nonexistent/libmpv.so.2", "libz.so.1"});
        FAIL() << "expected a failure";
    } catch (const StateError &error) {
        const QString text = error.message();
        EXPECT_TRUE(text.startsWith("libmpv could not be loaded")) << text.toStdString();
        EXPECT_TRUE(text.contains("/nonexistent/libmpv.so.2")) << text.toStdString();
        EXPECT_TRUE(text.contains("libz.so.1 (no mpv_client_api_version)")) << text.toStdString();
    }
}

TEST(MpvLibrary, TheAppLibraryNeverLinksAgainstLibmpv)
{
    QProcess nm;
    // Lists the undefined dynamic symbols of the built app library; any mpv_ name there would mean
    // a direct link to libmpv. The emptiness check keeps a failed nm run from passing the test.
    nm.start("nm", {"-D", "--undefined-only", QStringLiteral(VK_BINARY_DIR "/data/libapp.so")});
    ASSERT_TRUE(nm.waitForFinished(30000));
    const QString undefined = QString::fromUtf8(nm.readAllStandardOutput());
    ASSERT_FALSE(undefined.isEmpty());
    EXPECT_FALSE(undefined.contains("mpv_")) << "direct libmpv calls bypass the run-time loading";
}

TEST(IptvPlayer, EachBufferProfileReachesLibmpv)
{
    struct Case {
        AppBufferLength setting;
        bool vlcProfile;
        double cacheSecs, networkTimeout, demuxerBytes;
    };
    // Cache seconds follow the setting under the ordinary profile while timeout and demuxer size
    // stay at 30 s and 64 MiB; the other profile, tried with fast, sets 60 s, 60 s and 128 MiB
    // instead.
    const Case cases[] = {
        {AppBufferLength::fast, false, 10, 30, 64 << 20},
        {AppBufferLength::standard, false, 20, 30, 64 << 20},
        {AppBufferLength::stable, false, 35, 30, 64 << 20},
        {AppBufferLength::fast, true, 60, 60, 128 << 20},
    };
    for (const Case &c : cases) {
        // Labels each case as the setting's value times ten plus the profile flag; for example, a
        // setting value of 2 with the other profile reads 21.
        SCOPED_TRACE(int(c.setting) * 10 + c.vlcProfile);
        // The setting must be chosen before the player is created, since creation is when it is
        // applied.
        vktest::await(AppBufferSettings::choose(c.setting));
        MpvPlayerPtr player = vktest::await(IptvPlayer::create(c.vlcProfile));
        EXPECT_EQ(number(player->propertyText("cache-secs")), c.cacheSecs);
        EXPECT_EQ(number(player->propertyText("network-timeout")), c.networkTimeout);
        EXPECT_EQ(number(player->propertyText("demuxer-max-bytes")), c.demuxerBytes);
        // The back-buffer limit is 32 MiB in every case, whatever the setting or profile.
        EXPECT_EQ(number(player->propertyText("demuxer-max-back-bytes")), 32 << 20);
        EXPECT_EQ(player->propertyText("force-seekable"), "yes");
        EXPECT_EQ(player->propertyText("cache"), "yes");
        EXPECT_EQ(player->propertyText("cache-on-disk"), "no");
        EXPECT_EQ(player->propertyText("cache-pause"), "yes");
        EXPECT_EQ(player->propertyText("cache-pause-initial"), "no");
        EXPECT_EQ(number(player->propertyText("cache-pause-wait")), 2);
        EXPECT_EQ(player->propertyText("hwdec"), "auto-safe");
        EXPECT_EQ(player->propertyText("user-agent"), "VLC/3.0.21 LibVLC/3.0.21");
        EXPECT_EQ(player->propertyText("title"), "VELMORA");
        EXPECT_EQ(player->propertyText("vo"), "null");
        EXPECT_EQ(player->propertyText("config"), "no");
        EXPECT_EQ(player->propertyText("ytdl"), "no");
        EXPECT_EQ(player->propertyText("input-default-bindings"), "no");
        // protocol_whitelist limits which protocols ffmpeg may open for these players.
        EXPECT_EQ(player->propertyText("demuxer-lavf-o"),
                  "protocol_whitelist=udp,rtp,tcp,tls,data,file,http,https,crypto");
    }
    // Restores standard so later tests start from the same setting.
    vktest::await(AppBufferSettings::choose(AppBufferLength::standard));
}

TEST(IptvPlayer, TheBufferSettingCountsWhenAPlayerIsCreated)
{
    vktest::await(AppBufferSettings::choose(AppBufferLength::stable));
    MpvPlayerPtr running = vktest::await(IptvPlayer::create(false));
    vktest::await(AppBufferSettings::choose(AppBufferLength::fast));
    MpvPlayerPtr next = vktest::await(IptvPlayer::create(false));
    // The running player keeps 35 s after the setting changes to fast; only the player created
    // afterwards gets 10 s.
    EXPECT_EQ(number(running->propertyText("cache-secs")), 35);
    EXPECT_EQ(number(next->propertyText("cache-secs")), 10);
    vktest::await(AppBufferSettings::choose(AppBufferLength::standard));
}

TEST(IptvPlayer, ARefusedPropertyIsSkippedAndTheRestIsApplied)
{
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    // setProperties applies each pair on its own and returns the names libmpv refused, in order.
    // An unknown name and a value that does not parse are both skipped, and the valid pairs before
    // and after them still take effect.
    const QStringList refused = vktest::await(player->setProperties(
        {{"cache-secs", "11"}, {"no-such-property", "1"}, {"network-timeout", "notanumber"}, {"hwdec", "no"}}));
    EXPECT_EQ(refused, (QStringList{"no-such-property", "network-timeout"}));
    EXPECT_EQ(number(player->propertyText("cache-secs")), 11);
    EXPECT_EQ(player->propertyText("hwdec"), "no");
}

TEST(IptvPlayer, HeadersTravelWithPlaylistAndSegmentRequests)
{
    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server);
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    // The values contain commas and parentheses, so any splitting on commas would show up; each
    // header must arrive intact on both the playlist and the segment request.
    const HttpHeaders headers{{"User-Agent", "KestrovaTest/1.0 (X11, Linux)"},
                              {"Referer", "http://portal.example/a,b"},
                              {"X-Test", "one, two"}};
    vktest::await(player->open(IptvMedia{server.url("/media/hls/index.m3u8").toString(), headers}));
    ASSERT_TRUE(vktest::waitUntil([&] { return player->playing(); }, 10s));
    // Playing alone does not prove the first segment was fetched, so its hit is awaited before its
    // headers are read.
    ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/media/hls/seg0.ts") > 0; }));
    for (const std::string path : {"/media/hls/index.m3u8", "/media/hls/seg0.ts"}) {
        SCOPED_TRACE(path);
        const auto request = server.last(path);
        EXPECT_EQ(request.header("User-Agent"), "KestrovaTest/1.0 (X11, Linux)");
        EXPECT_EQ(request.header("Referer"), "http://portal.example/a,b");
        EXPECT_EQ(request.header("X-Test"), "one, two");
    }
}

TEST(IptvPlayer, PlayingMeansRealPlaybackAndAnErrorIsTheEndOfTheFile)
{
    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server);
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    // playing is false before any media is opened, turns true only during playback, and goes false
    // again after pause.
    EXPECT_FALSE(player->playing());
    QStringList errors;
    QObject::connect(player.get(), &MpvPlayer::errorReported, [&](const QString &e) { errors << e; });
    vktest::await(player->open(IptvMedia{server.url("/media/clip.ts").toString(), {}}));
    ASSERT_TRUE(vktest::waitUntil([&] { return player->playing(); }, 10s));
    EXPECT_GT(player->duration(), 3s);
    vktest::await(player->setPaused(true));
    EXPECT_TRUE(vktest::waitUntil([&] { return !player->playing(); }));
    EXPECT_TRUE(errors.isEmpty());

    // A missing file must be reported through errorReported and leave playing false.
    vktest::await(player->open(IptvMedia{server.url("/missing.ts").toString(), {}}));
    ASSERT_TRUE(vktest::waitUntil([&] { return !errors.isEmpty(); }, 10s));
    EXPECT_FALSE(player->playing());
}

TEST(IptvPlayer, LibmpvLogLinesNeverCarryTheStreamCredentials)
{
    vktest::TestServer server;
    LogCapture log;
    {
        MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
        bool failed = false;
        QObject::connect(player.get(), &MpvPlayer::errorReported, [&] { failed = true; });
        // The URL carries a password in its path and a token in its query; the failed open makes
        // libmpv log error lines, and they must mention the host but neither secret.
        const QString url = server.url("/live/kestrel/s3cr3tPass/1001.ts?token=t0ken").toString();
        vktest::await(player->open(IptvMedia{url, {}}));
        ASSERT_TRUE(vktest::waitUntil([&] { return failed; }, 10s));
        // Gives libmpv's log lines time to arrive before the player is destroyed at the end of the
        // block.
        vktest::spin(200ms);
    }
    const QStringList lines = log.lines().filter("mpv ");
    ASSERT_FALSE(lines.isEmpty()) << "libmpv reported nothing at error level";
    // Requiring the loopback address in some line shows that the lines do name the stream, so the
    // missing secrets prove redaction rather than silence.
    EXPECT_FALSE(lines.filter("127.0.0.1").isEmpty()) << lines.join('\n').toStdString();
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains("s3cr3tPass")) << line.toStdString();
        EXPECT_FALSE(line.contains("t0ken")) << line.toStdString();
    }
}

TEST(IptvPlayer, RedactionKeepsOnlySchemeHostAndPort)
{
    // redactLogLine cuts any URL down to scheme, host and port plus an ellipsis, dropping user
    // info, path and query. A bare path that matches the stream becomes /…, and an address with no
    // path is left as it is.
    const QString url = "http://user:pw@tv.example:8080/live/user/pw/7.ts?x=1";
    const struct {
        QString line, expected;
    } cases[] = {
        {"Failed to open " + url + ".", "Failed to open http://tv.example:8080/…"},
        {"'https://a.example/get.php?username=u&password=p' x", "'https://a.example/…' x"},
        {"segment /live/user/pw/7.ts?x=1 lost", "segment /… lost"},
        {"segment /live/user/pw/7.ts lost", "segment /… lost"},
        {"tcp://10.0.0.1:5000 refused", "tcp://10.0.0.1:5000 refused"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MpvPlayer::redactLogLine(c.line, url), c.expected) << c.line.toStdString();
}

TEST(IptvPlayer, NothingOfLibmpvOrFfmpegReachesStderrWithAStreamAddress)
{
    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server, "/live/kestrel/s3cr3tPass");
    fflush(stderr);
    const QString capture = vktest::TestProfile::root() + "/stderr.txt";
    // Points file descriptor 2 at a file for the duration, so output written straight to stderr by
    // native code is captured too; each fflush keeps buffered text on the right side of a switch.
    const int saved = dup(2);
    const int file = ::open(capture.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    {
        // The first core owns ffmpeg's log; once it is gone, later cores must not fall back to stderr.
        MpvPlayerPtr first = vktest::await(IptvPlayer::create(false));
        MpvPlayerPtr second = vktest::await(IptvPlayer::create(false));
        // Dropping the first core and waiting for its teardown ends its hold on ffmpeg's log; the
        // second core then plays a stream whose path holds the secret.
        first.reset();
        vktest::spin(100ms);
        MpvCore::waitForTeardowns();
        vktest::await(second->open(IptvMedia{server.url("/live/kestrel/s3cr3tPass/hls/index.m3u8").toString(), {}}));
        vktest::waitUntil([&] { return second->playing(); }, 10s);
        vktest::spin(500ms);
    }
    // Waits for every core to finish tearing down, so its last output lands in the file before
    // stderr is restored.
    MpvCore::waitForTeardowns();
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(file);
    QFile written(capture);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_FALSE(text.contains("s3cr3tPass")) << text.toStdString();
}

TEST(IptvPlayer, AReleasedPlayerLetsItsCoreGoAtOnce)
{
    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server);
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    vktest::await(player->open(IptvMedia{server.url("/media/hls/index.m3u8").toString(), {}}));
    ASSERT_TRUE(vktest::waitUntil([&] { return player->playing(); }, 10s));
    const int cores = MpvCore::liveCount();
    // No event loop turns here: a core kept until the object's deferred
    // deletion would go on streaming in the background.
    player.reset();
    // The core count drops within the reset call itself.
    EXPECT_EQ(MpvCore::liveCount(), cores - 1);
    MpvCore::waitForTeardowns();
    const int hits = server.totalHits();
    // Once teardown is done, 1.5 s without new requests shows that no streaming goes on in the
    // background.
    vktest::spin(1500ms);
    EXPECT_EQ(server.totalHits(), hits);
}
