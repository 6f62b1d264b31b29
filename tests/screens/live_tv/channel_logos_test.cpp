// Channel logos through the image loader over loopback: what a row shows for
// each kind of address, and when a row's download stops.
#include "async_test.h"
#include "test_server.h"

#include "png_bytes.h"
#include "screens/live_tv/channel_list_item.h"
#include "screens/live_tv/channel_logos.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Builds a row whose channel differs from the others only in its logo address, so a row built with
// an empty address gives the plain initials tile to compare against.
ChannelListItem rowWithLogo(const QString &logo)
{
    ChannelListItem item;
    item.channel = std::make_shared<LiveTvChannel>(QStringLiteral("City Sports"), logo,
                                                   QStringLiteral("http://127.0.0.1/x"), QStringLiteral("Sports"),
                                                   AttributeMap(), QStringLiteral("7"), QString(), QString());
    return item;
}

// The colour a row paints inside its logo box, away from the initials.
QRgb logoBoxColour(const ChannelListItem &item)
{
    // Paints the row on a black canvas of the row's height at text scale 1, then takes the layout
    // for the same rect and scale, so the sampled point lies in the box that paint used.
    QImage canvas(320, int(ChannelListItem::height), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const QRectF row(0, 0, canvas.width(), canvas.height());
    {
        QPainter painter(&canvas);
        item.paint(painter, row, 1);
    }
    const QRectF box = item.layout(row, 1, false).logo;
    // The point sits a fifth of the way across and down the logo box; a solid red 64x64 picture
    // scaled into the box reads pure red there.
    return canvas.pixel(QPointF(box.left() + box.width() * 0.2, box.top() + box.height() * 0.2).toPoint());
}

// Each test gets its own temporary cache directory, so a logo fetched in one test cannot come from
// disk in another, and its own loopback server.
class Logos : public ::testing::Test {
protected:
    // Turns a route path into a full address on this server, in the form a channel's logo field
    // carries.
    QString address(const char *path) const { return server.url(QString::fromUtf8(path)).toString(); }
    QTemporaryDir cache;
    vktest::TestServer server;
};

} // namespace

TEST_F(Logos, OnlyAnHttpLogoWithinTheCapsReplacesTheInitials)
{
    server.route("/logo.png", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(vktest::pngBytes(QSize(64, 64), Qt::red), "image/png");
    });
    // A valid picture, padded past the body cap.
    server.route("/huge.png", [](const httplib::Request &, httplib::Response &res) {
        std::string body = vktest::pngBytes(QSize(64, 64), Qt::red);
        // Appends maxBodyBytes + 1 zero bytes, so the body is over the cap by the PNG's own length
        // plus one byte even though the picture at its start is valid.
        body.append(size_t(NetworkImageLoader::maxBodyBytes) + 1, '\0');
        res.set_content(body, "image/png");
    });
    // Without this check the red-versus-tile comparisons below could not tell a shown logo from
    // the initials.
    const QRgb initialsTile = logoBoxColour(rowWithLogo(QString()));
    ASSERT_NE(initialsTile, qRgb(255, 0, 0));

    struct Case {
        const char *label;
        QString logo;
        std::string path; // the server route it asks, if any
        bool shown;
    };
    // Only the two http cases reach the server; the cases with an empty path must be refused
    // without any request.
    const Case cases[] = {
        {"http", address("/logo.png"), "/logo.png", true},
        {"file", QStringLiteral("file:///etc/hostname"), "", false},
        {"file, relative", QStringLiteral("file:logo.png"), "", false},
        {"body over the cap", address("/huge.png"), "/huge.png", false},
        {"no host", QStringLiteral("http://"), "", false},
    };
    NetworkImageLoader loader(cache.path());
    ChannelLogos logos(loader);
    const QSize drawn(28, 28);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ChannelListItem item = rowWithLogo(c.logo);
        // The first call only starts a download, so for the http cases it returns a null image.
        item.logo = logos.logo(c.logo, drawn);
        if (!c.path.empty()) {
            // Waits for exactly one request and for the loader to have no download left, so the
            // fetch has finished or been cut off before the result is read.
            ASSERT_TRUE(vktest::waitUntil([&] { return server.hits(c.path) == 1 && loader.downloads() == 0; }, 5s));
            // The result is left unchecked: a shown case waits up to 5s for the picture, a refused
            // one spends 300ms so a wrongly accepted picture would have time to appear and fail
            // the checks below.
            vktest::waitUntil([&] { return !logos.logo(c.logo, drawn).isNull(); }, c.shown ? 5000ms : 300ms);
            // Asks again, as the next frame would, to pick up what the finished download left
            // behind.
            item.logo = logos.logo(c.logo, drawn);
        }
        EXPECT_EQ(!item.logo.isNull(), c.shown);
        EXPECT_EQ(logoBoxColour(item), c.shown ? qRgb(255, 0, 0) : initialsTile);
    }
}

TEST_F(Logos, ARowLeavingViewStopsItsDownload)
{
    // Set while the provider is writing pieces and cleared when the stream ends; a shared pointer
    // because both lambdas capture it by value.
    auto sending = std::make_shared<std::atomic<bool>>(false);
    server.route("/endless.png", [this, sending](const httplib::Request &, httplib::Response &res) {
        // The provider never ends by itself: it writes 64 bytes every 20ms until the server stops
        // or a write fails, as it does once the client closes the connection.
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
    ChannelLogos logos(loader);
    const QString endless = address("/endless.png");
    // Painted in two frames: the download goes on.
    EXPECT_TRUE(logos.logo(endless, QSize(28, 28)).isNull());
    // Each releaseUnused ends a frame: an address asked for since the previous call stays held,
    // any other is released.
    logos.releaseUnused();
    ASSERT_TRUE(vktest::waitUntil([&] { return sending->load(); }, 5s));
    EXPECT_TRUE(logos.logo(endless, QSize(28, 28)).isNull());
    logos.releaseUnused();
    // 150ms covers about seven 20ms pieces, long enough for a stopped download to show as a
    // cleared flag.
    vktest::spin(150ms);
    EXPECT_TRUE(sending->load());
    EXPECT_EQ(logos.held(), 1);
    // A frame without the row.
    logos.releaseUnused();
    EXPECT_EQ(logos.held(), 0);
    // Releasing the last holder ends the download: the server's next write fails, the flag clears
    // and the loader reports no downloads.
    EXPECT_TRUE(vktest::waitUntil([&] { return !sending->load() && loader.downloads() == 0; }, 5s));
    // One request: both frames used the same download rather than starting a second.
    EXPECT_EQ(server.hits("/endless.png"), 1);
}
