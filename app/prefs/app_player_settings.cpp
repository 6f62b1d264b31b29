#include "prefs/app_player_settings.h"

#include "base/key_value_store.h"
#include "prefs/settings_read.h"

namespace vk {

Observable<LiveOkButtonMode> AppPlayerSettings::liveOkMode{LiveOkButtonMode::classic};
Observable<LiveStreamFormat> AppPlayerSettings::streamFormat{LiveStreamFormat::defaultFormat};
Observable<VideoPlayerMode> AppPlayerSettings::videoPlayer{VideoPlayerMode::automatic};
Observable<VideoQualityPreset> AppPlayerSettings::videoQuality{VideoQualityPreset::automatic};

namespace {
// The stored name of one setting: absent or unknown gives the default.
template <typename E>
void _readMode(const QString &key, Observable<E> &value, E fallback)
{
    readSetting(key, [&] { value.set(enumFromName(KeyValueStore::instance().getString(key), fallback)); });
}

template <typename E>
void store(const QString &key, Observable<E> &value, E chosen)
{
    KeyValueStore::instance().setString(key, enumName(chosen));
    value.set(chosen);
}
} // namespace

QCoro::Task<void> AppPlayerSettings::initialize()
{
    _readMode(liveOkModeKey, liveOkMode, LiveOkButtonMode::classic);
    _readMode(streamFormatKey, streamFormat, LiveStreamFormat::defaultFormat);
    _readMode(videoPlayerKey, videoPlayer, VideoPlayerMode::automatic);
    _readMode(videoQualityKey, videoQuality, VideoQualityPreset::automatic);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseLiveOkMode(LiveOkButtonMode mode)
{
    store(liveOkModeKey, liveOkMode, mode);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseStreamFormat(LiveStreamFormat format)
{
    store(streamFormatKey, streamFormat, format);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseVideoPlayer(VideoPlayerMode mode)
{
    store(videoPlayerKey, videoPlayer, mode);
    co_return;
}

QCoro::Task<void> AppPlayerSettings::chooseVideoQuality(VideoQualityPreset preset)
{
    store(videoQualityKey, videoQuality, preset);
    co_return;
}

} // namespace vk
