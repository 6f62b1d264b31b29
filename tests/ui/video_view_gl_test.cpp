// The OpenGL video surface on a real X display (Xvfb) with real libmpv.
#include "async_test.h"
#include "test_media.h"
#include "test_server.h"

#include "playback/iptv_player.h"
#include "playback/multi_player.h"
#include "ui/player_controls.h"
#include "ui/video_view.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Compares each of red, green and blue separately against the packed 0xRRGGBB colour and ignores
// alpha, so black (0x000000) matches a pixel of (20, 10, 5) but not one of (24, 0, 0).
bool near(QRgb pixel, unsigned colour)
{
    const int r = int(colour >> 16) & 0xff, g = int(colour >> 8) & 0xff, b = int(colour) & 0xff;
    return std::abs(qRed(pixel) - r) < 24 && std::abs(qGreen(pixel) - g) < 24 && std::abs(qBlue(pixel) - b) < 24;
}

// Xvfb's OpenGL is Mesa's CPU rasteriser, which views leave alone by
// default: these tests ask for the OpenGL surface.
class GlSurface : public ::testing::Test {
protected:
    void SetUp() override
    {
        vktest::TestMedia::instance().serve(server);
        // Forces OpenGL as the default renderer so that views made in these tests use it even
        // though the display only has a CPU rasteriser.
        VideoView::forceDefaultRenderer(VideoView::Renderer::openGl);
    }
    void TearDown() override
    {
        // Clears the forced renderer so later tests see the detected default again, then waits for
        // the mpv cores closed in this test to finish tearing down before the next one starts.
        VideoView::forceDefaultRenderer(std::nullopt);
        MpvCore::waitForTeardowns();
    }
    vktest::TestServer server;
};

} // namespace

TEST(VideoRendererChoice, OpenGlDrawnOnTheCpuLeavesVideoToTheSoftwareRenderer)
{
    struct Case {
        const char *glRenderer;
        bool cpu;
    };
    // The empty renderer string counts as hardware, so an unknown driver keeps the OpenGL surface.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"GDI Generic", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"Apple Software Renderer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"Apple M1", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VideoView::isSoftwareRasteriser(c.glRenderer), c.cpu) << c.glRenderer;

    // Xvfb has OpenGL, drawn by Mesa on the CPU.
    EXPECT_EQ(VideoView::defaultRenderer(), VideoView::Renderer::software);
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    VideoView view(*player, false);
    EXPECT_EQ(view.renderer(), VideoView::Renderer::software);
    EXPECT_TRUE(view.readySignal()->completed());
}

TEST_F(GlSurface, AFrameGrabShowsTheTestPictureFittedOnBlack)
{
    MultiPlayerController controller(server.url("/media/hls/index.m3u8").toString());
    QWidget window;
    window.resize(480, 360);
    window.show();
    controller.start({});
    // The owner places the surface as soon as the controller offers it.
    ASSERT_TRUE(vktest::waitUntil([&] { return videoViewOf(controller) != nullptr; }, 10s));
    // Parenting into a shown window is what gives the OpenGL surface a context to render into.
    videoViewOf(controller)->setParent(&window);
    videoViewOf(controller)->setGeometry(0, 0, 480, 360);
    videoViewOf(controller)->show();
    ASSERT_TRUE(vktest::waitUntil([&] { return !controller.loading(); }, 10s));
    VideoView *view = videoViewOf(controller);
    EXPECT_EQ(view->renderer(), VideoView::Renderer::openGl);
    EXPECT_TRUE(view->hasRenderContext());
    // Waiting for a few frames lets the grab show decoded video rather than the surface's first
    // empty clear.
    ASSERT_TRUE(vktest::waitUntil([&] { return view->framesRendered() > 3; }));

    const QImage frame = view->grabFrame();
    ASSERT_FALSE(frame.isNull());
    const int w = frame.width(), h = frame.height();
    EXPECT_TRUE(near(frame.pixel(w / 2, h / 2), vktest::TestMedia::hlsColour)) << std::hex << frame.pixel(w / 2, h / 2);
    EXPECT_TRUE(near(frame.pixel(4, h / 2), vktest::TestMedia::hlsColour));
    // Centre and left edge carry the test colour while the top and bottom rows stay black: the
    // picture spans the full width and is letterboxed vertically.
    EXPECT_TRUE(near(frame.pixel(w / 2, 4), 0x000000));
    EXPECT_TRUE(near(frame.pixel(w / 2, h - 4), 0x000000));
    frame.save(QStringLiteral(VK_BINARY_DIR "/video_view_gl.png"));
    // The engine's controls over the picture, for a look by eye.
    view->controls()->reveal();
    vktest::spin(300ms);
    window.grab().save(QStringLiteral(VK_BINARY_DIR "/video_view_gl_controls.png"));
    // Out of its window the surface loses its OpenGL context, and libmpv's
    // render context with it.
    videoViewOf(controller)->setParent(nullptr);
    EXPECT_FALSE(view->hasRenderContext());
    // The controller is disposed before it goes out of scope, so its player shuts down while the
    // window still exists.
    vktest::await(controller.dispose());
}

TEST_F(GlSurface, AFailedRenderContextCreationLeavesABlackSurfaceAndPlaybackGoesOn)
{
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    QWidget window;
    window.resize(640, 240);
    auto *first = new VideoView(*player, false, VideoView::Renderer::openGl, &window);
    first->setGeometry(0, 0, 320, 240);
    // libmpv allows one render context per player: the second one is refused.
    auto *second = new VideoView(*player, true, VideoView::Renderer::openGl, &window);
    second->setGeometry(320, 0, 320, 240);
    window.show();
    ASSERT_TRUE(
        vktest::waitUntil([&] { return first->readySignal()->completed() && second->readySignal()->completed(); }));
    EXPECT_TRUE(first->hasRenderContext());
    EXPECT_FALSE(second->hasRenderContext());

    vktest::await(player->open(IptvMedia{server.url("/media/clip.ts").toString(), {}}));
    ASSERT_TRUE(vktest::waitUntil([&] { return player->playing() && first->framesRendered() > 2; }, 10s));
    vktest::spin(200ms);
    const QImage frame = second->grabFrame();
    // The refused surface grabs as black and never counts a frame, while the first view keeps
    // playing the same stream.
    EXPECT_TRUE(near(frame.pixel(frame.width() / 2, frame.height() / 2), 0x000000));
    EXPECT_EQ(second->framesRendered(), 0u);

    // The surface goes while the stream plays; the player is released after it.
    delete first;
    delete second;
    player.reset();
    vktest::spin(100ms);
}

TEST_F(GlSurface, ASurfaceNeverShownFallsBackToSoftwareSoTheMediaCanOpen)
{
    MpvPlayerPtr player = vktest::await(IptvPlayer::create(false));
    VideoView view(*player, false, VideoView::Renderer::openGl);
    EXPECT_EQ(view.renderer(), VideoView::Renderer::openGl);
    // An OpenGL view that was never shown has no context yet, so it is not ready; within three
    // seconds it changes to software and becomes ready.
    EXPECT_FALSE(view.readySignal()->completed());
    ASSERT_TRUE(vktest::waitUntil([&] { return view.readySignal()->completed(); }, 3s));
    EXPECT_EQ(view.renderer(), VideoView::Renderer::software);
    EXPECT_TRUE(view.hasRenderContext());
}
