#include "prefs/app_player_settings.h"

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

} // namespace vk
