// The logo and poster loader against a loopback server and a throw-away cache folder.
#include "async_test.h"
#include "test_server.h"

#include "png_bytes.h"
#include "ui/network_image_loader.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Each test gets its own temporary cache folder and loopback server, so one test's disk copies
// never answer another's.
class Loader : public ::testing::Test {
protected:
    // Waits up to 10 s for the viewer to leave loading; callers assert the result, so a hang fails
    // instead of blocking.
    bool settled(const NetworkImageLoader::ViewerPtr &v)
    {
        return vktest::waitUntil([&] { return v->state() != NetworkImageLoader::State::loading; }, 10s);
    }
    QString address(const char *path) const { return server.url(QString::fromUtf8(path)).toString(); }

    QTemporaryDir cache;
    vktest::TestServer server;
};

} // namespace

TEST_F(Loader, DecodesAtTheDrawnSizeAndASecondLoaderAnswersFromDisk)
{
    // A red 400x200 PNG asked for at 56x56 decodes to 56x28, keeping its 2:1 shape inside the box.
    server.fixed("/logo.png", 200, vktest::pngBytes({400, 200}, Qt::red), "image/png");
    {
        // Scoped to the braces, so the second loader below starts with empty memory and only the
        // disk can answer it.
        NetworkImageLoader loader(cache.path());
        auto viewer = loader.load(address("/logo.png"), QSize(56, 56));
        ASSERT_TRUE(settled(viewer));
        ASSERT_EQ(viewer->state(), NetworkImageLoader::State::ready);
        EXPECT_EQ(viewer->image().size(), QSize(56, 28));
        EXPECT_EQ(viewer->image().pixelColor(10, 10), QColor(Qt::red));
        EXPECT_GT(loader.memoryBytes(), 0);
        // Again in the same loader: from memory at once.
        EXPECT_EQ(loader.load(address("/logo.png"), QSize(56, 56))->state(), NetworkImageLoader::State::ready);
    }
    // One hit: the repeated load came from memory.
    EXPECT_EQ(server.hits("/logo.png"), 1);

    NetworkImageLoader second(cache.path());
    auto viewer = second.load(address("/logo.png"), QSize(120, 120));
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(viewer->state(), NetworkImageLoader::State::ready);
    // Decoded anew at the larger drawn size, 120x60, from the copy on disk.
    EXPECT_EQ(viewer->image().size(), QSize(120, 60));
    EXPECT_EQ(server.hits("/logo.png"), 1) << "the disk copy answered";
}

TEST_F(Loader, UnsafeOrOversizedPicturesFail)
{
    // One byte over maxBodyBytes.
    server.generated("/huge-body.png", NetworkImageLoader::maxBodyBytes + 1, false, "image/png");
    // A small file whose picture, 5000x5000, is too large to decode.
    server.fixed("/huge-picture.png", 200, vktest::pngBytes({5000, 5000}, Qt::blue), "image/png");
    server.fixed("/not-a-picture.png", 200, "hello", "image/png");
    server.fixed("/missing.png", 404, "", "text/plain");
    NetworkImageLoader loader(cache.path());
    // Non-http schemes, an empty address, a data URL, bodies too big or not a picture, and a 404
    // must each settle as failed rather than stay loading.
    const QString cases[] = {
        "file:///etc/hostname",        "ftp://127.0.0.1/x.png",   "",
        "data:image/png;base64,AAAA",  address("/huge-body.png"), address("/huge-picture.png"),
        address("/not-a-picture.png"), address("/missing.png"),
    };
    for (const QString &c : cases) {
        auto viewer = loader.load(c, QSize(28, 28));
        ASSERT_TRUE(settled(viewer)) << c.toStdString();
        EXPECT_EQ(viewer->state(), NetworkImageLoader::State::failed) << c.toStdString();
    }
    EXPECT_TRUE(QDir(cache.path()).isEmpty()) << "nothing failed is kept";
}

TEST_F(Loader, TheLastViewerLettingGoAbortsTheDownload)
{
    // A slow endless body: the server sees when the client goes.
    auto sending = std::make_shared<std::atomic<bool>>(false);
    // Streams 64-byte pieces every 20 ms without end; sending goes true while the client reads and
    // false once a write fails or the server stops.
    server.route("/endless.png", [this, sending](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("image/png", [this, sending](size_t, httplib::DataSink &sink) {
            *sending = true;
            const std::string piece(64, 'x');
            server.sleepUnlessStopping(20ms);
            const bool more = server.running() && sink.write(piece.data(), piece.size());
            if (!more)
                *sending = false;
            return more;
        });
    });
    NetworkImageLoader loader(cache.path());
    auto first = loader.load(address("/endless.png"), QSize(28, 28));
    // Two viewers of one address share a single download, as downloads() == 1 shows.
    auto second = loader.load(address("/endless.png"), QSize(28, 28));
    ASSERT_TRUE(vktest::waitUntil([&] { return sending->load(); }, 5s));
    first.reset();
    // Waits long enough that a wrongly aborted download would already show sending as false.
    vktest::spin(200ms);
    EXPECT_TRUE(sending->load()) << "one viewer still holds it";
    EXPECT_EQ(loader.downloads(), 1);
    second.reset();
    // Dropping the last viewer aborts the transfer: the server's write fails and the download
    // count reaches zero.
    EXPECT_TRUE(vktest::waitUntil([&] { return !sending->load() && loader.downloads() == 0; }, 5s));
    EXPECT_EQ(server.hits("/endless.png"), 1);
}
