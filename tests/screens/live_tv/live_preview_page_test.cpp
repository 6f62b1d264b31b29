// The rows, the panel with its playing preview and the overlay on one page in
// the real app root, with real libmpv on generated HLS, driven by keys.
#include "async_test.h"
#include "screen_harness.h"
#include "test_media.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "live_preview_test_page.h"
#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "players_gone.h"
#include "png_bytes.h"
#include "prefs/app_language.h"
#include "screens/live_tv/channel_list_item.h"
#include "screens/live_tv/live_preview_panel.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/video_view.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

class PreviewPage : public ::testing::Test {
protected:
    // Order matters: settle time, a fresh store and server routes are ready before the app root is
    // built, the harness attached and the root started.
    void SetUp() override
    {
        InlinePreview::setSettleTimeForTests(100ms);
        // A fresh store file per test, so state saved by one test does not leak into the next.
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("live-preview.sqlite"));
        for (int i = 0; i < 4; ++i)
            vktest::TestMedia::instance().serve(server, "/ch" + std::to_string(i));
        server.route("/logo.png", [](const httplib::Request &, httplib::Response &res) {
            // A red antialiased circle on a transparent 96x96 image, served as the logo of channel
            // 0 only.
            QImage logo(96, 96, QImage::Format_ARGB32);
            logo.fill(Qt::transparent);
            QPainter painter(&logo);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(0xe0, 0x3a, 0x3e));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(8, 8, 80, 80));
            painter.end();
            res.set_content(vktest::pngBytes(logo), "image/png");
        });
        root = std::make_unique<VelmoraApp>();
        harness.emplace(*root);
        root->start();
    }
    void TearDown() override
    {
        // The harness and root go first, then the test waits for every player to be gone before
        // language, store and settle time are restored.
        harness.reset();
        root.reset();
        EXPECT_TRUE(vktest::waitForPlayersGone());
        // Switches back to English because one test in this fixture changes the language to
        // Arabic.
        vktest::await(AppLanguage::choose(QStringLiteral("English")));
        KeyValueStore::reopen();
        InlinePreview::setSettleTimeForTests(250ms);
    }
    QList<LiveTvChannelPtr> channels() const
    {
        // The four channels vary one field each: only channel 0 has a logo, channel 1 has no
        // group, channel 2 has an Arabic name, channel 3 has no number; the others are numbered
        // 101 to 103.
        const char *names[] = {"City Sports Live", "Evening News", "قناة الأخبار", "Kids"};
        QList<LiveTvChannelPtr> out;
        for (int i = 0; i < 4; ++i) {
            out.append(std::make_shared<LiveTvChannel>(
                QString::fromUtf8(names[i]), i == 0 ? server.url(QStringLiteral("/logo.png")).toString() : QString(),
                server.url(QStringLiteral("/ch%1/hls/index.m3u8").arg(i)).toString(),
                i == 1 ? QString() : QStringLiteral("Sports"), AttributeMap(),
                i == 3 ? QString() : QString::number(101 + i), QString(), QString()));
        }
        return out;
    }
    LivePreviewTestPage *push(bool previewEnabled = true)
    {
        auto *page = new LivePreviewTestPage(channels(), previewEnabled);
        root->navigator()->push(page);
        // Waits for the push transition to end so the keys pressed next reach the page.
        EXPECT_TRUE(vktest::waitUntil([&] { return !root->navigator()->transitionRunning(); }));
        return page;
    }
    static bool showing(LivePreviewTestPage *page)
    {
        VideoView *view = page->preview() ? page->preview()->view() : nullptr;
        // More than two rendered frames, so a picture is really on screen and not just a
        // controller marked playing.
        return view && page->preview()->controller()->playing() && view->framesRendered() > 2;
    }

    vktest::TestServer server;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

} // namespace

TEST_F(PreviewPage, PlaysTheHighlightedChannelUnderItsLayerAndFollowsTheKeys)
{
    LivePreviewTestPage *page = push();
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    VideoView *view = page->preview()->view();
    // The view is a child of the page and comes earlier in child order than the layer, so the
    // layer is painted above the video.
    EXPECT_EQ(view->parentWidget(), page);
    EXPECT_LT(page->children().indexOf(view), page->children().indexOf(page->layer())) << "the layer lies above";
    const QRectF frame = LivePreviewPanel().layout(page->pageLayout().rect("panel")).frame;
    // The panel's frame, in canvas units, mapped to pixels must match the view's geometry exactly.
    EXPECT_EQ(view->geometry(), page->mapper().toPixels(frame).toAlignedRect());
    harness->screenshot("live-preview-1280x720");

    root->resize(1920, 1080);
    // After the resize, waits until the view's geometry follows the new layout.
    ASSERT_TRUE(vktest::waitUntil([&] {
        return page->preview()->view() &&
               page->preview()->view()->geometry() ==
                   page->mapper()
                       .toPixels(LivePreviewPanel().layout(page->pageLayout().rect("panel")).frame)
                       .toAlignedRect();
    }));
    // Baseline after the resize; three more frames show the picture is drawn at the new size
    // before the screenshot.
    const quint64 frames = page->preview()->view()->framesRendered();
    ASSERT_TRUE(vktest::waitUntil([&] { return page->preview()->view()->framesRendered() > frames + 2; }, 5s));
    harness->screenshot("live-preview-1920x1080");

    harness->press(Qt::Key_Down);
    // The highlight moves at once on the key press; the preview catches up later.
    EXPECT_EQ(page->channelIndex(), 1);
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    EXPECT_EQ(page->preview()->controller()->url(), channels()[1]->url());

    // Return opens the overlay, Down is then taken by the overlay, and Escape closes it without
    // popping the page.
    harness->press(Qt::Key_Return);
    EXPECT_TRUE(page->overlayOpen());
    harness->press(Qt::Key_Down);
    EXPECT_EQ(page->channelIndex(), 1) << "the overlay takes the keys";
    harness->press(Qt::Key_Escape);
    EXPECT_FALSE(page->overlayOpen());
    EXPECT_TRUE(root->navigator()->isOnStack(page));
}

TEST_F(PreviewPage, ArabicOverlayCoversThePreview)
{
    // The language is chosen before the push, so the page is built in Arabic.
    vktest::await(AppLanguage::choose(QStringLiteral("العربية")));
    LivePreviewTestPage *page = push();
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    // Two Downs land on channel 2, the one with the Arabic name.
    harness->press(Qt::Key_Down);
    harness->press(Qt::Key_Down);
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    harness->press(Qt::Key_Return);
    ASSERT_TRUE(page->overlayOpen());
    vktest::spin(200ms);
    harness->screenshot("live-overlay-ar");
}

TEST_F(PreviewPage, WithoutPreviewNoPlayerStarts)
{
    const int created = MpvPlayer::createdCount();
    LivePreviewTestPage *page = push(false);
    harness->press(Qt::Key_Down);
    // 400ms is well past the 100ms settle time, so a preview would have started if the page had
    // one.
    vktest::spin(400ms);
    EXPECT_EQ(page->preview(), nullptr);
    EXPECT_EQ(MpvPlayer::createdCount(), created);
    vktest::spin(300ms); // the first row's logo (from the cache when an earlier test loaded it)
    harness->screenshot("live-preview-logo-1280x720");
}

TEST_F(PreviewPage, TooltipsNameTheStarAndThePlayButtonOnly)
{
    LivePreviewTestPage *page = push(false);
    const PageLayout &layout = page->pageLayout();
    ChannelListItem row;
    row.channel = channels()[2];
    // Layouts are built from the page's own rects and text scale, so their centres are points the
    // page actually draws.
    const ChannelListItem::Layout rowParts = row.layout(layout.rect("row:2"), page->layoutInput().textScale, false);
    LivePreviewPanel panel;
    panel.channel = channels()[0];
    const LivePreviewPanel::Layout panelParts = panel.layout(layout.rect("panel"));
    const struct {
        const char *label;
        QPointF canvasPoint;
        QString text;
    } cases[] = {
        {"a row's star", rowParts.star.center(), QStringLiteral("Toggle favourite")},
        {"a row's name", rowParts.name.center(), QString()},
        {"the play button", panelParts.playButton.center(), QStringLiteral("Play fullscreen")},
        {"the title", panelParts.title.center(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no tooltip showing, so one left from the previous case cannot pass
        // for this one's.
        QToolTip::hideText(); // it fades out
        ASSERT_TRUE(vktest::waitUntil([] { return !QToolTip::isVisible(); }, 3s));
        const QPoint pixel = page->mapper().toPixels(c.canvasPoint).toPoint();
        QHelpEvent help(QEvent::ToolTip, pixel, page->mapToGlobal(pixel));
        QCoreApplication::sendEvent(page, &help);
        // A hidden tooltip counts as empty text, which is what the name and title cases expect.
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.text);
    }
    QToolTip::hideText();
}

TEST_F(PreviewPage, TheLoadingRingTurnsOnlyWhileThePreviewLoads)
{
    AnimationClock &clock = AnimationClock::instance();
    LivePreviewTestPage *page = push();
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    // Nothing ticks while the picture plays. The root's start (its splash
    // and gate below the page) may still tick for a moment: wait it out.
    ASSERT_TRUE(vktest::waitUntil([&] { return !page->preview()->showsLoading() && clock.subscriberCount() == 0; }, 5s))
        << clock.subscriberCount();
    // Moving to channel 1 makes the preview load again: exactly one subscriber, the loading ring,
    // until the picture shows.
    harness->press(Qt::Key_Down);
    ASSERT_TRUE(vktest::waitUntil([&] { return page->preview()->showsLoading(); }, 5s));
    EXPECT_EQ(clock.subscriberCount(), 1);
    ASSERT_TRUE(vktest::waitUntil([&] { return showing(page); }, 10s));
    EXPECT_EQ(clock.subscriberCount(), 0);
}
