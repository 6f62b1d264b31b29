#pragma once

#include "base/completion_signal.h"
#include "playback/screen_saver_inhibitor.h"
#include "playback/video_surface.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

struct mpv_render_context;

namespace vk {

class MpvCore;
class MpvPlayer;
class PlayerControls;
class SoftwareRenderThread;

// The video surface of a libmpv player: the picture fitted inside the area,
// centred, on black, through libmpv's render API (OpenGL where the platform
// has it, libmpv's software renderer into an image elsewhere), with the
// engine's own controls on top when asked for.
//
// libmpv shows no video unless the render context exists when the media is
// opened: readySignal() completes once it exists or its creation failed.
// libmpv's update callback comes on its threads and only posts to this one.
class VideoView : public QWidget, public VideoSurface {
    Q_OBJECT
public:
    enum class Renderer { openGl, software };
    // OpenGL when the platform can create a context that a graphics device
    // draws, else software: an OpenGL that is itself a software rasteriser
    // would composite the whole window through it on every repaint.
    static Renderer defaultRenderer();
    // Whether an OpenGL renderer, as it names itself (GL_RENDERER), draws
    // on the CPU.
    static bool isSoftwareRasteriser(const QByteArray &glRenderer);
    // Tests of one surface: views made without a renderer use this one
    // (none: back to the platform's choice).
    static void forceDefaultRenderer(std::optional<Renderer> renderer);
    // How long an OpenGL surface may wait to be shown before the view falls
    // back to the software renderer.
    static constexpr int glStartLimitMs = 1500;

    VideoView(MpvPlayer &player, bool builtInControls, QWidget *parent = nullptr);
    VideoView(MpvPlayer &player, bool builtInControls, Renderer renderer, QWidget *parent = nullptr);
    ~VideoView() override;

    // Frees the render context and lets go of the player at once (the
    // controller's teardown); the widget itself may go later.
    void detach() override;
    QObject *surfaceObject() override { return this; }
    void discard() override;

    Renderer renderer() const { return m_renderer; }
    bool hasRenderContext() const { return m_context != nullptr || m_software != nullptr; }
    const std::shared_ptr<CompletionSignal> &readySignal() const override { return m_ready; }
    quint64 framesRendered() const { return m_frames; }
    // The picture as the surface shows it.
    QImage grabFrame();
    PlayerControls *controls() const { return m_controls; }
    // Playing while filling its window: the screen saver is held off.
    bool holdsScreenSaver() const { return m_screenSaverHold != nullptr; }

Q_SIGNALS:
    void frameRendered();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class GlSurface;
    friend class SoftwareSurface;
    friend class SoftwareRenderThread;
    void useSoftware();
    void createRenderContext(bool openGl);
    void freeRenderContext();
    static void onRenderUpdate(void *self);
    void processRenderUpdate();
    void paintGl(int fbo, QSize pixels);
    // Asks the software thread for the picture at the surface's size.
    void renderSoftware();
    QSize softwarePixels() const;
    void showSoftwareFrame(QImage image, bool newFrame);
    void layoutChildren();
    void updateScreenSaver();
    bool fillsWindow() const;

    // Threads: libmpv calls onRenderUpdate on its own threads, and it
    // touches only m_updateQueued; OpenGL rendering and everything else run
    // on the UI thread, the GL context current there while painting. The
    // software renderer's context lives on its own thread (m_software).
    std::shared_ptr<MpvCore> m_core;         // UI thread; kept until the render context is freed
    QPointer<MpvPlayer> m_player;            // UI thread
    Renderer m_renderer;                     // UI thread
    QWidget *m_surface = nullptr;            // UI thread (a child widget)
    PlayerControls *m_controls = nullptr;    // UI thread (a child widget)
    mpv_render_context *m_context = nullptr; // UI thread (OpenGL only); libmpv's threads use it only through libmpv
    std::shared_ptr<SoftwareRenderThread> m_software; // UI thread; the object is shared with its thread
    bool m_contextTried = false;                      // UI thread
    std::atomic<bool> m_updateQueued{false};          // libmpv threads set it, the UI thread clears it
    bool m_frameAvailable = false;                    // UI thread
    quint64 m_frames = 0;                             // UI thread
    QImage m_image;                                   // UI thread (the software renderer's picture)
    QTimer m_glStartLimit;                            // UI thread
    QPointer<QWidget> m_filteredWindow;               // UI thread
    std::shared_ptr<CompletionSignal> m_ready = CompletionSignal::make(); // UI thread
    ScreenSaverInhibitor::Hold m_screenSaverHold;                         // UI thread
};

class MultiPlayerController;

// The surface of a controller's current libmpv attempt, or null.
VideoView *videoViewOf(const MultiPlayerController &controller);

} // namespace vk
