/*
 * Checks what a PlaylistSession built with a null first argument and no loaded data does: its
 * channel and media lists are empty, each detail request for an item without an id throws a fixed
 * message, and it still formats stream URLs from its base address and credentials.
 */
#include "async_test.h"

#include "services/playlist_session.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vk;

// Details need the item's id: without one nothing goes out and the request fails.
TEST(PlaylistSession, DetailRequestsWithoutIdsFail)
{
    // Only the title and the "movie" type are set; every other string is empty, so the item has no
    // id.
    const auto item = std::make_shared<MediaCatalogItem>(QStringLiteral("Film"), QString(), QString(), QString(),
                                                         QStringLiteral("movie"), QList<MediaEpisodePtr>(),
                                                         AttributeMap(), QString());
    // The "u:p" credentials are split at the colon into the user and password path segments seen
    // in the stream URL below.
    const PlaylistSession session(nullptr, QStringLiteral("http://127.0.0.1:9"), QStringLiteral("u:p"));
    EXPECT_TRUE(session.liveChannels().isEmpty());
    EXPECT_TRUE(session.mediaItems().isEmpty());
    // Each case pairs a call with the exact error text it must throw; series info and episode
    // loading share one message.
    const struct {
        std::function<void()> call;
        const char *text;
    } cases[] = {
        {[&] { vktest::await(session.loadVodInfo(item)); }, "Movie details are unavailable."},
        {[&] { vktest::await(session.loadSeriesInfo(item)); }, "Series details are unavailable."},
        {[&] { vktest::await(session.loadSeriesEpisodes(item)); }, "Series details are unavailable."},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            // A call that returns normally records a failure, but the loop still runs the
            // remaining cases.
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const std::exception &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.text));
        }
    }
    EXPECT_EQ(session.buildStreamUrl(QStringLiteral("9002"), QStringLiteral(".mp4")),
              QStringLiteral("http://127.0.0.1:9/series/u/p/9002.mp4"));
}
