/*
 * Implements the libmpv video surface as a black widget with one child surface: a GlSurface where
 * libmpv renders into the widget's framebuffer, or a SoftwareSurface that paints images made by
 * SoftwareRenderThread. The render context is attempted once per view (m_contextTried), from
 * GlSurface::initializeGL or from useSoftware, and the ready signal completes after that attempt.
 * OpenGL update callbacks are coalesced and posted to the UI thread, which asks libmpv for a frame
 * and repaints; the software thread keeps at most one picture waiting. detach frees the context
 * before the core is released, and the view holds the screen saver off while playing full-window.
 */
#include "ui/video_view.h"

#include "base/dev_log.h"
#include "playback/iptv_player.h"
#include "playback/mpv_library.h"
#include "playback/multi_player.h"
#include "ui/player_controls.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

namespace vk {

namespace {

VideoSurface *makeVideoView(MpvPlayer &player, bool builtInControls)
{
    return new VideoView(player, builtInControls);
}

// Every controller of the process gets its surfaces from here once the UI layer is loaded.
const bool g_registered = (MultiPlayerController::setVideoSurfaceFactory(&makeVideoView), true);

} // namespace

VideoView *videoViewOf(const MultiPlayerController &controller)
{
    // Null when the controller has no view or its view is another kind of VideoSurface.
    return dynamic_cast<VideoView *>(controller.view());
}

void VideoView::discard()
{
    // Hidden at once so it stops showing; deleteLater defers deletion to the event loop, so the
    // object outlives the current event handler.
    hide();
    deleteLater();
}

// The OpenGL surface: libmpv draws straight into the widget's framebuffer.
class GlSurface : public QOpenGLWidget {
public:
    explicit GlSurface(VideoView *view) : QOpenGLWidget(view), m_view(view)
    {
        // Mouse events pass through to the view, whose mouse move reveals the controls.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    // ~QOpenGLWidget destroys the context after this destructor, when neither
    // this surface nor (inside ~VideoView) the view is whole any more; the
    // view has freed its render context by then.
    ~GlSurface() override { QObject::disconnect(m_contextGone); }

protected:
    void initializeGL() override
    {
        // A GL render context must be freed while its GL context is current, so when that context
        // is about to go the render context is freed inside makeCurrent/doneCurrent.
        m_contextGone = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
            makeCurrent();
            m_view->freeRenderContext();
            doneCurrent();
        });
        // Does nothing if a context was already tried, for example after the start limit switched
        // the view to software.
        m_view->createRenderContext(true);
    }
    void paintGL() override
    {
        const qreal ratio = devicePixelRatioF();
        // libmpv needs the framebuffer size in device pixels: an 800 x 450 widget at ratio 1.5
        // gives 1200 x 675.
        m_view->paintGl(int(defaultFramebufferObject()), QSize(qRound(width() * ratio), qRound(height() * ratio)));
    }

private:
    VideoView *m_view;
    QMetaObject::Connection m_contextGone;
};

// The software surface: libmpv renders into an image that is painted here.
class SoftwareSurface : public QWidget {
public:
    explicit SoftwareSurface(VideoView *view) : QWidget(view), m_view(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Every pixel is painted (black, then the image), so Qt need not clear the widget first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_view->m_image.isNull())
            painter.drawImage(rect(), m_view->m_image);
    }

private:
    VideoView *m_view;
};

// libmpv's software renderer scales and converts every frame, too slow for
// the UI thread. Every call on its context runs on a thread of its own, in
// order, the free last (libmpv may wait there for the video to shut down);
// the pictures are posted to the view.
class SoftwareRenderThread : public std::enable_shared_from_this<SoftwareRenderThread> {
public:
    SoftwareRenderThread(mpv_render_context *context, std::shared_ptr<MpvCore> core, VideoView *view)
        : m_api(core->api()), m_context(context), m_core(std::move(core)), m_view(view)
    {
    }

    void start(QSize pixels)
    {
        m_size = pixels;
        // The detached thread holds a shared_ptr to this object, so it lives until run returns
        // even after the view resets m_software.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
    // UI thread: draws the current frame again at this size.
    void resize(QSize pixels)
    {
        const std::lock_guard lock(m_lock);
        m_size = pixels;
        m_redraw = true;
        m_wake.notify_one();
    }
    // UI thread: the view lets go; the context is freed on the thread after
    // the render under way, and the thread ends.
    void stop()
    {
        // Written and read only on the UI thread (in the posted lambda), so it is set outside the
        // lock.
        m_view = nullptr;
        const std::lock_guard lock(m_lock);
        m_stopping = true;
        m_wake.notify_one();
    }

private:
    static void onUpdate(void *self)
    {
        // Called on libmpv's threads; it only raises a flag and wakes the loop, doing no render
        // work there.
        auto *thread = static_cast<SoftwareRenderThread *>(self);
        const std::lock_guard lock(thread->m_lock);
        thread->m_update = true;
        thread->m_wake.notify_one();
    }

    void run()
    {
        // Installed from this thread, so every call on the context happens here.
        m_api.render_context_set_update_callback(m_context, &SoftwareRenderThread::onUpdate, this);
        std::unique_lock lock(m_lock);
        for (;;) {
            // Wakes for a stop, a libmpv update or a resize; the predicate sends spurious wake-ups
            // back to waiting.
            m_wake.wait(lock, [this] { return m_stopping || m_update || m_redraw; });
            if (m_stopping)
                break;
            // Flags and size are taken and cleared under the lock, which is then dropped so a
            // render does not block resize, stop or the callback.
            const bool update = std::exchange(m_update, false);
            const bool redraw = std::exchange(m_redraw, false);
            const QSize size = m_size;
            lock.unlock();
            // libmpv is asked for an update only after its callback fired; only the frame bit
            // counts as a new frame.
            const bool newFrame = update && (m_api.render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME);
            m_hasFrame = m_hasFrame || newFrame;
            // Nothing is drawn before the first frame; after it, a resize redraws the last frame
            // at the new size even without a new one.
            if (m_hasFrame && (newFrame || redraw) && !size.isEmpty())
                render(size, newFrame);
            lock.lock();
        }
        lock.unlock();
        // libmpv calls the update callback no more once this returns.
        m_api.render_context_free(m_context);
        // The core is released only after the free, so it outlives its render context.
        m_core.reset();
    }

    void render(QSize size, bool newFrame)
    {
        QImage image(size, QImage::Format_RGB32);
        int dimensions[2] = {size.width(), size.height()};
        // libmpv writes rows with the image's own row length.
        size_t stride = size_t(image.bytesPerLine());
        // bgr0 matches Format_RGB32 on little-endian machines: bytes blue, green, red, then
        // unused.
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, dimensions}, {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("bgr0")},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride},  {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        // A failed render drops this picture; the previous one stays on screen.
        if (m_api.render_context_render(m_context, params) < 0)
            return;
        // One picture waits for the UI thread at most: a newer one replaces it.
        const std::lock_guard lock(m_lock);
        // posted is true while a queued call is still pending. Two renders before the UI thread
        // runs: the first queues the call, the second only replaces the image, and the new-frame
        // flag stays set if either was new.
        const bool posted = !m_shown.isNull() || m_shownIsNew;
        m_shown = std::move(image);
        m_shownIsNew = m_shownIsNew || newFrame;
        if (posted)
            return;
        // Runs on the UI thread, where qApp lives; the captured shared_ptr keeps this object alive
        // until then.
        QMetaObject::invokeMethod(
            qApp,
            [self = shared_from_this()] {
                QImage picture;
                bool isNew = false;
                {
                    const std::lock_guard lock(self->m_lock);
                    picture = std::exchange(self->m_shown, QImage());
                    isNew = std::exchange(self->m_shownIsNew, false);
                }
                // Null once the view called stop, so a late picture is dropped.
                if (self->m_view)
                    self->m_view->showSoftwareFrame(std::move(picture), isNew);
            },
            Qt::QueuedConnection);
    }

    const MpvApi &m_api;
    mpv_render_context *const m_context; // the thread only
    std::shared_ptr<MpvCore> m_core;     // the thread only; goes after the free
    VideoView *m_view;                   // UI thread; null once the view lets go
    bool m_hasFrame = false;             // the thread only
    std::mutex m_lock;                   // guards what follows
    std::condition_variable m_wake;
    QSize m_size;
    bool m_update = false, m_redraw = false, m_stopping = false;
    QImage m_shown; // the picture posted to the UI thread
    bool m_shownIsNew = false;
};

namespace {

// Set by forceDefaultRenderer; empty means the probed platform choice applies.
std::optional<VideoView::Renderer> g_forcedRenderer;

VideoView::Renderer platformRenderer()
{
    const QString platform = QGuiApplication::platformName();
    // These platforms draw no window on a graphics device.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return VideoView::Renderer::software;
    // A throwaway context tests whether OpenGL is available at all.
    QOpenGLContext probe;
    if (!probe.create())
        return VideoView::Renderer::software;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    // Without a current context the renderer's name is unknown, so OpenGL is kept.
    if (!probe.makeCurrent(&surface))
        return VideoView::Renderer::openGl;
    const auto *name = reinterpret_cast<const char *>(probe.functions()->glGetString(GL_RENDERER));
    // A null name becomes empty, which matches no CPU renderer.
    const QByteArray renderer(name ? name : "");
    probe.doneCurrent();
    if (VideoView::isSoftwareRasteriser(renderer)) {
        devLog(QStringLiteral("OpenGL draws on the CPU here (") + QString::fromUtf8(renderer) +
               QStringLiteral("): video uses the software renderer"));
        return VideoView::Renderer::software;
    }
    return VideoView::Renderer::openGl;
}

} // namespace

bool VideoView::isSoftwareRasteriser(const QByteArray &glRenderer)
{
    // Mesa's CPU drivers (also under zink), Windows' and macOS's fallbacks.
    static const char *const cpuRenderers[] = {
        "llvmpipe",
        "softpipe",
        "software rasterizer",
        "swrast",
        "gdi generic",
        "basic render driver",
        "apple software renderer",
    };
    // Matching is case-insensitive and by substring: a name beginning "LLVMpipe (LLVM" matches
    // "llvmpipe".
    const QByteArray name = glRenderer.toLower();
    return std::any_of(std::begin(cpuRenderers), std::end(cpuRenderers),
                       [&](const char *cpu) { return name.contains(cpu); });
}

VideoView::Renderer VideoView::defaultRenderer()
{
    // The probe runs once per process, on the first call; a forced renderer overrides it without
    // probing again.
    static const Renderer renderer = platformRenderer();
    return g_forcedRenderer.value_or(renderer);
}

void VideoView::forceDefaultRenderer(std::optional<Renderer> renderer)
{
    g_forcedRenderer = renderer;
}

VideoView::VideoView(MpvPlayer &player, bool builtInControls, QWidget *parent)
    : VideoView(player, builtInControls, defaultRenderer(), parent)
{
}

VideoView::VideoView(MpvPlayer &player, bool builtInControls, Renderer renderer, QWidget *parent)
    : QWidget(parent), m_core(player.core()), m_player(&player), m_renderer(renderer)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // The black background shows wherever no surface has painted yet.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    if (m_renderer == Renderer::openGl) {
        m_surface = new GlSurface(this);
        // A surface that is never shown would keep the media from opening.
        m_glStartLimit.setSingleShot(true);
        // A precise timer keeps the fallback close to glStartLimitMs.
        m_glStartLimit.setTimerType(Qt::PreciseTimer);
        m_glStartLimit.setInterval(glStartLimitMs);
        connect(&m_glStartLimit, &QTimer::timeout, this, [this] {
            // If initializeGL has run by then, the OpenGL attempt stands, whether it succeeded or
            // not.
            if (!m_contextTried)
                useSoftware();
        });
        m_glStartLimit.start();
    } else {
        useSoftware();
    }
    if (builtInControls)
        m_controls = new PlayerControls(player, this);
    // Starting or stopping playback rechecks the screen-saver hold.
    connect(&player, &MpvPlayer::playingChanged, this, &VideoView::updateScreenSaver);
    layoutChildren();
}

VideoView::~VideoView()
{
    detach();
}

void VideoView::detach()
{
    // A GL render context is freed with its GL context current; otherwise freeRenderContext only
    // stops the software thread, which frees its own context.
    if (auto *gl = dynamic_cast<GlSurface *>(m_surface); gl && m_context) {
        gl->makeCurrent();
        freeRenderContext();
        gl->doneCurrent();
    } else {
        freeRenderContext();
    }
    m_glStartLimit.stop();
    // Marking the context tried keeps a later initializeGL or start-limit timeout from creating
    // one after detach.
    m_contextTried = true;
    m_screenSaverHold.reset();
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = nullptr;
    // The core goes only after its render context was freed above.
    m_core.reset();
    // Completes the ready signal so waiters are released even when no context was ever made.
    m_ready->complete();
}

void VideoView::useSoftware()
{
    m_renderer = Renderer::software;
    // From the constructor there is no surface yet; from the start-limit timeout the GL surface
    // never got a render context, since m_contextTried was still false.
    delete m_surface;
    m_surface = new SoftwareSurface(this);
    m_surface->lower();
    // Laid out before showing so the surface has its full size when softwarePixels reads it.
    layoutChildren();
    m_surface->show();
    createRenderContext(false);
}

void VideoView::createRenderContext(bool openGl)
{
    // One attempt per view: later calls, and calls after detach has released the core, do nothing.
    if (m_contextTried || !m_core)
        return;
    m_contextTried = true;
    m_glStartLimit.stop();
    const MpvApi &api = m_core->api();
    // libmpv looks up GL functions through the current context, which inside initializeGL is the
    // GlSurface's.
    mpv_opengl_init_params glInit{[](void *, const char *name) -> void * {
                                      QOpenGLContext *context = QOpenGLContext::currentContext();
                                      return context ? reinterpret_cast<void *>(context->getProcAddress(name))
                                                     : nullptr;
                                  },
                                  nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(openGl ? MPV_RENDER_API_TYPE_OPENGL : MPV_RENDER_API_TYPE_SW)},
        {openGl ? MPV_RENDER_PARAM_OPENGL_INIT_PARAMS : MPV_RENDER_PARAM_INVALID, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int error = api.render_context_create(&m_context, m_core->handle(), params);
    if (error < 0) {
        // On failure the view stays without a context; paintGl then clears to black.
        m_context = nullptr;
        devLog(QStringLiteral("Video surface unavailable: ") + QString::fromUtf8(api.error_string(error)));
    } else {
        if (openGl)
            api.render_context_set_update_callback(m_context, &VideoView::onRenderUpdate, this);
        // The core was made without a video output; it draws through this context now.
        api.set_property_string(m_core->handle(), "vo", "libmpv");
        if (!openGl) {
            // The context moves to the thread and m_context is cleared, so the UI thread never
            // calls into the software context again.
            m_software = std::make_shared<SoftwareRenderThread>(std::exchange(m_context, nullptr), m_core, this);
            m_software->start(softwarePixels());
        }
    }
    // Completes after success and failure alike.
    m_ready->complete();
}

void VideoView::freeRenderContext()
{
    if (m_software) {
        // stop returns at once; the thread frees the software context after any render under way.
        m_software->stop();
        m_software.reset();
    }
    if (!m_context)
        return;
    // libmpv calls the update callback no more once this returns.
    m_core->api().render_context_free(m_context);
    m_context = nullptr;
}

void VideoView::onRenderUpdate(void *self)
{
    auto *view = static_cast<VideoView *>(self);
    // exchange collapses repeated callbacks before the UI thread runs into one queued call.
    if (view->m_updateQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        view, [view] { view->processRenderUpdate(); }, Qt::QueuedConnection);
}

void VideoView::processRenderUpdate()
{
    // Cleared before asking libmpv, so a callback during this call queues another.
    m_updateQueued = false;
    if (!m_context)
        return;
    const uint64_t flags = m_core->api().render_context_update(m_context);
    if (!(flags & MPV_RENDER_UPDATE_FRAME))
        return;
    // Never cleared, so from the first frame on every paint counts as a rendered frame.
    m_frameAvailable = true;
    m_surface->update();
}

void VideoView::paintGl(int fbo, QSize pixels)
{
    if (!m_context) {
        // Without a context the framebuffer is cleared to black.
        auto *gl = QOpenGLContext::currentContext()->functions();
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    mpv_opengl_fbo target{fbo, pixels.width(), pixels.height(), 0};
    // Flipped because OpenGL framebuffers have their origin at the bottom left.
    int flip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    m_core->api().render_context_render(m_context, params);
    if (m_frameAvailable) {
        ++m_frames;
        Q_EMIT frameRendered();
    }
}

QSize VideoView::softwarePixels() const
{
    const qreal ratio = devicePixelRatioF();
    // Before a surface exists the view's own size is used.
    const QSize size = m_surface ? m_surface->size() : this->size();
    // Each side is at least one pixel: 0 x 300 at ratio 2 gives 1 x 600.
    return QSize(qMax(1, qRound(size.width() * ratio)), qMax(1, qRound(size.height() * ratio)));
}

void VideoView::renderSoftware()
{
    if (m_software)
        m_software->resize(softwarePixels());
}

void VideoView::showSoftwareFrame(QImage image, bool newFrame)
{
    // Pictures arriving after the view stopped its thread are dropped.
    if (!m_software || !m_surface || image.isNull())
        return;
    m_image = std::move(image);
    m_surface->update();
    // A redraw-only picture still counts once a real frame has been seen.
    if (newFrame)
        m_frameAvailable = true;
    if (m_frameAvailable) {
        ++m_frames;
        Q_EMIT frameRendered();
    }
}

QImage VideoView::grabFrame()
{
    if (auto *gl = dynamic_cast<GlSurface *>(m_surface))
        return gl->grabFramebuffer();
    if (m_image.isNull()) {
        // No picture yet: a black image of the view's size.
        QImage blank(size(), QImage::Format_RGB32);
        blank.fill(Qt::black);
        return blank;
    }
    // A deep copy, detached from the image the surface keeps painting.
    return m_image.copy();
}

void VideoView::layoutChildren()
{
    if (m_surface)
        m_surface->setGeometry(rect());
    if (m_controls) {
        const int margin = 8;
        const int height = m_controls->sizeHint().height();
        // The bar sits 8 px from the bottom and sides; qMax keeps the position and width from
        // going negative in a tiny view.
        m_controls->setGeometry(margin, qMax(0, this->height() - height - margin), qMax(0, width() - 2 * margin),
                                height);
        m_controls->raise();
    }
}

void VideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
    // The software picture must be rendered again at the new pixel size; OpenGL simply repaints.
    if (m_renderer == Renderer::software)
        renderSoftware();
    // A size change can make the view start or stop filling its window.
    updateScreenSaver();
}

void VideoView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_controls)
        m_controls->reveal();
    QWidget::mouseMoveEvent(event);
}

void VideoView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys reach the page, not this view: the controls watch the window.
    if (m_controls && window() != m_filteredWindow) {
        if (m_filteredWindow)
            m_filteredWindow->removeEventFilter(this);
        m_filteredWindow = window();
        m_filteredWindow->installEventFilter(this);
    }
    updateScreenSaver();
}

void VideoView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateScreenSaver();
}

bool VideoView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filteredWindow && m_controls && event->type() == QEvent::KeyPress && isVisible() &&
        fillsWindow()) {
        // Only a full-window view acts on keys; in a preview the page keeps them.
        return m_controls->handleKey(static_cast<QKeyEvent *>(event)->key());
    }
    return QWidget::eventFilter(watched, event);
}

bool VideoView::fillsWindow() const
{
    const QWidget *top = window();
    // A view that is its own window counts as filling it.
    if (!top || top == this)
        return true;
    // Within 90% on both sides counts as filling: in a 1000 x 800 window a 900 x 720 view fills
    // it, an 899-wide one does not.
    return width() * 10 >= top->width() * 9 && height() * 10 >= top->height() * 9;
}

void VideoView::updateScreenSaver()
{
    const bool hold = m_player && m_player->playing() && isVisible() && fillsWindow();
    // A hold is taken once and kept while the conditions stay true; any failing condition drops
    // it.
    if (hold && !m_screenSaverHold)
        m_screenSaverHold = ScreenSaverInhibitor::acquire();
    else if (!hold)
        m_screenSaverHold.reset();
}

} // namespace vk
