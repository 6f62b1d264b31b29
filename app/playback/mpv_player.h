#pragma once

#include "base/http_client.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_event;

namespace vk {

struct MpvApi;
class MpvPlayer;

// One stream as the player opens it: the address exactly as given and the
// request headers that go with every request for it.
struct IptvMedia {
    QString url;
    HttpHeaders headers;
};

// One entry of libmpv's track list.
struct MpvTrack {
    qint64 id = 0;
    QString type; // "video", "audio", "sub"
    std::optional<int> height;
    std::optional<qint64> bitrate;
    std::optional<QString> title;
    bool albumArt = false; // an attached picture (cover art), not a video
    bool selected = false;
};

// Disposes of a player when its owner lets go of it (see MpvPlayer::release).
struct MpvPlayerRelease {
    void operator()(MpvPlayer *player) const;
};
using MpvPlayerPtr = std::unique_ptr<MpvPlayer, MpvPlayerRelease>;

// The libmpv core of a player. The video surface keeps a reference while its
// render context lives, so the core is destroyed only after that context is
// freed; destruction runs on a background thread (it can take a while).
class MpvCore {
public:
    MpvCore(mpv_handle *handle, const MpvApi &api);
    ~MpvCore();
    MpvCore(const MpvCore &) = delete;
    MpvCore &operator=(const MpvCore &) = delete;
    mpv_handle *handle() const { return m_handle; }
    const MpvApi &api() const { return m_api; }

    // Blocks until every core handed to the background thread is destroyed
    // (tests and the end of the process).
    static void waitForTeardowns();
    // Cores not yet handed to the background thread.
    static int liveCount();

private:
    mpv_handle *m_handle;
    const MpvApi &m_api;
};

// A libmpv player. Its events arrive on libmpv's threads and are only posted
// to the thread of this object, where the signals below are emitted.
class MpvPlayer : public QObject {
    Q_OBJECT
public:
    ~MpvPlayer() override;

    // Null once released.
    mpv_handle *handle() const { return m_core ? m_core->handle() : nullptr; }
    const MpvApi &api() const { return *m_api; }
    const std::shared_ptr<MpvCore> &core() const { return m_core; }

    // Real playback: the playback has (re)started and the core is not idle
    // (not paused, not waiting for data).
    bool playing() const { return m_playing; }
    bool paused() const { return m_paused; }
    // The file played to its end (cleared when a file starts): its last
    // position was within endTolerance of its known duration. Any other end
    // of the file is reported as an error: the stream dropped.
    bool ended() const { return m_ended; }
    static constexpr std::chrono::seconds endTolerance{3};
    // A live stream has no end: every end of its file is an error.
    void setLive(bool live) { m_live = live; }
    bool live() const { return m_live; }
    double volume() const { return m_volume; }
    std::chrono::microseconds position() const { return m_position; }
    std::chrono::microseconds duration() const { return m_duration; }
    const QList<MpvTrack> &tracks() const { return m_tracks; }
    QString currentVideoTrack() const { return m_currentVideoTrack; }

    // Sets one property and answers libmpv's error code (0 when taken).
    QCoro::Task<int> setProperty(QString name, QString value);
    // Sets the properties one after another, each awaited; a property libmpv
    // refuses is skipped. Answers the names that were refused.
    QCoro::Task<QStringList> setProperties(QList<QPair<QString, QString>> properties);
    // Reads a property as text (tests and diagnostics); empty when unavailable.
    QString propertyText(const QString &name) const;

    // Opens the media with its headers; playback starts on open. Raises
    // StateError when libmpv refuses the command.
    QCoro::Task<void> open(IptvMedia media);
    QCoro::Task<void> setPaused(bool paused);
    QCoro::Task<void> seek(std::chrono::microseconds target);
    QCoro::Task<void> setVolume(double volume);
    // A track id, or "auto" for the engine's own choice.
    QCoro::Task<void> setVideoTrack(QString id);

    // Players created and players not yet released, for tests of disposal.
    static int createdCount();
    static int liveCount();

    // libmpv log lines carry full stream addresses, which can hold account
    // passwords: every address keeps only its scheme, host and port.
    static QString redactLogLine(const QString &line, const QString &mediaUrl = QString());

Q_SIGNALS:
    void playingChanged();
    // The pause flag or the end of the file changed.
    void pausedChanged();
    void positionChanged();
    void durationChanged();
    void volumeChanged();
    void tracksChanged();
    void currentTrackChanged();
    // The file ended with an error (never a log message).
    void errorReported(const QString &text);

private:
    friend class IptvPlayer;
    friend struct MpvPlayerRelease;
    class ReplyAwaiter;

    MpvPlayer(mpv_handle *handle, const MpvApi &api);
    void release();
    // Log messages, the observed properties and the wake-up callback (set up by IptvPlayer::create).
    void observe();
    static void onWakeup(void *self);
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void updatePlaying();
    quint64 nextReply() { return ++m_lastReply; }
    ReplyAwaiter awaitReply(quint64 id);
    void finishReply(quint64 id, int error);

    // Threads: libmpv calls onWakeup on its own threads, and it touches only
    // m_wakeupQueued; everything else belongs to this object's (the UI) thread.
    const MpvApi *m_api;                     // set once at construction
    std::shared_ptr<MpvCore> m_core;         // UI thread; the video surface keeps its own reference
    std::atomic<bool> m_wakeupQueued{false}; // libmpv threads set it, the UI thread clears it before draining
    bool m_released = false;                 // UI thread
    quint64 m_lastReply = 0;                 // UI thread
    struct Waiter {
        std::coroutine_handle<> handle;
        int *result;
    };
    std::map<quint64, Waiter> m_waiters; // UI thread
    QString m_mediaUrl;                  // UI thread

    // The published state: UI thread only, written while draining events.
    bool m_restarted = false;
    bool m_fileRestarted = false; // the current file played at some point
    bool m_coreIdle = true;
    bool m_paused = false;
    bool m_ended = false;
    bool m_live = false;
    bool m_playing = false;
    double m_volume = 100;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_duration{0};
    // The last position and duration the current file reported: libmpv
    // takes both away as the file closes, before it tells how it ended.
    std::chrono::microseconds m_filePosition{0};
    std::chrono::microseconds m_fileDuration{0};
    QList<MpvTrack> m_tracks;
    QString m_currentVideoTrack;
};

} // namespace vk
