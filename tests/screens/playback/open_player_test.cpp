// The one road to a player: which addresses it opens, and when its wait ends,
// in the real app root with real libmpv over a loopback server.
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "home_started.h"
#include "playback/mpv_player.h"
#include "players_gone.h"
#include "screens/playback/media_playback_screen.h"
#include "screens/playback/open_player.h"
#include "shell/velmora_app.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

class OpenPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("open-player.sqlite"));
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
        ASSERT_TRUE(vktest::waitForHome(*root));
    }
    void TearDown() override
    {
        harness.reset();
        root.reset();
        EXPECT_TRUE(vktest::waitForPlayersGone());
        KeyValueStore::reopen();
    }

    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

TEST_F(OpenPlayerTest, OnlyAddressesOfTheEnginesProtocolsWithAHostPlay)
{
    struct Case {
        const char *url;
        bool plays;
    };
    const Case cases[] = {
        {" https://h/x ", true},
        {"HTTP://H/x", true},
        {"udp://@239.1.1.1:1234", true},
        {"rtmp://h/x", false},
        {"av://v4l2:/dev/video0", false},
        {"file:///x", false},
        {"data:text/plain,hi", false},
        {"h/x", false},
        {"http://", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(playableAddress(QString::fromUtf8(c.url)), c.plays) << c.url;

    vktest::await(openPlayer(*root->navigator(), QStringLiteral("Cam"), QStringLiteral("av://v4l2:/dev/video0"),
                             PlayerKind::live));
    EXPECT_EQ(root->message()->text(), QStringLiteral("Channel unavailable"));
    EXPECT_EQ(root->navigator()->depth(), 1);

    // A playable one goes on untrimmed to the playback page; the wait ends when it closes.
    vktest::TestServer media;
    media.fixed("/x", 404, "", "text/plain");
    const QString address = QStringLiteral(" ") + media.url(QStringLiteral("/x")).toString() + QStringLiteral(" ");
    bool done = false;
    [](PageNavigator *n, QString url, bool &finished) -> QCoro::Task<void> {
        auto playing = openPlayer(*n, QStringLiteral("Film"), url, PlayerKind::onDemand);
        co_await std::move(playing);
        finished = true;
    }(root->navigator(), address, done);
    MediaPlaybackScreen *page = nullptr;
    ASSERT_TRUE(vktest::waitUntil([&] {
        page = qobject_cast<MediaPlaybackScreen *>(root->navigator()->top());
        return page != nullptr;
    }));
    EXPECT_EQ(page->url(), address);
    EXPECT_FALSE(page->isLive());
    EXPECT_FALSE(done);
    root->navigator()->pop();
    EXPECT_TRUE(vktest::waitUntil([&] { return done; }, 8s));
    // The film's wait ends with its page; its player may take a moment longer
    // and must not be counted as the live page's below.
    ASSERT_TRUE(vktest::waitUntil([] { return MpvPlayer::liveCount() == 0; }, 10s));

    // Live: the wait ends only once the page has gone and its player with it.
    media.stall("/live.ts");
    done = false;
    [](PageNavigator *n, QString url, bool &finished) -> QCoro::Task<void> {
        auto playing = openPlayer(*n, QStringLiteral("Live"), url, PlayerKind::live);
        co_await std::move(playing);
        finished = true;
    }(root->navigator(), media.url(QStringLiteral("/live.ts")).toString(), done);
    ASSERT_TRUE(vktest::waitUntil(
        [&] {
            page = qobject_cast<MediaPlaybackScreen *>(root->navigator()->top());
            return page != nullptr && MpvPlayer::liveCount() > 0;
        },
        8s));
    EXPECT_TRUE(page->isLive());
    root->navigator()->pop();
    ASSERT_TRUE(vktest::waitUntil([&] { return done; }, 10s));
    EXPECT_EQ(MpvPlayer::liveCount(), 0) << "returned only after the player was gone";
}

} // namespace
