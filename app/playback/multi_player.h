#pragma once

#include "base/completion_signal.h"
#include "base/enum_names.h"
#include "playback/generic_video_player.h"
#include "playback/iptv_player.h"
#include "playback/video_surface.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vk {

// The engine attempts, in the order they are tried. The names are stored.
enum class PlayerEngineKind { mpv, exoPlayer, vlc };

template <>
struct EnumNames<PlayerEngineKind> {
    static constexpr std::array<std::pair<PlayerEngineKind, std::string_view>, 3> entries{{
        {PlayerEngineKind::mpv, "mpv"},
        {PlayerEngineKind::exoPlayer, "exoPlayer"},
        {PlayerEngineKind::vlc, "vlc"},
    }};
};

// One selectable video track of the playing stream.
struct PlaybackQuality {
    QString id;
    std::optional<int> height;
    std::optional<qint64> bitrate;
    std::optional<QString> title;
    std::optional<MpvTrack> track;
};

// Plays one stream address for one playback surface over up to three engine
// attempts, each under a start watchdog. Listeners connect to changed() and
// read the getters.
class MultiPlayerController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds startWatchdogInterval{5000};

    explicit MultiPlayerController(QString url, bool customControls = false, QObject *parent = nullptr);
    ~MultiPlayerController() override;

    // Begins the attempt at engineIndex with these request headers (the
    // caller's: services/stream_headers.h); every later attempt sends them
    // too. Returns at once.
    void start(HttpHeaders headers);
    // Tears the engine down, waits for every start still running, then
    // releases the listeners. Later calls do nothing.
    QCoro::Task<void> dispose();

    // These raise StateError "El reproductor todavía no está preparado." without a libmpv player.
    // togglePlay pauses an engine that is not paused (also one waiting for
    // data) and resumes a paused one.
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> setVolume(double volume);
    QCoro::Task<void> seek(std::chrono::microseconds target);
    // None selects the engine's automatic choice. Raises StateError
    // "Este reproductor no permite seleccionar la calidad." without a libmpv
    // player or when the quality has no engine track.
    QCoro::Task<void> setVideoTrack(std::optional<PlaybackQuality> quality);
    // Where on-demand media starts (seconds into it); every attempt opens
    // there, or where an earlier attempt had played to when it failed.
    void setStartPosition(std::chrono::seconds position) { m_startPosition = position; }
    std::chrono::seconds startPosition() const { return m_startPosition; }
    // A live stream never ends: every end of its stream is a failure. Set before start.
    void setLive(bool live) { m_live = live; }
    bool live() const { return m_live; }
    // togglePlay bound to this controller, for a play/pause button.
    std::function<QCoro::Task<void>()> togglePlayAction();

    const QString &url() const { return m_url; }
    bool customControls() const { return m_customControls; }
    int engineIndex() const { return m_engineIndex; }
    PlayerEngineKind engineKind() const { return PlayerEngineKind(m_engineIndex); }
    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    bool disposed() const { return m_disposed; }
    // Controllers made and not yet deleted.
    static int liveCount();

    bool playing() const;
    // The user's pause: the libmpv player's pause flag (or the one just
    // asked for, until libmpv answers); else not playing.
    bool paused() const;
    // The on-demand file played to its end. togglePlay then starts it again.
    bool ended() const;
    // Neither paused nor ended but not playing: the engine waits for data
    // (at the start or mid-film).
    bool waitingForData() const;
    double volume() const; // 0..100
    std::chrono::microseconds position() const;
    std::chrono::microseconds duration() const;
    // The last position and duration an attempt of this controller played
    // at: they outlive a dropped engine (zero before anything played).
    std::chrono::microseconds playedPosition() const { return m_playedPosition; }
    std::chrono::microseconds playedDuration() const { return m_playedDuration; }
    QList<PlaybackQuality> qualityTracks() const;
    // The video surface of the current libmpv attempt, or null. The
    // controller owns it; owners may place it in their layout
    // (ui/video_view.h: videoViewOf).
    VideoSurface *view() const;

    // The UI layer's surface maker; without one an attempt opens no surface.
    static void setVideoSurfaceFactory(VideoSurfaceFactory factory);

    // The player of the second attempt; tests hand in a fake.
    void setPlatformPlayerFactory(GenericVideoPlayerFactory factory) { m_platformFactory = std::move(factory); }
    // The libmpv player of the current attempt (tests and diagnostics).
    MpvPlayer *mpvPlayer() const { return m_mpv.get(); }

Q_SIGNALS:
    void changed();

private:
    bool stale(quint64 generation) const { return m_disposed || generation != m_generation; }
    QCoro::Task<void> startTracked();
    QCoro::Task<void> startEngine();
    QCoro::Task<void> openMpv(quint64 generation, bool vlcProfile);
    QCoro::Task<void> openMpvSteps(quint64 generation, bool vlcProfile);
    QCoro::Task<void> openPlatformPlayer(quint64 generation);
    QCoro::Task<void> openPlatformPlayerSteps(quint64 generation);
    QCoro::Task<void> teardownEngine();
    // Frees the surface's render context now; the widget goes from the event loop.
    void dropView();
    void onEnginePlaying(quint64 generation);
    void onEngineFailed(quint64 generation);
    void notify();

    const QString m_url;
    const bool m_customControls;
    HttpHeaders m_headers;
    int m_engineIndex = 0;
    bool m_loading = true;
    bool m_failed = false;
    bool m_disposed = false;
    quint64 m_generation = 0;
    std::set<std::shared_ptr<CompletionSignal>> m_pendingStarts;
    MpvPlayerPtr m_mpv;
    // The surface and its object: the pointer counts only while the object lives.
    VideoSurface *m_view = nullptr;
    QPointer<QObject> m_viewObject;
    std::unique_ptr<GenericVideoPlayer> m_platform;
    QMetaObject::Connection m_playingSubscription;
    QMetaObject::Connection m_errorSubscription;
    QList<QMetaObject::Connection> m_updateSubscriptions;
    QTimer m_startWatchdog;
    quint64 m_watchdogGeneration = 0;
    double m_requestedVolume = 100;
    std::chrono::seconds m_startPosition{0};
    bool m_live = false;
    std::chrono::microseconds m_playedPosition{0};
    std::chrono::microseconds m_playedDuration{0};
    std::optional<bool> m_pauseAsked;
    GenericVideoPlayerFactory m_platformFactory = &createPlatformVideoPlayer;
};

} // namespace vk
