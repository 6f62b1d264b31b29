// The real program under the session's X server with a loopback Xtream
// service whose channels are HLS of one colour each: home, Live TV, a
// category, a channel, Enter plays full window, Back returns to the live
// page with the highlight and the preview where they were.
#include "async_test.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "services/saved_service_lookup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Before Xlib, whose macros (Success, None) would break it.
#include <httplib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

// After the Qt headers: it brings in Xlib, whose macros clash with them.
#include "x_window_lookup.h"

#include <cstdio>
#include <optional>
#include <set>

using namespace std::chrono_literals;

namespace {

// The program's window, its pixels and its keys, read and sent with Xlib.
class XWindowDriver : public vktest::XDisplayConnection {
public:
    bool ok() const { return m_display != nullptr; }

    std::optional<Window> windowOf(qint64 pid) const
    {
        XWindowAttributes attributes;
        const std::optional<Window> found = vktest::viewableWindowOf(m_display, pid, &attributes);
        if (found && m_redirected.insert(*found).second) {
            int event, error;
            if (XCompositeQueryExtension(m_display, &event, &error))
                XCompositeRedirectWindow(m_display, *found, CompositeRedirectAutomatic);
            XSync(m_display, False);
        }
        return found;
    }

    // The colour at a window point (the window's own pixels).
    QRgb pixel(Window window, QPoint at) const
    {
        XSync(m_display, False);
        const Pixmap pixmap = XCompositeNameWindowPixmap(m_display, window);
        XImage *image = XGetImage(m_display, pixmap, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        XFreePixmap(m_display, pixmap);
        if (!image)
            image = XGetImage(m_display, window, at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const QRgb value = QRgb(XGetPixel(image, 0, 0)) | 0xFF000000u;
        XDestroyImage(image);
        return value;
    }

    QString describe(Window window) const
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_display, window, &a))
            return QStringLiteral("gone");
        return QStringLiteral("%1x%2+%3+%4 map %5 depth %6")
            .arg(a.width)
            .arg(a.height)
            .arg(a.x)
            .arg(a.y)
            .arg(a.map_state)
            .arg(a.depth);
    }

    // The whole window at 1280 x 720, for a look when a check fails.
    QImage grab(Window window) const
    {
        const Pixmap pixmap = XCompositeNameWindowPixmap(m_display, window);
        XImage *image = XGetImage(m_display, pixmap, 0, 0, 1280, 720, AllPlanes, ZPixmap);
        XFreePixmap(m_display, pixmap);
        if (!image)
            return {};
        QImage result(1280, 720, QImage::Format_RGB32);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                result.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return result;
    }

private:
    mutable std::set<Window> m_redirected;
};

struct Colour {
    const char *name;
    const char *ffmpeg;
    QRgb rgb;
};
const Colour kColours[] = {
    {"Red One", "0xD02020", 0xD02020}, {"Blue Two", "0x2040D0", 0x2040D0}, {"Green Three", "0x20C040", 0x20C040}};

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 48 && std::abs(qGreen(a) - qGreen(b)) < 48 &&
           std::abs(qBlue(a) - qBlue(b)) < 48;
}

// HLS of one colour a channel, segments named after the channel.
QString makeMedia(const QString &dir)
{
    for (int i = 0; i < 3; ++i) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-loglevel",
                                "error",
                                "-nostdin",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                QStringLiteral("color=c=%1:s=320x180:r=25:d=30").arg(kColours[i].ffmpeg),
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-g",
                                "25",
                                "-pix_fmt",
                                "yuv420p",
                                "-f",
                                "hls",
                                "-hls_time",
                                "1",
                                "-hls_list_size",
                                "0",
                                "-hls_playlist_type",
                                "vod",
                                "-hls_segment_filename",
                                QStringLiteral("%1/c%2_%d.ts").arg(dir).arg(i),
                                QStringLiteral("%1/c%2.m3u8").arg(dir).arg(i)});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return QString::fromUtf8(ffmpeg.readAllStandardError());
    }
    return {};
}

std::string readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

} // namespace

TEST(LiveTvEndToEnd, HomeToAChannelFullWindowAndBackToTheSameHighlight)
{
    XWindowDriver x;
    if (!x.ok())
        GTEST_SKIP() << "no X display (run inside scripts/with-test-session)";
    QTemporaryDir dir;
    const QString media = dir.filePath("media");
    QDir().mkpath(media);
    const QString made = makeMedia(media);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();

    // The Xtream service: two categories, "Reds" (the red channel) and
    // "Others" (blue, green); live streams under /live/alice/pw/.
    vktest::TestServer server;
    const std::string account =
        R"({"user_info":{"username":"alice","password":"pw","auth":1,"status":"Active","exp_date":"4102444800"},)"
        R"("server_info":{"url":"127.0.0.1","port":")" +
        std::to_string(server.port()) + R"(","server_protocol":"http"}})";
    const std::string categories =
        R"([{"category_id":"1","category_name":"Reds"},{"category_id":"2","category_name":"Others"}])";
    std::string streams = "[";
    for (int i = 0; i < 3; ++i) {
        streams += std::string(i ? "," : "") + R"({"num":)" + std::to_string(i + 1) + R"(,"name":")" +
                   kColours[i].name + R"(","stream_type":"live","stream_id":)" + std::to_string(i + 1) +
                   R"(,"category_id":")" + (i == 0 ? "1" : "2") + R"("})";
    }
    streams += "]";
    server.route("/player_api.php", [=](const httplib::Request &req, httplib::Response &res) {
        const std::string action = req.has_param("action") ? req.get_param_value("action") : "";
        res.set_header("Connection", "close");
        if (action.empty())
            res.set_content(account, "application/json");
        else if (action == "get_live_categories")
            res.set_content(categories, "application/json");
        else if (action == "get_live_streams")
            res.set_content(streams, "application/json");
        else
            res.set_content("[]", "application/json");
    });
    for (int i = 0; i < 3; ++i) {
        const std::string playlist = readFile(media + QStringLiteral("/c%1.m3u8").arg(i));
        server.route("/live/alice/pw/" + std::to_string(i + 1) + ".ts",
                     [playlist](const httplib::Request &, httplib::Response &res) {
                         res.set_content(playlist, "application/vnd.apple.mpegurl");
                     });
    }
    QDirIterator segments(media, {QStringLiteral("*.ts")}, QDir::Files);
    while (segments.hasNext()) {
        const QString path = segments.next();
        server.file("/live/alice/pw/" + QFileInfo(path).fileName().toStdString(), path.toStdString(), "video/mp2t");
    }

    // A throw-away profile with that service active (an older installation's
    // plain password, which the program moves into its secure store).
    const QString home = dir.filePath("home");
    QDir().mkpath(home + "/.local/share/velmora_kestrova");
    {
        vk::KeyValueStore store(home + "/.local/share/velmora_kestrova/preferences.sqlite");
        store.setString(vk::active_keys::id, QStringLiteral("svcE2E"));
        store.setString(vk::active_keys::name, QStringLiteral("Colours"));
        store.setString(vk::active_keys::server, server.url(QStringLiteral("/")).toString());
        store.setString(vk::active_keys::username, QStringLiteral("alice"));
        store.setString(QStringLiteral("active_password"), QStringLiteral("pw"));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("VK_WEATHER_GEOCODING_URL", "http://127.0.0.1:9");
    env.insert("VK_WEATHER_FORECAST_URL", "http://127.0.0.1:9/");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VK_HOST_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());
    std::optional<Window> window;
    ASSERT_TRUE(vktest::waitUntil([&] { return (window = x.windowOf(program.processId())).has_value(); }, 20s));
    // The home has loaded the service's catalogue.
    ASSERT_TRUE(vktest::waitUntil([&] { return !server.requestsTo("/player_api.php").empty(); }, 20s));
    vktest::spin(3000ms);

    // The top-level window is made again when the first video surface
    // appears: it is looked up afresh each time.
    const auto current = [&] {
        if (auto now = x.windowOf(program.processId()))
            window = now;
        return *window;
    };
    const auto press = [&](KeySym key) {
        x.pressKey(current(), key);
        vktest::spin(400ms);
    };
    const auto shows = [&](QPoint at, QRgb colour, std::chrono::milliseconds limit) {
        const bool shown = vktest::waitUntil([&] { return near(x.pixel(current(), at), colour); }, limit);
        if (!shown)
            std::fprintf(stderr, "at (%d, %d): %08x in %s\n", at.x(), at.y(), x.pixel(*window, at),
                         qPrintable(x.describe(*window)));
        if (!shown && qEnvironmentVariableIsSet("VK_SCREENSHOT_DIR"))
            x.grab(*window).save(qEnvironmentVariable("VK_SCREENSHOT_DIR") + "/live-tv-end-to-end-failed.png");
        return shown;
    };
    // The preview frame's centre at 1280 x 720 (the panel's 16 : 9 frame).
    const QPoint preview(947, 256), centre(640, 360);

    press(XK_Return); // the Live TV card
    // "All" opens with the red channel previewed.
    ASSERT_TRUE(shows(preview, kColours[0].rgb, 20s)) << "no red preview";
    press(XK_Down); // FAVOURITES
    press(XK_Down); // Reds
    press(XK_Down); // Others
    press(XK_Right);
    ASSERT_TRUE(shows(preview, kColours[1].rgb, 20s)) << "no blue preview";
    press(XK_Down);
    ASSERT_TRUE(shows(preview, kColours[2].rgb, 20s)) << "no green preview";

    press(XK_Return); // classic mode: plays at once, full window
    ASSERT_TRUE(shows(centre, kColours[2].rgb, 20s)) << "the window centre does not show the green channel";
    EXPECT_FALSE(near(x.pixel(current(), preview), kColours[1].rgb));

    press(XK_Escape); // back to the live page
    ASSERT_TRUE(shows(preview, kColours[2].rgb, 20s)) << "the preview did not resume on the same channel";
    // Up moves from the kept highlight: the blue channel above it.
    press(XK_Up);
    EXPECT_TRUE(shows(preview, kColours[1].rgb, 20s)) << "the highlight was not where it had been";

    x.requestClose(current());
    EXPECT_TRUE(program.waitForFinished(15000));
}
