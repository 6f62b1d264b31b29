// Full-window playback holds the screen saver off through the session bus.
#include "async_test.h"
#include "test_media.h"
#include "test_server.h"

#include "playback/iptv_player.h"
#include "playback/screen_saver_inhibitor.h"
#include "ui/video_view.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// The desktop's screen saver, played by the test on the private session bus.
// Other test processes on the same bus may call it too: only this process counts.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Each call from this process, in order, as text; the test compares whole lists against it.
    QStringList calls;
    // Starts at 41, so the first Inhibit answers 42 and the next 43, the cookies the test expects
    // back in UnInhibit.
    uint nextCookie = 41;

public Q_SLOTS:
    // Calls from other processes get a fixed cookie of 7 and leave calls and nextCookie untouched.
    uint Inhibit(const QString &application, const QString &reason)
    {
        if (!fromThisProcess())
            return 7;
        calls << QStringLiteral("Inhibit %1 / %2").arg(application, reason);
        return ++nextCookie;
    }
    void UnInhibit(uint cookie)
    {
        if (fromThisProcess())
            calls << QStringLiteral("UnInhibit %1").arg(cookie);
    }

private:
    // A call counts only when its sender is this process's default session bus connection; the
    // fake itself listens on a separate connection.
    bool fromThisProcess() const { return message().service() == QDBusConnection::sessionBus().baseService(); }
};

} // namespace

TEST(PlayerScreenSaver, FullWindowPlaybackInhibitsAndAPreviewDoesNot)
{
    // A separate named connection owns the service name, so the default connection calls it like
    // any other client.
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "screen-saver-peer");
    ASSERT_TRUE(peer.isConnected()) << "needs the test session bus";
    FakeScreenSaver saver;
    ASSERT_TRUE(peer.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(peer.registerService("org.freedesktop.ScreenSaver"));

    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server);
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    QWidget window;
    window.resize(800, 450);
    auto *view = new VideoView(*player, true, &window);
    view->setGeometry(500, 20, 280, 158); // a preview beside a list
    window.show();
    ASSERT_TRUE(vktest::waitUntil([&] { return view->readySignal()->completed(); }));
    vktest::await(player->open(IptvMedia{server.url("/media/hls/index.m3u8").toString(), {}}));
    ASSERT_TRUE(vktest::waitUntil([&] { return player->playing(); }, 10s));
    vktest::spin(200ms);
    // A playing preview holds nothing, and no call reaches the fake.
    EXPECT_FALSE(view->holdsScreenSaver());
    EXPECT_TRUE(saver.calls.isEmpty());

    view->setGeometry(0, 0, 800, 450); // full window
    EXPECT_TRUE(vktest::waitUntil([&] { return view->holdsScreenSaver(); }));
    ASSERT_TRUE(vktest::waitUntil([&] { return ScreenSaverInhibitor::inhibited(); }));
    EXPECT_EQ(saver.calls, QStringList{"Inhibit VELMORA KESTROVA / Playing video"});

    // Pausing releases the hold with the cookie from the first Inhibit.
    vktest::await(player->setPaused(true));
    ASSERT_TRUE(vktest::waitUntil([&] { return saver.calls.size() == 2; }));
    EXPECT_EQ(saver.calls.last(), "UnInhibit 42");
    EXPECT_EQ(ScreenSaverInhibitor::holds(), 0);

    // Resuming inhibits again, and that Inhibit is answered with cookie 43.
    vktest::await(player->setPaused(false));
    ASSERT_TRUE(vktest::waitUntil([&] { return saver.calls.size() == 3; }));
    delete view; // closing the page ends the hold
    ASSERT_TRUE(vktest::waitUntil([&] { return saver.calls.size() == 4; }));
    EXPECT_EQ(saver.calls.last(), "UnInhibit 43");
    // Releasing the name lets later tests on the same bus register it again.
    peer.unregisterService("org.freedesktop.ScreenSaver");
}

#include "player_screen_saver_test.moc"
