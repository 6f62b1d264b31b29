// The live page's inline preview with real libmpv playing generated HLS from
// a loopback server, each channel on a path of its own so the server's log
// tells which streams were opened.
#include "async_test.h"
#include "test_media.h"
#include "test_server.h"

#include "base/completion_signal.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "screens/live_tv/inline_preview.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// The real keyring cannot be held in the middle of a read: this stand-in
// answers reads ("no entry") only once the test opens its gate.
class HeldSecureStore final : public SecureStoreBackend {
public:
    // Counts the read, then suspends until the gate completes, holding the caller inside its read
    // for as long as the test needs; every read answers with no entry.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        ++reads;
        // All reads wait on the one gate, so a single complete() releases every read pending at
        // that moment.
        auto opened = gate->wait();
        co_await opened;
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }

    std::shared_ptr<CompletionSignal> gate = CompletionSignal::make();
    int reads = 0;
};

class Preview : public ::testing::Test {
protected:
    static constexpr int channelCount = 9;

    void SetUp() override
    {
        // TearDown puts the settle time back to 250ms, so the short value here stays within this
        // fixture.
        InlinePreview::setSettleTimeForTests(150ms);
        for (int i = 0; i < channelCount; ++i)
            vktest::TestMedia::instance().serve(server, "/ch" + std::to_string(i));
    }
    void TearDown() override
    {
        // Waits for the engine chain to drain and for mpv teardowns to finish, so no player from
        // this test is still alive when the next test counts players.
        vktest::await(PreviewEngineChain::drained());
        MpvCore::waitForTeardowns();
        InlinePreview::setSettleTimeForTests(250ms);
    }
    // Every channel has a path of its own, so streamHits tells exactly which channels were opened.
    QString channel(int i) const { return server.url(QStringLiteral("/ch%1/hls/index.m3u8").arg(i)).toString(); }
    int streamHits(int i) const { return server.hits("/ch" + std::to_string(i) + "/hls/index.m3u8"); }
    // True only once a controller exists and reports playing.
    static bool playing(const InlinePreview &p) { return p.controller() && p.controller()->playing(); }

    // Watches every notification: never two players alive.
    void watch(InlinePreview &p)
    {
        // Records the highest live player count seen at any notification; the tests expect it to
        // stay at 1 or below.
        QObject::connect(&p, &InlinePreview::changed,
                         [this] { maxAlive = std::max(maxAlive, MpvPlayer::liveCount()); });
    }

    vktest::TestServer server;
    int maxAlive = 0;
};

} // namespace

TEST_F(Preview, QuickMovesOpenOnlyTheChannelTheHighlightStopsOn)
{
    InlinePreview preview(channel(0));
    watch(preview);
    preview.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));
    // Counted after channel 0 plays, so the difference below covers only players made during the
    // moves.
    const int created = MpvPlayer::createdCount();

    for (int i = 1; i < channelCount; ++i) {
        preview.setUrl(channel(i));
        EXPECT_FALSE(preview.showsVideo()) << "between channels the frame has no engine";
        // 50ms between moves is shorter than the 150ms settle time, so none of the passed-over
        // channels should be opened.
        vktest::spin(50ms);
    }
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));
    EXPECT_EQ(preview.controller()->url(), channel(channelCount - 1));
    for (int i = 1; i < channelCount - 1; ++i)
        EXPECT_EQ(streamHits(i), 0) << "channel passed over: " << i;
    EXPECT_GT(streamHits(channelCount - 1), 0);
    // A single new player for all eight moves.
    EXPECT_EQ(MpvPlayer::createdCount() - created, 1);
    EXPECT_LE(maxAlive, 1);
}

TEST_F(Preview, AChannelLeftWhileItsHeadersAreReadNeverStarts)
{
    auto store = std::make_shared<HeldSecureStore>();
    // With a playlist id set, starting a preview reads the store, as the two read counts below
    // show; the held store keeps both reads waiting.
    SecureStore::setBackend(store);
    KeyValueStore::instance().setString(QStringLiteral("active_playlist_id"), QStringLiteral("svc1"));
    const int created = MpvPlayer::createdCount();
    {
        InlinePreview preview(channel(0));
        preview.start();
        ASSERT_TRUE(vktest::waitUntil([&] { return store->reads == 1; }));
        // Moves on while the read for channel 0 is still held.
        preview.setUrl(channel(1));
        ASSERT_TRUE(vktest::waitUntil([&] { return store->reads == 2; }));
        EXPECT_TRUE(preview.showsLoading());
        // Completing the gate lets both held reads finish; only channel 1 may go on to play, and
        // channel 0's stream is never requested.
        store->gate->complete();
        ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));
        EXPECT_EQ(preview.controller()->url(), channel(1));
        EXPECT_EQ(streamHits(0), 0);
        EXPECT_EQ(MpvPlayer::createdCount() - created, 1);
    }
    // Reset after the block closes, so the preview is destroyed before its store backend goes.
    SecureStore::setBackend(nullptr);
    KeyValueStore::instance().remove(QStringLiteral("active_playlist_id"));
}

TEST_F(Preview, AFreshPreviewStartsOnlyAfterTheOldEngineIsReleased)
{
    auto first = std::make_unique<InlinePreview>(channel(0));
    first->start();
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(*first); }, 10s));

    // Another section and back: the old preview goes, its engine still disposing.
    first.reset();
    InlinePreview second(channel(1));
    int aliveWhenCreated = -1;
    // Takes the live count at the first notification that has a controller; 0 means the old engine
    // was fully released before the new one was made.
    QObject::connect(&second, &InlinePreview::changed, [&] {
        if (second.controller() && aliveWhenCreated < 0)
            aliveWhenCreated = MpvPlayer::liveCount();
    });
    watch(second);
    second.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(second); }, 10s));
    EXPECT_EQ(aliveWhenCreated, 0);
    EXPECT_LE(maxAlive, 1);
}

TEST_F(Preview, SuspendLeavesNoEngineAndResumeOpensTheCurrentAddress)
{
    InlinePreview preview(channel(0));
    preview.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));

    vktest::await(preview.suspend());
    EXPECT_TRUE(preview.suspended());
    EXPECT_EQ(MpvPlayer::liveCount(), 0);
    EXPECT_FALSE(preview.showsVideo());

    preview.setUrl(channel(2));
    // 400ms is well past the settle time, yet while suspended no controller appears and channel 2
    // is never requested.
    vktest::spin(400ms);
    EXPECT_EQ(preview.controller(), nullptr);
    EXPECT_EQ(streamHits(2), 0);

    // Resuming opens the address set while suspended, not the one playing before.
    preview.resume();
    EXPECT_FALSE(preview.suspended());
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));
    EXPECT_EQ(preview.controller()->url(), channel(2));
}

TEST_F(Preview, UnusableAddressesShowUnavailableWithoutAPlayer)
{
    const int created = MpvPlayer::createdCount();
    // Empty, blank, file scheme, http without a host and a bare word: each must be refused before
    // any player is created.
    for (const char *address : {"", "  ", "file:/x", "http://", "news"}) {
        InlinePreview preview(QString::fromUtf8(address));
        preview.start();
        ASSERT_TRUE(vktest::waitUntil([&] { return preview.invalidAddress(); }, 5s)) << address;
        EXPECT_FALSE(preview.showsVideo()) << address;
        EXPECT_EQ(preview.controller(), nullptr) << address;
    }
    EXPECT_EQ(MpvPlayer::createdCount(), created);
    // A valid address afterwards opens again.
    InlinePreview preview(QStringLiteral(" ") + channel(3) + QStringLiteral(" "));
    preview.start();
    ASSERT_TRUE(vktest::waitUntil([&] { return playing(preview); }, 10s));
    EXPECT_FALSE(preview.invalidAddress());
}
