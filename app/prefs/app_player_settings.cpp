/*
 * Loads the player's four settings and writes each choice through its Setting, which stores before
 * it publishes. liveStreamUrl turns the chosen stream format into an extension and asks the
 * playlist parser for an Xtream live address with it, otherwise keeping the listed address.
 */
#include "prefs/app_player_settings.h"

#include "sources/playlist_parser.h"

namespace vk {

QCoro::Task<void> AppPlayerSettings::initialize()
{
    liveOkMode.read();
    streamFormat.read();
    videoPlayer.read();
    videoQuality.read();
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseLiveOkMode(LiveOkButtonMode mode)
{
    liveOkMode.write(mode);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseStreamFormat(LiveStreamFormat format)
{
    streamFormat.write(format);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseVideoPlayer(VideoPlayerMode mode)
{
    videoPlayer.write(mode);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseVideoQuality(VideoQualityPreset preset)
{
    videoQuality.write(preset);
    co_return;
}

QString AppPlayerSettings::streamFormatExtension(LiveStreamFormat format)
{
    switch (format) {
    case LiveStreamFormat::defaultFormat:
        break;
    case LiveStreamFormat::mpegTs:
        return QStringLiteral("ts");
    case LiveStreamFormat::hls:
        return QStringLiteral("m3u8");
    }
    // Reached for defaultFormat or a value outside the enumeration; the empty text tells
    // liveStreamUrl to keep the listed address.
    return {};
}

QString AppPlayerSettings::liveStreamUrl(const LiveTvChannel &channel)
{
    const QString extension = streamFormatExtension(streamFormat.get());
    if (extension.isEmpty())
        return channel.url();
    // When the parser gives no address, the channel plays at the address it is listed with.
    return UniversalPlaylistParser::xtreamLiveUrlWithExtension(channel, extension).value_or(channel.url());
}

} // namespace vk
