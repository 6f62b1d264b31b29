/*
 * Plays one stream address through a succession of engines, moving to the next engine index when
 * the current engine fails or does not start playing before the watchdog fires. Every start bumps
 * a generation number. Each signal handler and each resumed coroutine passes its generation to
 * stale() and stops when that reports true, so late answers from a replaced engine cannot touch
 * the controller. startTracked records every start so that dispose can wait for all of them after
 * tearing the engine down. The getters read the mpv player first, then the platform player, then
 * the controller's own fallbacks.
 */
#include "playback/multi_player.h"

#include "base/errors.h"

#include <algorithm>
#include <exception>

namespace vk {

namespace {

// Raised as StateError by the controls when no mpv engine is present.
const QString kNotReady = QStringLiteral("El reproductor todavía no está preparado.");
// Raised by setVideoTrack when there is no mpv engine or the chosen quality carries no track.
const QString kNoQualityChoice = QStringLiteral("Este reproductor no permite seleccionar la calidad.");

// Set through setVideoSurfaceFactory. While it is null, mpv engines run without a surface and
// openMpv skips the wait for a render context.
VideoSurfaceFactory g_surfaceFactory = nullptr;
// Controllers not yet deleted: an owner deletes one only once its disposal
// (and every start it waited for) is over. UI thread only.
int g_liveControllers = 0;

} // namespace

MultiPlayerController::MultiPlayerController(QString url, bool customControls, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_customControls(customControls)
{
    ++g_liveControllers;
    m_startWatchdog.setSingleShot(true);
    m_startWatchdog.setTimerType(Qt::PreciseTimer);
    m_startWatchdog.setInterval(startWatchdogInterval);
    // The timeout reads the generation of the start that armed the timer, so a timeout left over
    // from an earlier attempt does nothing. It fails only an attempt still loading, since
    // onEnginePlaying clears m_loading.
    connect(&m_startWatchdog, &QTimer::timeout, this, [this] {
        const quint64 generation = m_watchdogGeneration;
        if (!stale(generation) && m_loading)
            onEngineFailed(generation);
    });
}

// dropView runs before m_mpv.reset so the render context is freed before the player lets go of its
// core. The platform player is left to the event loop rather than deleted here.
MultiPlayerController::~MultiPlayerController()
{
    // An owner that never called dispose: release the engine without waiting.
    m_disposed = true;
    m_startWatchdog.stop();
    dropView();
    m_mpv.reset();
    if (m_platform)
        m_platform.release()->deleteLater();
    --g_liveControllers;
}

int MultiPlayerController::liveCount()
{
    return g_liveControllers;
}

void MultiPlayerController::dropView()
{
    // view() is null once the surface object is gone, so a destroyed surface is never detached.
    if (VideoSurface *surface = view()) {
        // The render context goes first; then the core can go with the player.
        surface->detach();
        surface->discard();
    }
    m_view = nullptr;
    m_viewObject = nullptr;
}

void MultiPlayerController::notify()
{
    Q_EMIT changed();
}

// The headers are kept for every later engine attempt and for the replay in togglePlay.
void MultiPlayerController::start(HttpHeaders headers)
{
    m_headers = std::move(headers);
    startTracked();
}

// The completion signal is completed even when the start throws, and before the error is rethrown,
// so a dispose waiting on it always resumes. The set entry is erased only if the controller still
// exists.
QCoro::Task<void> MultiPlayerController::startTracked()
{
    const QPointer<MultiPlayerController> self(this);
    const auto signal = CompletionSignal::make();
    m_pendingStarts.insert(signal);
    std::exception_ptr error;
    try {
        auto attempt = startEngine();
        co_await std::move(attempt);
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        self->m_pendingStarts.erase(signal);
    signal->complete();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> MultiPlayerController::startEngine()
{
    const QPointer<MultiPlayerController> self(this);
    // Bumped before the teardown so everything belonging to the previous attempt is stale at once.
    const quint64 generation = ++m_generation;
    auto teardown = teardownEngine();
    co_await std::move(teardown);
    if (!self || stale(generation))
        co_return;
    m_loading = true;
    notify();
    // Checked again after notify: a slot of changed() may dispose or restart the controller.
    if (!self || stale(generation))
        co_return;
    m_watchdogGeneration = generation;
    m_startWatchdog.start();
    switch (engineKind()) {
    case PlayerEngineKind::mpv:
    case PlayerEngineKind::vlc: {
        // Both kinds open through libmpv; the vlc kind only passes the profile flag.
        auto open = openMpv(generation, engineKind() == PlayerEngineKind::vlc);
        co_await std::move(open);
        break;
    }
    case PlayerEngineKind::exoPlayer: {
        auto open = openPlatformPlayer(generation);
        co_await std::move(open);
        break;
    }
    }
}

// Any exception from the steps becomes an engine failure, which moves on to the next engine,
// unless the controller is gone.
QCoro::Task<void> MultiPlayerController::openMpv(quint64 generation, bool vlcProfile)
{
    const QPointer<MultiPlayerController> self(this);
    bool failed = false;
    try {
        auto steps = openMpvSteps(generation, vlcProfile);
        co_await std::move(steps);
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        self->onEngineFailed(generation);
}

QCoro::Task<void> MultiPlayerController::openMpvSteps(quint64 generation, bool vlcProfile)
{
    const QPointer<MultiPlayerController> self(this);
    auto create = IptvPlayer::create(vlcProfile);
    MpvPlayerPtr player = co_await std::move(create);
    // When stale, the player in the local MpvPlayerPtr is released by MpvPlayerRelease as it
    // leaves scope.
    if (!self || stale(generation))
        co_return; // the late player is disposed here
    m_mpv = std::move(player);
    MpvPlayer *mpv = m_mpv.get();
    mpv->setLive(m_live);
    // A pause press left over from the previous engine must not mask the new engine's pause flag.
    m_pauseAsked.reset();
    if (g_surfaceFactory) {
        m_view = g_surfaceFactory(*mpv, !m_customControls);
        m_viewObject = m_view->surfaceObject();
    }

    // The stale check is repeated before notify because onEnginePlaying may itself notify, and a
    // slot can start a new attempt.
    m_playingSubscription = connect(mpv, &MpvPlayer::playingChanged, this, [this, generation, mpv] {
        if (stale(generation))
            return;
        if (mpv->playing())
            onEnginePlaying(generation);
        if (m_customControls && !stale(generation))
            notify();
    });
    m_updateSubscriptions << connect(mpv, &MpvPlayer::pausedChanged, this, [this, generation] {
        if (m_customControls && !stale(generation))
            notify();
    });
    // Kept past the engine: a failed attempt's successor (and the owner) need it.
    m_updateSubscriptions << connect(mpv, &MpvPlayer::positionChanged, this, [this, generation, mpv] {
        // Only positive positions are kept, so the zero reported as a file closes does not erase
        // the resume point that onEngineFailed uses.
        if (!stale(generation) && mpv->position().count() > 0) {
            m_playedPosition = mpv->position();
            if (mpv->duration().count() > 0)
                m_playedDuration = mpv->duration();
        }
    });
    m_updateSubscriptions << connect(mpv, &MpvPlayer::tracksChanged, this, [this, generation] {
        if (!stale(generation))
            notify();
    });
    // Without custom controls the controller reports only playing changes, track changes and
    // failures.
    if (m_customControls) {
        for (auto signal : {&MpvPlayer::positionChanged, &MpvPlayer::durationChanged, &MpvPlayer::volumeChanged,
                            &MpvPlayer::currentTrackChanged}) {
            m_updateSubscriptions << connect(mpv, signal, this, [this, generation] {
                if (!stale(generation))
                    notify();
            });
        }
    }
    // Empty texts are ignored; any other reported error fails this attempt.
    m_errorSubscription = connect(mpv, &MpvPlayer::errorReported, this, [this, generation](const QString &text) {
        if (!text.isEmpty())
            onEngineFailed(generation);
    });

    IptvMedia media{m_url, m_headers};
    // The engine gets the volume last accepted by setVolume, on the 0–100 scale, before the media
    // opens.
    auto volume = mpv->setVolume(m_requestedVolume);
    co_await std::move(volume);
    if (!self || stale(generation))
        co_return;
    notify();
    if (!self || stale(generation))
        co_return;
    // libmpv shows no video unless its render context exists when the media opens.
    if (VideoSurface *surface = view()) {
        auto ready = surface->readySignal()->wait();
        co_await ready;
        if (!self || stale(generation))
            co_return;
    }
    if (m_startPosition.count() > 0) {
        // Read by libmpv when the file opens.
        auto start = mpv->setProperty(QStringLiteral("start"), QString::number(m_startPosition.count()));
        co_await std::move(start);
        if (!self || stale(generation))
            co_return;
    }
    auto open = mpv->open(std::move(media));
    co_await std::move(open);
}

// Same failure handling as openMpv, for the platform player.
QCoro::Task<void> MultiPlayerController::openPlatformPlayer(quint64 generation)
{
    const QPointer<MultiPlayerController> self(this);
    bool failed = false;
    try {
        auto steps = openPlatformPlayerSteps(generation);
        co_await std::move(steps);
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        self->onEngineFailed(generation);
}

QCoro::Task<void> MultiPlayerController::openPlatformPlayerSteps(quint64 generation)
{
    const QPointer<MultiPlayerController> self(this);
    m_platform = m_platformFactory(m_url, m_headers);
    GenericVideoPlayer *platform = m_platform.get();
    // A non-empty errorDescription fails the attempt; a playing value ends the loading state.
    m_updateSubscriptions << connect(platform, &GenericVideoPlayer::valueChanged, this, [this, generation, platform] {
        if (stale(generation))
            return;
        const GenericVideoPlayerValue &value = platform->value();
        if (!value.errorDescription.isEmpty()) {
            onEngineFailed(generation);
            return;
        }
        if (value.playing)
            onEnginePlaying(generation);
        if (m_customControls && !stale(generation))
            notify();
    });
    auto initialize = platform->initialize();
    co_await std::move(initialize);
    if (!self || stale(generation))
        co_return;
    // The platform player takes volume as a fraction: a requested 80 becomes 0.8, and volume()
    // multiplies it back by 100.
    auto volume = platform->setVolume(m_requestedVolume / 100);
    co_await std::move(volume);
    if (!self || stale(generation))
        co_return;
    auto play = platform->play();
    co_await std::move(play);
    if (!self || stale(generation))
        co_return;
    notify();
}

void MultiPlayerController::onEnginePlaying(quint64 generation)
{
    if (stale(generation))
        return;
    m_startWatchdog.stop();
    // Notifies only when loading or failure was shown, so repeated playing reports stay quiet.
    if (m_loading || m_failed) {
        m_loading = false;
        m_failed = false;
        notify();
    }
}

void MultiPlayerController::onEngineFailed(quint64 generation)
{
    if (stale(generation))
        return;
    m_startWatchdog.stop();
    // Index 2 is the last engine: the failure is shown and no further attempt is made.
    if (m_engineIndex == 2) {
        m_loading = false;
        m_failed = true;
        notify();
        return;
    }
    // A film that dropped mid-way goes on where it was, not where it began.
    if (!m_live && m_playedPosition >= std::chrono::seconds(1))
        m_startPosition = std::chrono::duration_cast<std::chrono::seconds>(m_playedPosition);
    ++m_engineIndex;
    // The new start bumps the generation, which makes the failed attempt's remaining callbacks
    // stale.
    startTracked();
}

QCoro::Task<void> MultiPlayerController::teardownEngine()
{
    m_startWatchdog.stop();
    // Disconnected before any wait so that nothing from the old engine reaches the controller
    // while the teardown is suspended.
    disconnect(m_playingSubscription);
    disconnect(m_errorSubscription);
    for (const auto &subscription : std::as_const(m_updateSubscriptions))
        disconnect(subscription);
    m_updateSubscriptions.clear();

    // Everything is taken out before the first wait: the controller may be
    // gone when this resumes.
    MpvPlayerPtr player = std::move(m_mpv);
    std::unique_ptr<GenericVideoPlayer> platform = std::move(m_platform);
    VideoSurface *surface = view();
    const QPointer<QObject> surfaceObject = m_viewObject;
    m_view = nullptr;
    m_viewObject = nullptr;

    // Freeing the render context of a file whose video is still on makes
    // libmpv shut the video down on this thread and wait for it: switch the
    // video off on libmpv's side first, then free the context.
    if (player && surface) {
        try {
            auto stopVideo = player->setProperty(QStringLiteral("vid"), QStringLiteral("no"));
            co_await std::move(stopVideo);
        } catch (const std::exception &) {
            // The context goes all the same.
        }
    }
    // surfaceObject guards the raw surface pointer, which is used only while its object still
    // exists.
    if (surface && surfaceObject) {
        surface->detach();
        surface->discard();
    }

    if (player) {
        // A playing engine is paused before release; a failing pause does not stop the disposal.
        if (player->playing()) {
            try {
                auto pause = player->setPaused(true);
                co_await std::move(pause);
            } catch (const std::exception &) {
                // Disposed of all the same.
            }
        }
        // Releasing the pointer hands the player to MpvPlayerRelease.
        player.reset();
    }
    if (platform) {
        try {
            auto dispose = platform->dispose();
            co_await std::move(dispose);
        } catch (const std::exception &) {
        }
        // Deleted from the event loop: the teardown may run inside one of its own reports.
        platform.release()->deleteLater();
    }
}

QCoro::Task<void> MultiPlayerController::dispose()
{
    // Runs once; later calls return at once.
    if (m_disposed)
        co_return;
    m_disposed = true;
    const QPointer<MultiPlayerController> self(this);
    auto teardown = teardownEngine();
    co_await std::move(teardown);
    // Waits for pending starts one at a time, erasing each signal after its wait. The loop ends
    // when none remain or the controller is gone.
    while (self && !self->m_pendingStarts.empty()) {
        auto wait = (*self->m_pendingStarts.begin())->wait();
        co_await wait;
        if (self)
            self->m_pendingStarts.erase(wait.signal);
    }
    // Owners get no changed() after disposal.
    if (self)
        disconnect(self, &MultiPlayerController::changed, nullptr, nullptr);
}

QCoro::Task<void> MultiPlayerController::togglePlay()
{
    if (!m_mpv)
        throw StateError(kNotReady);
    const QPointer<MultiPlayerController> self(this);
    const QPointer<MpvPlayer> mpv(m_mpv.get());
    // After the file ends, Play reopens it from zero. The reopen is skipped if the engine was
    // replaced during the property write.
    if (m_mpv->ended()) {
        // The ending's Play: the film again from its start.
        auto start = mpv->setProperty(QStringLiteral("start"), QStringLiteral("0"));
        co_await std::move(start);
        if (!self || !mpv || mpv != self->m_mpv.get())
            co_return;
        auto open = mpv->open(IptvMedia{m_url, m_headers});
        co_await std::move(open);
        co_return;
    }
    // By the pause flag, not by `playing`: an engine waiting for data is not
    // playing, yet the user's press means "pause". libmpv may answer late
    // while it waits for the network: the press shows at once.
    const bool pause = !paused();
    m_pauseAsked = pause;
    notify();
    std::exception_ptr error;
    try {
        auto toggle = mpv->setPaused(pause);
        co_await std::move(toggle);
    } catch (...) {
        error = std::current_exception();
    }
    // The optimistic flag is cleared only if the same engine is still current and no newer press
    // has replaced it. For example, press pause and then play before the first answer: the first
    // answer leaves the play press showing.
    if (self && mpv == self->m_mpv.get() && self->m_pauseAsked == pause) {
        self->m_pauseAsked.reset();
        if (!self->m_disposed)
            self->notify();
    }
    if (error)
        std::rethrow_exception(error);
}

std::function<QCoro::Task<void>()> MultiPlayerController::togglePlayAction()
{
    // The weak pointer makes a press after the controller is deleted raise StateError instead of
    // touching freed memory.
    return [self = QPointer<MultiPlayerController>(this)]() -> QCoro::Task<void> {
        if (!self)
            throw StateError(kNotReady);
        auto toggle = self->togglePlay();
        co_await std::move(toggle);
    };
}

QCoro::Task<void> MultiPlayerController::setVolume(double volume)
{
    if (!m_mpv)
        throw StateError(kNotReady);
    // For example, 150 becomes 100 and -5 becomes 0.
    const double clamped = std::clamp(volume, 0.0, 100.0);
    const QPointer<MultiPlayerController> self(this);
    auto set = m_mpv->setVolume(clamped);
    co_await std::move(set);
    // Stored only after the engine accepted it, so the next engine starts with the last accepted
    // value.
    if (self)
        self->m_requestedVolume = clamped;
}

QCoro::Task<void> MultiPlayerController::seek(std::chrono::microseconds target)
{
    if (!m_mpv)
        throw StateError(kNotReady);
    const auto length = duration();
    const std::chrono::microseconds zero(0);
    // With an unknown duration (under one microsecond) every seek goes to 0. Otherwise, for
    // example, 90 min on a 60 min film seeks to 60 min.
    const auto clamped = length >= std::chrono::microseconds(1) ? std::clamp(target, zero, length) : zero;
    auto seek = m_mpv->seek(clamped);
    co_await std::move(seek);
}

QCoro::Task<void> MultiPlayerController::setVideoTrack(std::optional<PlaybackQuality> quality)
{
    if (!m_mpv || (quality && !quality->track))
        throw StateError(kNoQualityChoice);
    // No quality means "auto", letting the engine choose.
    auto set = m_mpv->setVideoTrack(quality ? QString::number(quality->track->id) : QStringLiteral("auto"));
    co_await std::move(set);
}

bool MultiPlayerController::playing() const
{
    if (m_mpv)
        return m_mpv->playing();
    if (m_platform)
        return m_platform->value().playing;
    return false;
}

bool MultiPlayerController::paused() const
{
    // A press still waiting for libmpv's answer wins over the engine's flag.
    if (m_mpv)
        return m_pauseAsked.value_or(m_mpv->paused());
    if (m_platform)
        return !m_platform->value().playing;
    return false;
}

bool MultiPlayerController::ended() const
{
    return m_mpv && m_mpv->ended();
}

bool MultiPlayerController::waitingForData() const
{
    // Only an mpv engine can report waiting; the platform player always answers false.
    return m_mpv && !m_mpv->playing() && !m_mpv->paused() && !m_mpv->ended() && !m_failed;
}

double MultiPlayerController::volume() const
{
    if (m_mpv)
        return m_mpv->volume();
    if (m_platform)
        return m_platform->value().volume * 100;
    // With no engine, the volume the next engine will receive.
    return m_requestedVolume;
}

std::chrono::microseconds MultiPlayerController::position() const
{
    if (m_mpv)
        return m_mpv->position();
    if (m_platform)
        return m_platform->value().position;
    return std::chrono::microseconds(0);
}

std::chrono::microseconds MultiPlayerController::duration() const
{
    // Only mpv reports a duration; the platform player gives 0.
    return m_mpv ? m_mpv->duration() : std::chrono::microseconds(0);
}

QList<PlaybackQuality> MultiPlayerController::qualityTracks() const
{
    QList<PlaybackQuality> qualities;
    if (!m_mpv)
        return qualities;
    for (const MpvTrack &track : m_mpv->tracks()) {
        // The track list holds no "auto"/"no" pseudo entries; cover art is left out.
        if (track.type != QLatin1String("video") || track.albumArt)
            continue;
        qualities.append(PlaybackQuality{QString::number(track.id), track.height, track.bitrate, track.title, track});
    }
    // Ascending by height, then bitrate, with missing values as 0; the stable sort keeps the
    // engine's order on ties. For example, heights 1080, none, 720 become none, 720, 1080.
    std::stable_sort(qualities.begin(), qualities.end(), [](const PlaybackQuality &a, const PlaybackQuality &b) {
        const int ha = a.height.value_or(0), hb = b.height.value_or(0);
        if (ha != hb)
            return ha < hb;
        return a.bitrate.value_or(0) < b.bitrate.value_or(0);
    });
    return qualities;
}

void MultiPlayerController::setVideoSurfaceFactory(VideoSurfaceFactory factory)
{
    g_surfaceFactory = factory;
}

VideoSurface *MultiPlayerController::view() const
{
    // m_view is a raw pointer, trusted only while the QPointer to its object is set.
    return m_viewObject ? m_view : nullptr;
}

} // namespace vk
