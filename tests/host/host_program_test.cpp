// The real program under the session's X server: its window, its exit codes
// and what it hands the app library. The X side is read with Xlib directly.
#include "async_test.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "platform.h"
#include "ui/brand_logo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

// After the Qt headers: it brings in Xlib, whose macros clash with them.
#include "x_window_lookup.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

struct XWindowInfo {
    Window id = 0;
    QString name;
    QRect geometry;
};

class XSession : public vktest::XDisplayConnection {
public:
    // The viewable top-level window of a process, if it has one.
    std::optional<XWindowInfo> windowOf(qint64 pid) const
    {
        XWindowAttributes attributes;
        const std::optional<Window> window = vktest::viewableWindowOf(m_display, pid, &attributes);
        if (!window)
            return std::nullopt;
        XWindowInfo info;
        info.id = *window;
        info.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        XTextProperty title;
        if (XGetWMName(m_display, *window, &title) && title.value) {
            info.name = QString::fromUtf8(reinterpret_cast<const char *>(title.value), int(title.nitems));
            XFree(title.value);
        }
        return info;
    }

    // From then on the window's pixels are kept off screen as well, so a grab
    // reads its own even where a window of a test running beside this one
    // covers it (Xvfb has the composite extension; without it, a grab reads
    // the screen).
    void keepOwnPixels(Window window) const
    {
        int event, error;
        if (!XCompositeQueryExtension(m_display, &event, &error))
            return;
        XCompositeRedirectWindow(m_display, window, CompositeRedirectAutomatic);
        XSync(m_display, False);
        m_redirected.insert(window);
    }

    QImage grab(Window window, QSize size) const
    {
        XRaiseWindow(m_display, window);
        XSync(m_display, False);
        QThread::msleep(100);
        // The named pixmap is the window's current one: a resize replaces it.
        const bool own = m_redirected.count(window) > 0;
        const Pixmap pixmap = own ? XCompositeNameWindowPixmap(m_display, window) : 0;
        XImage *image = XGetImage(m_display, own ? pixmap : window, 0, 0, unsigned(size.width()),
                                  unsigned(size.height()), AllPlanes, ZPixmap);
        if (pixmap)
            XFreePixmap(m_display, pixmap);
        if (!image)
            return {};
        QImage result(size, QImage::Format_RGB32);
        if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->depth == 24) {
            // The server's layout is Qt's RGB32 but for the unused byte.
            for (int y = 0; y < size.height(); ++y) {
                const auto *from =
                    reinterpret_cast<const quint32 *>(image->data + qsizetype(y) * image->bytes_per_line);
                auto *to = reinterpret_cast<quint32 *>(result.scanLine(y));
                for (int x = 0; x < size.width(); ++x)
                    to[x] = from[x] | 0xFF000000u;
            }
        } else {
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    result.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        }
        XDestroyImage(image);
        return result;
    }

    void moveResize(Window window, QRect geometry) const
    {
        XMoveResizeWindow(m_display, window, geometry.x(), geometry.y(), unsigned(geometry.width()),
                          unsigned(geometry.height()));
        XSync(m_display, False);
    }

private:
    mutable std::set<Window> m_redirected;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test program itself runs offscreen; the program under test uses X.
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The home's weather asks loopback only (nothing listens there).
    env.insert("VK_WEATHER_GEOCODING_URL", "http://127.0.0.1:9");
    env.insert("VK_WEATHER_FORECAST_URL", "http://127.0.0.1:9/");
    return env;
}

std::optional<XWindowInfo> waitForWindow(const XSession &x, const QProcess &process, int ms = 15000)
{
    std::optional<XWindowInfo> window;
    vktest::waitUntil(
        [&] {
            window = x.windowOf(process.processId());
            return window.has_value() || process.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(ms));
    if (window)
        x.keepOwnPixels(window->id);
    return window;
}

// A copy of the program in a folder of its own, with `library` (if any) as
// its app library in the data folder beside it.
QString installProgram(const QTemporaryDir &dir, const QString &library)
{
    const QString program = dir.filePath("velmora_kestrova");
    EXPECT_TRUE(QFile::copy(VK_HOST_PROGRAM, program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!library.isEmpty()) {
        QDir(dir.path()).mkpath("data");
        EXPECT_TRUE(QFile::link(library, dir.filePath("data/libapp.so")));
    }
    return program;
}

// Bright pixels along one row: the word mark crosses the middle of the page.
int brightPixels(const QImage &image, int y)
{
    int bright = 0;
    for (int x = 0; x < image.width(); ++x)
        bright += qGray(image.pixel(x, y)) > 170;
    return bright;
}

bool closeAndWait(const XSession &x, QProcess &process, Window window)
{
    x.requestClose(window);
    return process.waitForFinished(15000);
}

// The clock of the start-up trace.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One run of the real program in a profile of its own: HOME and the XDG
// folders in a temporary folder, the start-up trace beside them.
class ThrowAwayProfile {
public:
    ThrowAwayProfile() { QDir().mkpath(home()); }
    QString home() const { return m_dir.filePath("home"); }
    // The key-value store the program opens (the app data folder, app_paths).
    QString storePath() const { return home() + "/.local/share/velmora_kestrova/preferences.sqlite"; }
    QString tracePath() const { return m_dir.filePath("startup-trace.txt"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = programEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_DATA_HOME", home() + "/.local/share");
        env.insert("XDG_CONFIG_HOME", home() + "/.config");
        env.insert("XDG_CACHE_HOME", home() + "/.cache");
        env.insert("VK_STARTUP_TRACE", tracePath());
        return env;
    }

    // The first time of each event in the trace, CLOCK_MONOTONIC nanoseconds.
    std::map<std::string, qint64> trace() const
    {
        std::map<std::string, qint64> events;
        QFile file(tracePath());
        if (!file.open(QIODevice::ReadOnly))
            return events;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2)
                events.emplace(fields[0].toStdString(), fields[1].toLongLong());
        }
        return events;
    }

private:
    QTemporaryDir m_dir;
};

// Which edge the version line sits at: light pixels in the band above the
// bottom margin, in the outer quarter on each side.
// The most bright pixels on one row through the band where the word mark
// sits on the splash and on the home (its letters have a darker stripe).
int wordMarkPixels(const QImage &image)
{
    int most = 0;
    for (int y = image.height() * 38 / 100; y < image.height() * 55 / 100; ++y)
        most = std::max(most, brightPixels(image, y));
    return most;
}

// The same on the home, whose word mark sits in a band near the top.
int homeWordMarkPixels(const QImage &image)
{
    int most = 0;
    for (int y = image.height() * 10 / 100; y < image.height() * 22 / 100; ++y)
        most = std::max(most, brightPixels(image, y));
    return most;
}

struct EdgeText {
    int left = 0;
    int right = 0;
};
EdgeText versionLine(const QImage &image)
{
    EdgeText text;
    for (int y = image.height() * 90 / 100; y < image.height() * 98 / 100; ++y) {
        for (int x = 0; x < image.width() / 4; ++x) {
            // Above the light line of the backdrop's wave, below the text's grey.
            text.left += qGray(image.pixel(x, y)) > 140;
            text.right += qGray(image.pixel(image.width() - 1 - x, y)) > 140;
        }
    }
    return text;
}

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x.display())
            GTEST_SKIP() << "no X display (run inside scripts/with-test-session)";
    }
    XSession x;
};

} // namespace

TEST_F(HostProgramTest, OpensItsWindowShowsTheSplashAndExitsZeroWhenClosed)
{
#ifdef VK_SANITIZED_BUILD
    GTEST_SKIP() << "the splash's two seconds are too short for an instrumented build's first paints";
#endif
    // Both pictures must come inside the gate's two seconds: the large one
    // first, its repaint running while the word mark fades in. On a busy
    // machine the splash's blurred layers may take most of those seconds; a
    // run that missed a picture is started again (three runs at most).
    struct Shot {
        QRect geometry;
        const char *file;
        int minimum; // bright pixels on the word mark's brightest row
        QImage picture;
    };
    Shot shots[] = {
        {QRect(0, 0, 1920, 1080), "splash-1920x1080.png", 150, {}},
        {QRect(10, 10, 1280, 720), "splash-1280x720.png", 100, {}},
    };
    const auto missing = [&] {
        return std::any_of(std::begin(shots), std::end(shots), [](const Shot &shot) { return shot.picture.isNull(); });
    };
    for (int run = 0; run < 3 && missing(); ++run) {
        ThrowAwayProfile profile;
        QProcess process;
        process.setProcessEnvironment(profile.environment());
        process.start(VK_HOST_PROGRAM, {});
        ASSERT_TRUE(process.waitForStarted());
        const auto window = waitForWindow(x, process);
        ASSERT_TRUE(window) << process.readAllStandardError().toStdString();
        EXPECT_EQ(window->name, QStringLiteral("VELMORA KESTROVA"));
        EXPECT_EQ(window->geometry, QRect(10, 10, 1280, 720));

        x.moveResize(window->id, shots[0].geometry);
        ASSERT_TRUE(vktest::waitUntil([&] { return profile.trace().count("splash_frame") > 0; },
                                      std::chrono::milliseconds(15000)));
        const qint64 fadedIn = profile.trace().at("splash_frame") + (vk::BrandLogo::fadeInMs + 100) * 1000000LL;
        vktest::waitUntil([&] { return monotonicNs() >= fadedIn; });
        for (Shot &shot : shots) {
            x.moveResize(window->id, shot.geometry);
            QImage image;
            vktest::waitUntil(
                [&] {
                    image = x.grab(window->id, shot.geometry.size());
                    return !image.isNull() && wordMarkPixels(image) > shot.minimum;
                },
                std::chrono::milliseconds(10000));
            // The home paints only after its trace line: with none yet, the
            // picture is the splash's.
            if (shot.picture.isNull() && profile.trace().count("page_ready") == 0)
                shot.picture = image;
        }

        ASSERT_TRUE(closeAndWait(x, process, window->id));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    QDir().mkpath(VK_SCREENSHOT_DIR);
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.file);
        ASSERT_FALSE(shot.picture.isNull()) << "no picture came inside the splash's time";
        EXPECT_GT(wordMarkPixels(shot.picture), shot.minimum) << "the word mark is in the middle";
        EXPECT_LT(qGray(shot.picture.pixel(3, 3)), 40) << "the page is dark";
        shot.picture.save(QStringLiteral(VK_SCREENSHOT_DIR "/") + shot.file);
    }
}

TEST_F(HostProgramTest, TheGateHoldsTheSplashThenTheHomeIgnoresEscapeInEitherDirection)
{
    struct Case {
        const char *language; // stored before the start; none is English
        const char *shot;
        const char *largeShot;
        bool rightToLeft;
    };
    const Case cases[] = {
        {nullptr, "app-root-1280x720.png", "app-root-1920x1080.png", false},
        {"\u0627\u0644\u0639\u0631\u0628\u064a\u0629", "app-root-ar-rtl.png", nullptr, true}, // "Arabic", in Arabic
    };
    QDir().mkpath(VK_SCREENSHOT_DIR);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shot);
        ThrowAwayProfile profile;
        if (c.language) {
            // The real store class writes the file, so the schema is the program's own.
            vk::KeyValueStore store(profile.storePath());
            store.setString(QStringLiteral("app_language"), QString::fromUtf8(c.language));
        }
        QProcessEnvironment env = profile.environment();
        // Qt's xcb log shows the key press reached the program.
        env.insert("QT_LOGGING_RULES", "qt.qpa.events=true");
        QProcess process;
        process.setProcessEnvironment(env);
        QByteArray errors;
        const auto readErrors = [&] {
            errors += process.readAllStandardError();
            return errors;
        };
        process.start(VK_HOST_PROGRAM, {});
        ASSERT_TRUE(process.waitForStarted());
        const auto window = waitForWindow(x, process);
        ASSERT_TRUE(window) << readErrors().toStdString();

        ASSERT_TRUE(vktest::waitUntil([&] { return profile.trace().count("page_ready") > 0; },
                                      std::chrono::milliseconds(15000)))
            << "no page after the splash";
        const auto trace = profile.trace();
        ASSERT_EQ(trace.count("gate_start"), 1u);
        ASSERT_EQ(trace.count("splash_frame"), 1u);
        const qint64 gateStart = trace.at("gate_start");
        const qint64 splashFrame = trace.at("splash_frame");
        const qint64 pageReady = trace.at("page_ready");
        EXPECT_LE(gateStart, splashFrame);
        EXPECT_LT(splashFrame, pageReady);
        EXPECT_GE(pageReady - gateStart, 2000 * 1000000LL) << "the splash stays at least two seconds";

        // The home's cards glow all the time, so no two grabs are the same: a
        // picture counts once the home's word mark is bright near the top.
        const auto settledGrab = [&](QSize size) {
            QImage image;
            vktest::waitUntil(
                [&] {
                    image = x.grab(window->id, size);
                    return !image.isNull() && homeWordMarkPixels(image) > size.width() / 6;
                },
                std::chrono::milliseconds(10000));
            return image;
        };
        const QImage home = settledGrab(QSize(1280, 720));
        ASSERT_FALSE(home.isNull());
        EXPECT_GT(homeWordMarkPixels(home), 1280 / 6) << "the word mark is near the top";
        EXPECT_LT(qGray(home.pixel(3, 3)), 40) << "the page is dark";
        const EdgeText version = versionLine(home);
        if (c.rightToLeft) {
            EXPECT_GT(version.right, 50) << "the version sits at the right edge";
            EXPECT_EQ(version.left, 0);
        } else {
            EXPECT_GT(version.left, 50) << "the version sits at the left edge";
            EXPECT_EQ(version.right, 0);
        }
        home.save(QStringLiteral(VK_SCREENSHOT_DIR "/") + c.shot);

        if (c.largeShot) {
            x.moveResize(window->id, QRect(0, 0, 1920, 1080));
            const QImage large = settledGrab(QSize(1920, 1080));
            ASSERT_FALSE(large.isNull());
            EXPECT_GT(versionLine(large).left, 50);
            large.save(QStringLiteral(VK_SCREENSHOT_DIR "/") + c.largeShot);
        }

        // The home ignores Back: the program goes on with its window.
        readErrors();
        x.pressKey(window->id, XK_Escape);
        EXPECT_TRUE(vktest::waitUntil([&] { return readErrors().contains("XCB_KEY_PRESS"); }))
            << "the key press never arrived";
        vktest::spin(std::chrono::milliseconds(500));
        EXPECT_EQ(process.state(), QProcess::Running);
        EXPECT_TRUE(x.windowOf(process.processId()).has_value());

        ASSERT_TRUE(closeAndWait(x, process, window->id));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << readErrors().toStdString();
    }
}

TEST_F(HostProgramTest, TheHomeShowsTheStoredPlaylistAndTheRemoteEndsTheProgram)
{
    vktest::TestServer source;
    source.fixed("/list.m3u", 200,
                 "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Uno\nhttp://media.example/live/1.ts\n"
                 "#EXTINF:-1 group-title=\"News\",Dos\nhttp://media.example/live/2.ts\n"
                 "#EXTINF:-1 group-title=\"Cine\",Film\nhttp://media.example/movie/3.mkv\n",
                 "audio/x-mpegurl");
    ThrowAwayProfile profile;
    {
        vk::KeyValueStore store(profile.storePath());
        store.setString(QStringLiteral("active_playlist_id"), QStringLiteral("svcA"));
        store.setString(QStringLiteral("active_playlist_name"), QStringLiteral("Casa"));
        store.setString(QStringLiteral("active_server"), source.url(QStringLiteral("/list.m3u")).toString());
    }
    QProcess process;
    process.setProcessEnvironment(profile.environment());
    process.start(VK_HOST_PROGRAM, {});
    ASSERT_TRUE(process.waitForStarted());
    const auto window = waitForWindow(x, process);
    ASSERT_TRUE(window) << process.readAllStandardError().toStdString();
    ASSERT_TRUE(
        vktest::waitUntil([&] { return profile.trace().count("page_ready") > 0; }, std::chrono::milliseconds(15000)));
    // The home loads the stored service from the loopback source.
    ASSERT_TRUE(vktest::waitUntil([&] { return source.hits("/list.m3u") >= 1; }, std::chrono::milliseconds(10000)));
    vktest::spin(std::chrono::milliseconds(1000));
    QDir().mkpath(VK_SCREENSHOT_DIR);
    x.grab(window->id, QSize(1280, 720)).save(QStringLiteral(VK_SCREENSHOT_DIR "/home-program.png"));

    // Left to Exit, Enter asks, Right to the Exit button, Enter ends it.
    for (const KeySym key : {KeySym(XK_Left), KeySym(XK_Return), KeySym(XK_Right), KeySym(XK_Return)}) {
        x.pressKey(window->id, key);
        vktest::spin(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(
        vktest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::milliseconds(10000)))
        << "the program did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HostProgramTest, WindowSizeIsInLogicalPixels)
{
    // A 1.5 scale stands for a 144 DPI monitor: origin and size grow with it.
    QProcessEnvironment env = programEnvironment();
    env.insert("QT_SCALE_FACTOR", "1.5");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VK_HOST_PROGRAM, {});
    const auto window = waitForWindow(x, process);
    ASSERT_TRUE(window) << process.readAllStandardError().toStdString();
    EXPECT_EQ(window->geometry, QRect(15, 15, 1920, 1080));
    ASSERT_TRUE(closeAndWait(x, process, window->id));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HostProgramTest, WithoutItsAppLibraryItExitsNonZeroAtOnce)
{
    QTemporaryDir dir;
    const QString program = installProgram(dir, {});
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(10000)) << "the program lingered";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("cannot load the app library"));
}

TEST_F(HostProgramTest, TheEntryGetsTheArgumentsPluginsAndDeviceChannel)
{
    QTemporaryDir dir;
    const QString program = installProgram(dir, VK_TEST_APP_LIBRARY);
    QProcessEnvironment env = programEnvironment();
    env.insert("VK_TEST_APP_REPORT", dir.filePath("report.txt"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Through a shell so one argument can carry a byte that is not UTF-8;
    // "-reverse" is an option Qt takes for itself, and the app still sees it.
    process.start("/bin/sh",
                  {"-c", "exec \"$0\" plain 'two words' '' 'caf\xc3\xa9' \"$(printf 'x\\377y')\" -reverse", program});
    const auto window = waitForWindow(x, process);
    ASSERT_TRUE(window) << process.readAllStandardError().toStdString();

    QFile reportFile(dir.filePath("report.txt"));
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = reportFile.readAll().split('\n');
    QList<QByteArray> arguments;
    QList<QByteArray> plugins;
    QByteArray id, other, argc;
    for (const auto &line : lines) {
        if (line.startsWith("arg "))
            arguments.append(QByteArray::fromHex(line.mid(4)));
        else if (line.startsWith("plugin "))
            plugins.append(line.mid(7));
        else if (line.startsWith("id "))
            id = line.mid(3);
        else if (line.startsWith("other "))
            other = line.mid(6);
        else if (line.startsWith("argc "))
            argc = line.mid(5);
    }
    EXPECT_EQ(argc, "6");
    EXPECT_EQ(arguments, (QList<QByteArray>{"plain", "two words", "", "caf\xc3\xa9", "", "-reverse"}));
    EXPECT_EQ(plugins, (QList<QByteArray>{"secure_store", "media_engine_libraries", "url_launcher", "system_volume",
                                          "video_output"}));
    const std::string machineId = vk::host::platform::readMachineGuid();
    EXPECT_EQ(id,
              machineId.empty() ? QByteArray("error MACHINE_GUID_UNAVAILABLE") : "ok " + QByteArray(machineId.c_str()));
    EXPECT_EQ(other, "missing");

    ASSERT_TRUE(closeAndWait(x, process, window->id));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HostProgramTest, AFailedStartNeverLeavesAHiddenProcess)
{
    struct Case {
        const char *mode;
        const char *message;
    };
    const Case cases[] = {
        {"null", "did not create its view"},           // the entry gives no view
        {"fail-later", "the media engine is missing"}, // the view exists, the start fails before a frame
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir dir;
        const QString program = installProgram(dir, VK_TEST_APP_LIBRARY);
        QProcessEnvironment env = programEnvironment();
        env.insert("VK_TEST_APP_MODE", c.mode);
        env.insert("VK_TEST_APP_REPORT", dir.filePath("report.txt"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted());
        bool shown = false;
        vktest::waitUntil(
            [&] {
                shown = shown || x.windowOf(process.processId()).has_value();
                return process.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(10000));
        ASSERT_EQ(process.state(), QProcess::NotRunning) << "the program lingered";
        EXPECT_FALSE(shown);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAllStandardError().contains(c.message));
    }
}

TEST_F(HostProgramTest, WithoutADisplayItExitsOneWithAMessage)
{
    QProcessEnvironment env = programEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VK_HOST_PROGRAM, {});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "Qt's abort got through";
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("cannot open the display"));
}
