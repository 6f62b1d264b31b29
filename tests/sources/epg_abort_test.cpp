// A guide lookup cut short by its caller: a channel moved past must not go
// on downloading a guide that can be hundreds of megabytes.
#include "async_test.h"
#include "test_server.h"

#include "log_capture.h"
#include "sources/playlist_parser.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Builds a channel with epgUrl as its guide address and "one" as its guide channel id, which is
// the channel kGuide's programme names.
LiveTvChannelPtr channelWithGuide(const QString &epgUrl)
{
    return std::make_shared<LiveTvChannel>(QStringLiteral("One"), QString(), QStringLiteral("http://127.0.0.1/one"),
                                           QString(), AttributeMap(), QString(), epgUrl, QStringLiteral("one"));
}

// The programme runs from 2000 to 2099, so it is current whatever the clock reads.
const char *kGuide = R"(<tv><programme start="20000101000000 +0000" stop="20991231000000 +0000" channel="one">
<title>Forever</title></programme></tv>)";

} // namespace

TEST(EpgAbort, AbortingClosesTheRequestAtTheServerAndGivesNothing)
{
    vktest::TestServer server;
    // The route sends a generated body, and the test later waits for generating() to turn false.
    // That only happens when the server sees the client close the connection.
    server.generated("/guide.xml", -1, true, "application/xml");
    vktest::LogCapture log;

    auto abort = AbortHandle::make();
    // The outer optional shows that the coroutine finished. The inner optional is the lookup's
    // result, so an aborted lookup shows as an engaged outer optional holding an empty inner one.
    std::optional<std::optional<NowPlayingProgram>> answer;
    auto lookup = [&]() -> QCoro::Task<void> {
        auto pending =
            UniversalPlaylistParser::loadEpgForChannel(channelWithGuide(server.url("/guide.xml").toString()), abort);
        answer = co_await std::move(pending);
    };
    auto running = lookup();
    // The abort waits until bytes have left the server, so it lands in the middle of the download
    // and not before the request starts.
    ASSERT_TRUE(vktest::waitUntil([&] { return server.generatedBytes("/guide.xml") > 0; }, 5s));
    abort->abort();
    ASSERT_TRUE(vktest::waitUntil([&] { return answer.has_value(); }, 5s));
    // An abort is not a failure: there is no programme, no "EPG lookup failed" line, and exactly
    // one request.
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(vktest::waitUntil([&] { return !server.generating("/guide.xml"); }, 5s))
        << "the server saw the client go";
    EXPECT_TRUE(log.linesStartingWith("EPG lookup failed").isEmpty());
    EXPECT_EQ(server.hits("/guide.xml"), 1);
}

TEST(EpgAbort, AnAnswerThatArrivesAfterTheAbortIsDropped)
{
    vktest::TestServer server;
    // The 300 ms delay is longer than the 100 ms abort timer below, so the first aborted lookup is
    // still waiting when the abort fires.
    server.delayed("/guide.xml", 300ms, 200, kGuide, "application/xml");
    const LiveTvChannelPtr channel = channelWithGuide(server.url("/guide.xml").toString());

    // Not aborted: the guide's programme.
    const auto programme = vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel, AbortHandle::make()));
    ASSERT_TRUE(programme.has_value());
    EXPECT_EQ(programme->title(), "Forever");

    // Aborted while the server takes its time, and before the lookup starts.
    auto abort = AbortHandle::make();
    QTimer::singleShot(100ms, abort.get(), &AbortHandle::abort);
    EXPECT_FALSE(vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel, abort)).has_value());
    // This lookup reuses the handle that is already aborted. The count of 2 is one request from
    // the plain lookup and one from the first aborted lookup, so this one sent nothing.
    EXPECT_FALSE(vktest::await(UniversalPlaylistParser::loadEpgForChannel(channel, abort)).has_value());
    EXPECT_EQ(server.hits("/guide.xml"), 2) << "an aborted handle starts no request";
}
