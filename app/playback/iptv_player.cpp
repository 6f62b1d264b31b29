#include "playback/iptv_player.h"

#include "base/errors.h"
#include "playback/mpv_library.h"
#include "prefs/app_buffer_length.h"

namespace vk {

const QStringList &IptvPlayer::allowedProtocols()
{
    static const QStringList protocols{
        QStringLiteral("udp"),  QStringLiteral("rtp"),   QStringLiteral("tcp"),
        QStringLiteral("tls"),  QStringLiteral("data"),  QStringLiteral("file"),
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("crypto"),
    };
    return protocols;
}

QList<QPair<QString, QString>> IptvPlayer::propertiesFor(bool vlcProfile)
{
    const int cacheSeconds = vlcProfile ? 60 : appBufferLengthSeconds(AppBufferSettings::selected.get());
    return {
        {QStringLiteral("force-seekable"), QStringLiteral("yes")},
        {QStringLiteral("cache"), QStringLiteral("yes")},
        {QStringLiteral("cache-on-disk"), QStringLiteral("no")},
        {QStringLiteral("cache-pause"), QStringLiteral("yes")},
        {QStringLiteral("cache-pause-initial"), QStringLiteral("no")},
        {QStringLiteral("cache-pause-wait"), QStringLiteral("2")},
        {QStringLiteral("cache-secs"), QString::number(cacheSeconds)},
        {QStringLiteral("demuxer-max-back-bytes"), QStringLiteral("32MiB")},
        {QStringLiteral("network-timeout"), vlcProfile ? QStringLiteral("60") : QStringLiteral("30")},
        {QStringLiteral("hwdec"), QStringLiteral("auto-safe")},
        {QStringLiteral("user-agent"), QStringLiteral("VLC/3.0.21 LibVLC/3.0.21")},
    };
}

QCoro::Task<MpvPlayerPtr> IptvPlayer::create(bool vlcProfile)
{
    MpvLibrary::prepareForPlayers();
    const MpvApi &api = MpvLibrary::load();
    // The buffer setting counts as it is now, before any step of this start.
    const auto properties = propertiesFor(vlcProfile);

    mpv_handle *handle = api.create();
    if (!handle)
        throw StateError(QStringLiteral("libmpv could not create a player."));
    MpvPlayerPtr player(new MpvPlayer(handle, api));

    auto option = [&](const char *name, const char *value) { return api.set_option_string(handle, name, value) >= 0; };
    bool created = option("title", "VELMORA") && option("audio-client-name", "VELMORA") &&
                   option("demuxer-max-bytes", vlcProfile ? "134217728" : "67108864") && option("vo", "null") &&
                   // Drawing happens on the UI thread: libmpv would otherwise hold each
                   // frame's render call until the frame's display time, up to 50 ms.
                   option("video-timing-offset", "0");

    // The allowed protocols, for everything ffmpeg opens (also the segments of HLS).
    QByteArray protocolList = allowedProtocols().join(QLatin1Char(',')).toUtf8();
    mpv_node whitelistValue;
    whitelistValue.format = MPV_FORMAT_STRING;
    whitelistValue.u.string = protocolList.data();
    char *whitelistKey = const_cast<char *>("protocol_whitelist");
    mpv_node_list whitelistList{1, &whitelistValue, &whitelistKey};
    mpv_node whitelist;
    whitelist.format = MPV_FORMAT_NODE_MAP;
    whitelist.u.list = &whitelistList;
    created = created && api.set_option(handle, "demuxer-lavf-o", MPV_FORMAT_NODE, &whitelist) >= 0 &&
              api.set_option(handle, "stream-lavf-o", MPV_FORMAT_NODE, &whitelist) >= 0;

    // An embedded player: no configuration files, scripts, key bindings or
    // youtube-dl hook of its own.
    created = created && option("config", "no") && option("load-scripts", "no") && option("ytdl", "no") &&
              option("input-default-bindings", "no") && option("input-vo-keyboard", "no") && option("terminal", "no") &&
              option("osc", "no");
    if (!created)
        throw StateError(QStringLiteral("libmpv refused the player settings."));
    if (api.initialize(handle) < 0)
        throw StateError(QStringLiteral("libmpv could not start a player."));
    player->observe();

    auto apply = player->setProperties(properties);
    co_await std::move(apply);
    co_return player;
}

} // namespace vk
