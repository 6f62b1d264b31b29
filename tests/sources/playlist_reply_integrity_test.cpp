// A playlist reply that arrives damaged fails the load: part of a catalogue
// must never stand in for the whole (it would replace the cached one).
#include "async_test.h"
#include "test_server.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "sources/playlist_parser.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {
std::string fixture(const char *name)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/http/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll().toStdString();
}
} // namespace

TEST(PlaylistReplyIntegrity, ACorruptGzipPlaylistFailsInsteadOfLoadingPart)
{
    // Request headers read the active service; none is active here.
    KeyValueStore::instance().remove(QStringLiteral("active_playlist_id"));
    {
        vktest::TestServer server;
        // The same 1000 entries; the damaged copy decompresses to about 400 readable ones before its check fails.
        server.encoded("/good.m3u", fixture("catalogue_1000.m3u.gz"), "gzip", "audio/x-mpegurl");
        server.encoded("/corrupt.m3u", fixture("catalogue_1000_corrupt.m3u.gz"), "gzip", "audio/x-mpegurl");

        const ParsedPlaylistPtr good =
            vktest::await(UniversalPlaylistParser::load(server.base() + QStringLiteral("/good.m3u"), QString(), {}));
        ASSERT_TRUE(good);
        EXPECT_EQ(good->channels().size(), 1000);

        try {
            const ParsedPlaylistPtr part = vktest::await(
                UniversalPlaylistParser::load(server.base() + QStringLiteral("/corrupt.m3u"), QString(), {}));
            ADD_FAILURE() << "loaded " << (part ? part->channels().size() : 0) << " entries from a corrupt reply";
        } catch (const ClientError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("The reply could not be decoded"));
        }
        // The shared client's connections to this server close now, not at its shutdown.
        delete &UniversalPlaylistParser::httpClient();
    }
}
