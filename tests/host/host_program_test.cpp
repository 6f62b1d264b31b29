// The real program under the session's X server: its window, its exit codes
// and what it hands the app library. The X side is read with Xlib directly.
#include "async_test.h"

#include "platform.h"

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
#include <optional>

namespace {

struct XWindowInfo {
    Window id = 0;
    QString name;
    QRect geometry;
};

// Windows of other programs may go away between listing and reading them;
// Xlib's default handler would end the test program for that.
int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

class XSession {
public:
    XSession() : m_display(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXErrors); }
    ~XSession()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display *display() const { return m_display; }

    // The viewable top-level window of a process, if it has one.
    std::optional<XWindowInfo> windowOf(qint64 pid) const
    {
        Window root = DefaultRootWindow(m_display);
        Window rootReturn, parent;
        Window *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count))
            return std::nullopt;
        std::optional<XWindowInfo> found;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) != Success ||
                !data)
                continue;
            const long owner = items ? *reinterpret_cast<long *>(data) : 0;
            XFree(data);
            XWindowAttributes attributes;
            if (owner != pid || !XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            XWindowInfo info;
            info.id = children[i];
            info.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
            XTextProperty title;
            if (XGetWMName(m_display, children[i], &title) && title.value) {
                info.name = QString::fromUtf8(reinterpret_cast<const char *>(title.value), int(title.nitems));
                XFree(title.value);
            }
            found = info;
        }
        if (children)
            XFree(children);
        return found;
    }

    // On top first: tests running beside this one may have windows of their own.
    QImage grab(Window window, QSize size) const
    {
        XRaiseWindow(m_display, window);
        XSync(m_display, False);
        QThread::msleep(100);
        XImage *image =
            XGetImage(m_display, window, 0, 0, unsigned(size.width()), unsigned(size.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage result(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                result.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return result;
    }

    void moveResize(Window window, QRect geometry) const
    {
        XMoveResizeWindow(m_display, window, geometry.x(), geometry.y(), unsigned(geometry.width()),
                          unsigned(geometry.height()));
        XSync(m_display, False);
    }

    // What a window manager sends when the user closes the window.
    void requestClose(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XSync(m_display, False);
    }

private:
    Display *m_display;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test program itself runs offscreen; the program under test uses X.
    env.insert("QT_QPA_PLATFORM", "xcb");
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
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.start(VK_HOST_PROGRAM, {});
    ASSERT_TRUE(process.waitForStarted());
    const auto window = waitForWindow(x, process);
    ASSERT_TRUE(window) << process.readAllStandardError().toStdString();
    EXPECT_EQ(window->name, QStringLiteral("VELMORA KESTROVA"));
    EXPECT_EQ(window->geometry, QRect(10, 10, 1280, 720));

    // One picture per window size, once the word mark has faded in (the
    // page repaints after a resize in its own time).
    QDir().mkpath(VK_SCREENSHOT_DIR);
    const auto settledGrab = [&](QSize size, int row, int minimum) {
        QImage image;
        vktest::waitUntil(
            [&] {
                image = x.grab(window->id, size);
                return !image.isNull() && brightPixels(image, row) > minimum;
            },
            std::chrono::milliseconds(10000));
        return image;
    };
    QThread::msleep(700);
    const QImage small = settledGrab(QSize(1280, 720), 330, 100);
    ASSERT_FALSE(small.isNull());
    EXPECT_GT(brightPixels(small, 330), 100) << "the word mark is in the middle";
    EXPECT_LT(qGray(small.pixel(3, 3)), 40) << "the page is dark";
    small.save(QStringLiteral(VK_SCREENSHOT_DIR "/splash-1280x720.png"));

    x.moveResize(window->id, QRect(0, 0, 1920, 1080));
    const QImage large = settledGrab(QSize(1920, 1080), 495, 150);
    ASSERT_FALSE(large.isNull());
    EXPECT_GT(brightPixels(large, 495), 150);
    EXPECT_LT(qGray(large.pixel(3, 3)), 40);
    large.save(QStringLiteral(VK_SCREENSHOT_DIR "/splash-1920x1080.png"));

    ASSERT_TRUE(closeAndWait(x, process, window->id));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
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
