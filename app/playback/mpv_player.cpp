#include "playback/mpv_player.h"

#include "base/completion_signal.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/malloc_arenas.h"
#include "playback/mpv_library.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <utility>
#include <vector>

namespace vk {

namespace {

std::atomic<int> g_created{0};
std::atomic<int> g_live{0};
std::atomic<int> g_liveCores{0};
// Counts cores made and destroyed: a freed-memory trim waits for a quiet spell.
std::atomic<quint64> g_coreChanges{0};
constexpr int kTrimAfterQuietMs = 3000;

// Core destruction waits for libmpv's threads; it never runs on the UI thread.
QThreadPool &teardownPool()
{
    static QThreadPool pool;
    return pool;
}

enum ObservedProperty : quint64 {
    observedPause = 1,
    observedCoreIdle,
    observedTimePos,
    observedDuration,
    observedVolume,
    observedTrackList,
    observedVid,
};

// Observed-property ids and request ids share reply_userdata; requests start high.
constexpr quint64 firstRequestId = 1000;

const mpv_node *mapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    return nullptr;
}

std::optional<qint64> intValue(const mpv_node *node)
{
    if (!node)
        return std::nullopt;
    if (node->format == MPV_FORMAT_INT64)
        return node->u.int64;
    if (node->format == MPV_FORMAT_DOUBLE)
        return qint64(node->u.double_);
    return std::nullopt;
}

QList<MpvTrack> parseTrackList(const mpv_node &node)
{
    QList<MpvTrack> tracks;
    if (node.format != MPV_FORMAT_NODE_ARRAY)
        return tracks;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node &entry = node.u.list->values[i];
        MpvTrack track;
        track.id = intValue(mapValue(entry, "id")).value_or(0);
        if (const mpv_node *type = mapValue(entry, "type"); type && type->format == MPV_FORMAT_STRING)
            track.type = QString::fromUtf8(type->u.string);
        if (const auto h = intValue(mapValue(entry, "demux-h")))
            track.height = int(*h);
        track.bitrate = intValue(mapValue(entry, "hls-bitrate"));
        if (!track.bitrate)
            track.bitrate = intValue(mapValue(entry, "demux-bitrate"));
        if (const mpv_node *title = mapValue(entry, "title"); title && title->format == MPV_FORMAT_STRING)
            track.title = QString::fromUtf8(title->u.string);
        if (const mpv_node *art = mapValue(entry, "albumart"); art && art->format == MPV_FORMAT_FLAG)
            track.albumArt = art->u.flag != 0;
        if (const mpv_node *sel = mapValue(entry, "selected"); sel && sel->format == MPV_FORMAT_FLAG)
            track.selected = sel->u.flag != 0;
        tracks.append(std::move(track));
    }
    return tracks;
}

// Queues a libmpv command made of plain words; answers libmpv's code.
int commandAsync(const MpvApi &api, mpv_handle *handle, quint64 id, std::initializer_list<const char *> words)
{
    std::vector<mpv_node> args(words.size());
    auto arg = args.begin();
    for (const char *word : words) {
        arg->format = MPV_FORMAT_STRING;
        arg->u.string = const_cast<char *>(word);
        ++arg;
    }
    mpv_node_list list{int(args.size()), args.data(), nullptr};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &list;
    return api.command_node_async(handle, id, &command);
}

} // namespace

// ---- core -------------------------------------------------------------------

MpvCore::MpvCore(mpv_handle *handle, const MpvApi &api) : m_handle(handle), m_api(api)
{
    ++g_liveCores;
    ++g_coreChanges;
}

MpvCore::~MpvCore()
{
    --g_liveCores;
    mpv_handle *handle = m_handle;
    auto destroy = m_api.terminate_destroy;
    const quint64 change = ++g_coreChanges;
    teardownPool().start([handle, destroy, change] {
        destroy(handle);
        // An ended engine's freed buffers go back to the system, but only once
        // no engine has come or gone for a while: the trim holds each malloc
        // arena's lock, the UI thread's too, and would stall a channel change.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || g_coreChanges.load() != change)
            return;
        QMetaObject::invokeMethod(
            app,
            [change] {
                QTimer::singleShot(kTrimAfterQuietMs, QCoreApplication::instance(), [change] {
                    if (g_coreChanges.load() == change)
                        teardownPool().start(&returnFreedMemory);
                });
            },
            Qt::QueuedConnection);
    });
}

int MpvCore::liveCount()
{
    return g_liveCores.load();
}

void MpvCore::waitForTeardowns()
{
    teardownPool().waitForDone();
}

// ---- replies ----------------------------------------------------------------

class MpvPlayer::ReplyAwaiter {
public:
    ReplyAwaiter(MpvPlayer *player, quint64 id) : m_player(player), m_id(id) {}
    bool await_ready() const noexcept { return m_player->m_released; }
    void await_suspend(std::coroutine_handle<> handle) { m_player->m_waiters[m_id] = Waiter{handle, &m_result}; }
    int await_resume() const noexcept { return m_result; }

private:
    MpvPlayer *m_player;
    quint64 m_id;
    int m_result = MPV_ERROR_UNINITIALIZED;
};

MpvPlayer::ReplyAwaiter MpvPlayer::awaitReply(quint64 id)
{
    return ReplyAwaiter(this, id);
}

void MpvPlayer::finishReply(quint64 id, int error)
{
    auto it = m_waiters.find(id);
    if (it == m_waiters.end())
        return;
    const Waiter waiter = it->second;
    m_waiters.erase(it);
    *waiter.result = error;
    // Resumed from the event loop: the continuation may tear this player down.
    resumeFromEventLoop(waiter.handle);
}

// ---- player -----------------------------------------------------------------

void MpvPlayerRelease::operator()(MpvPlayer *player) const
{
    if (player)
        player->release();
}

MpvPlayer::MpvPlayer(mpv_handle *handle, const MpvApi &api)
    : m_api(&api), m_core(std::make_shared<MpvCore>(handle, api)), m_lastReply(firstRequestId)
{
    ++g_created;
    ++g_live;
}

MpvPlayer::~MpvPlayer()
{
    if (!m_released) {
        api().set_wakeup_callback(handle(), nullptr, nullptr);
        --g_live;
    }
}

int MpvPlayer::createdCount()
{
    return g_created.load();
}

int MpvPlayer::liveCount()
{
    return g_live.load();
}

void MpvPlayer::release()
{
    if (m_released)
        return;
    m_released = true;
    --g_live;
    // After this returns libmpv calls nothing of ours (it holds the same lock).
    api().set_wakeup_callback(handle(), nullptr, nullptr);
    // The core goes now (unless a surface still draws from it), not when this object is deleted.
    m_core.reset();
    // Whoever still waits for an answer gets a failure instead of waiting forever.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &[id, waiter] : waiters) {
        *waiter.result = MPV_ERROR_UNINITIALIZED;
        resumeFromEventLoop(waiter.handle);
    }
    deleteLater();
}

void MpvPlayer::onWakeup(void *self)
{
    auto *player = static_cast<MpvPlayer *>(self);
    if (player->m_wakeupQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        player, [player] { player->drainEvents(); }, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    m_wakeupQueued = false;
    const QPointer<MpvPlayer> alive(this);
    while (alive && !m_released) {
        mpv_event *event = api().wait_event(handle(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvPlayer::updatePlaying()
{
    const bool playing = m_restarted && !m_coreIdle;
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
}

void MpvPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
        finishReply(event.reply_userdata, event.error);
        break;
    case MPV_EVENT_START_FILE:
        m_restarted = false;
        m_fileRestarted = false;
        m_filePosition = m_fileDuration = std::chrono::microseconds(0);
        updatePlaying();
        if (std::exchange(m_ended, false))
            Q_EMIT pausedChanged();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        m_restarted = true;
        m_fileRestarted = true;
        updatePlaying();
        break;
    case MPV_EVENT_END_FILE: {
        m_restarted = false;
        updatePlaying();
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (!end)
            break;
        // Without an audio device libmpv plays the picture alone and reports
        // the file's end as that error; a dropped connection ends the file
        // the same way as its real end. Only the position tells them apart.
        const bool endOfData =
            end->reason == MPV_END_FILE_REASON_EOF ||
            (end->reason == MPV_END_FILE_REASON_ERROR && end->error == MPV_ERROR_AO_INIT_FAILED && m_fileRestarted);
        if (endOfData) {
            const bool reachedEnd = !m_live && m_fileRestarted && m_fileDuration.count() > 0 &&
                                    m_filePosition >= m_fileDuration - endTolerance;
            if (!reachedEnd)
                devLog(QStringLiteral("mpv: the stream stopped at %1 of %2 ms")
                           .arg(m_filePosition.count() / 1000)
                           .arg(m_fileDuration.count() / 1000));
            if (reachedEnd) {
                if (!m_ended) {
                    m_ended = true;
                    Q_EMIT pausedChanged();
                }
            } else {
                Q_EMIT errorReported(QStringLiteral("the stream stopped before its end"));
            }
        } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
            QString text = QString::fromUtf8(api().error_string(end->error));
            if (text.isEmpty())
                text = QStringLiteral("playback failed");
            Q_EMIT errorReported(text);
        }
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        const QString text = QString::fromUtf8(log->text).trimmed();
        if (!text.isEmpty())
            devLog(QStringLiteral("mpv %1: %2").arg(QString::fromUtf8(log->prefix), redactLogLine(text, m_mediaUrl)));
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *p = static_cast<const mpv_event_property *>(event.data);
        switch (event.reply_userdata) {
        case observedPause: {
            const bool paused = p->format == MPV_FORMAT_FLAG && *static_cast<int *>(p->data) != 0;
            if (paused != m_paused) {
                m_paused = paused;
                Q_EMIT pausedChanged();
            }
            break;
        }
        case observedCoreIdle:
            m_coreIdle = p->format != MPV_FORMAT_FLAG || *static_cast<int *>(p->data) != 0;
            updatePlaying();
            break;
        case observedTimePos: {
            const auto value = p->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(p->data) : 0.0;
            const std::chrono::microseconds position(qint64(value * 1e6));
            if (p->format == MPV_FORMAT_DOUBLE)
                m_filePosition = position;
            if (position != m_position) {
                m_position = position;
                Q_EMIT positionChanged();
            }
            break;
        }
        case observedDuration: {
            const auto value = p->format == MPV_FORMAT_DOUBLE ? *static_cast<double *>(p->data) : 0.0;
            const std::chrono::microseconds duration(qint64(value * 1e6));
            if (p->format == MPV_FORMAT_DOUBLE)
                m_fileDuration = duration;
            if (duration != m_duration) {
                m_duration = duration;
                Q_EMIT durationChanged();
            }
            break;
        }
        case observedVolume:
            if (p->format == MPV_FORMAT_DOUBLE && *static_cast<double *>(p->data) != m_volume) {
                m_volume = *static_cast<double *>(p->data);
                Q_EMIT volumeChanged();
            }
            break;
        case observedTrackList:
            m_tracks =
                p->format == MPV_FORMAT_NODE ? parseTrackList(*static_cast<mpv_node *>(p->data)) : QList<MpvTrack>();
            Q_EMIT tracksChanged();
            break;
        case observedVid: {
            const QString vid =
                p->format == MPV_FORMAT_STRING ? QString::fromUtf8(*static_cast<char **>(p->data)) : QString();
            if (vid != m_currentVideoTrack) {
                m_currentVideoTrack = vid;
                Q_EMIT currentTrackChanged();
            }
            break;
        }
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

QCoro::Task<int> MpvPlayer::setProperty(QString name, QString value)
{
    if (m_released)
        co_return MPV_ERROR_UNINITIALIZED;
    const quint64 id = nextReply();
    const QByteArray n = name.toUtf8();
    const QByteArray v = value.toUtf8();
    const char *text = v.constData();
    const int queued = api().set_property_async(handle(), id, n.constData(), MPV_FORMAT_STRING, &text);
    if (queued < 0)
        co_return queued;
    auto reply = awaitReply(id);
    const int error = co_await reply;
    co_return error;
}

QCoro::Task<QStringList> MpvPlayer::setProperties(QList<QPair<QString, QString>> properties)
{
    const QPointer<MpvPlayer> self(this);
    QStringList refused;
    for (const auto &[name, value] : properties) {
        if (!self) {
            refused << name;
            continue;
        }
        auto set = self->setProperty(name, value);
        const int error = co_await std::move(set);
        if (error < 0)
            refused << name;
    }
    co_return refused;
}

QString MpvPlayer::propertyText(const QString &name) const
{
    if (m_released)
        return {};
    char *text = api().get_property_string(handle(), name.toUtf8().constData());
    if (!text)
        return {};
    const QString result = QString::fromUtf8(text);
    api().free(text);
    return result;
}

QCoro::Task<void> MpvPlayer::open(IptvMedia media)
{
    if (m_released)
        throw StateError(QStringLiteral("The player is closed."));
    m_mediaUrl = media.url;
    const MpvApi &mpv = api();
    mpv_handle *h = handle();

    // Headers as a list node: a comma inside a value stays part of that value.
    std::vector<QByteArray> lines;
    lines.reserve(size_t(media.headers.size()));
    for (const auto &[name, value] : media.headers)
        lines.push_back(name + ": " + value);
    std::vector<mpv_node> items(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = const_cast<char *>(lines[i].constData());
    }
    mpv_node_list list{int(items.size()), items.data(), nullptr};
    mpv_node headers;
    headers.format = MPV_FORMAT_NODE_ARRAY;
    headers.u.list = &list;
    const quint64 headerId = nextReply();
    if (mpv.set_property_async(h, headerId, "http-header-fields", MPV_FORMAT_NODE, &headers) < 0)
        throw StateError(QStringLiteral("libmpv refused the request headers."));
    const QPointer<MpvPlayer> self(this);
    const std::shared_ptr<MpvCore> core = m_core;
    auto headerReply = awaitReply(headerId);
    if (co_await headerReply < 0)
        throw StateError(QStringLiteral("libmpv refused the request headers."));
    if (!self || self->m_released)
        throw StateError(QStringLiteral("The player is closed."));

    const QByteArray url = media.url.toUtf8();
    const quint64 id = nextReply();
    if (commandAsync(mpv, core->handle(), id, {"loadfile", url.constData()}) < 0)
        throw StateError(QStringLiteral("libmpv refused to open the stream."));
    auto reply = awaitReply(id);
    const int error = co_await reply;
    if (error < 0)
        throw StateError(QStringLiteral("libmpv refused to open the stream."));
}

QCoro::Task<void> MpvPlayer::setPaused(bool paused)
{
    auto set = setProperty(QStringLiteral("pause"), paused ? QStringLiteral("yes") : QStringLiteral("no"));
    if (co_await std::move(set) < 0)
        throw StateError(QStringLiteral("libmpv refused to pause or play."));
}

QCoro::Task<void> MpvPlayer::seek(std::chrono::microseconds target)
{
    if (m_released)
        throw StateError(QStringLiteral("The player is closed."));
    const QByteArray seconds = QByteArray::number(double(target.count()) / 1e6, 'f', 6);
    const quint64 id = nextReply();
    if (commandAsync(api(), handle(), id, {"seek", seconds.constData(), "absolute"}) < 0)
        throw StateError(QStringLiteral("libmpv refused to seek."));
    auto reply = awaitReply(id);
    if (co_await reply < 0)
        throw StateError(QStringLiteral("libmpv refused to seek."));
}

QCoro::Task<void> MpvPlayer::setVolume(double volume)
{
    auto set = setProperty(QStringLiteral("volume"), QString::number(volume, 'f', 3));
    if (co_await std::move(set) < 0)
        throw StateError(QStringLiteral("libmpv refused the volume."));
}

QCoro::Task<void> MpvPlayer::setVideoTrack(QString id)
{
    auto set = setProperty(QStringLiteral("vid"), id);
    if (co_await std::move(set) < 0)
        throw StateError(QStringLiteral("libmpv refused the video track."));
}

void MpvPlayer::observe()
{
    mpv_handle *handle = m_core->handle();
    m_api->request_log_messages(handle, "error");

    m_api->observe_property(handle, observedPause, "pause", MPV_FORMAT_FLAG);
    m_api->observe_property(handle, observedCoreIdle, "core-idle", MPV_FORMAT_FLAG);
    m_api->observe_property(handle, observedTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    m_api->observe_property(handle, observedDuration, "duration", MPV_FORMAT_DOUBLE);
    m_api->observe_property(handle, observedVolume, "volume", MPV_FORMAT_DOUBLE);
    m_api->observe_property(handle, observedTrackList, "track-list", MPV_FORMAT_NODE);
    m_api->observe_property(handle, observedVid, "vid", MPV_FORMAT_STRING);
    m_api->set_wakeup_callback(handle, &MpvPlayer::onWakeup, this);
}

QString MpvPlayer::redactLogLine(const QString &line, const QString &mediaUrl)
{
    // scheme, authority (with any user info), the rest of the address
    static const QRegularExpression address(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*)://([^\s/?#'"<>]*)([^\s'"<>]*))"));
    QString out;
    qsizetype last = 0;
    auto it = address.globalMatch(line);
    while (it.hasNext()) {
        const auto m = it.next();
        out += line.mid(last, m.capturedStart() - last);
        QString authority = m.captured(2);
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            authority = authority.mid(at + 1);
        out += m.captured(1) + QStringLiteral("://") + authority;
        if (!m.captured(3).isEmpty())
            out += QStringLiteral("/…");
        last = m.capturedEnd();
    }
    out += line.mid(last);
    // The stream's own path and credentials, should libmpv print them without a scheme.
    if (!mediaUrl.isEmpty()) {
        const QUrl url(mediaUrl.trimmed());
        QStringList secrets;
        // Longest first: the path with its query, then the path alone.
        const QString path = url.path(QUrl::FullyEncoded);
        if (url.hasQuery()) {
            const QString pathAndQuery = path + QStringLiteral("?") + url.query(QUrl::FullyEncoded);
            secrets << pathAndQuery << QUrl::fromPercentEncoding(pathAndQuery.toUtf8());
        }
        if (path.size() > 1)
            secrets << path << QUrl::fromPercentEncoding(path.toUtf8());
        if (!url.password().isEmpty())
            secrets << url.password(QUrl::FullyEncoded) << url.password();
        for (const QString &secret : secrets)
            out.replace(secret, QStringLiteral("/…"));
    }
    return out;
}

} // namespace vk
