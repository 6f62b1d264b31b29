// The software video surface renders on a thread of its own: what happens
// when the view lets go while frames are still coming.
#include "async_test.h"
#include "test_media.h"
#include "test_server.h"

#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "ui/video_view.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

TEST(SoftwareVideoSurface, ADetachedViewShowsNoLaterPictureAndItsCoreGoes)
{
    vktest::TestServer server;
    vktest::TestMedia::instance().serve(server);
    auto controller = std::make_unique<MultiPlayerController>(server.url("/media/hls/index.m3u8").toString());
    controller->start({});
    ASSERT_TRUE(vktest::waitUntil([&] { return controller->playing(); }, 10s));

    QWidget window;
    window.resize(320, 180);
    QPointer<VideoView> view = videoViewOf(*controller);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->renderer(), VideoView::Renderer::software);
    view->setParent(&window);
    view->setGeometry(0, 0, 320, 180);
    window.show();
    ASSERT_TRUE(vktest::waitUntil([&] { return view->framesRendered() > 3; }));

    // Frames are being rendered on the surface's thread right now. Without its
    // video output the player may fail over to its next attempt, which
    // deletes this view: a picture posted before must not reach it then either.
    view->detach();
    EXPECT_FALSE(view->hasRenderContext());
    const quint64 shown = view->framesRendered();
    vktest::waitUntil([] { return false; }, 300ms);
    if (view) {
        EXPECT_EQ(view->framesRendered(), shown) << "a picture rendered before the detach arrived after it";
    }

    if (view)
        view->setParent(nullptr);
    vktest::await(controller->dispose());
    controller.reset();
    // The render thread frees its context and lets go of the core by itself.
    EXPECT_TRUE(vktest::waitUntil([] { return MpvCore::liveCount() == 0; }, 5s));
    MpvCore::waitForTeardowns();
}
