#pragma once

#include "base/enum_names.h"
#include "base/store_keys.h"
#include "prefs/setting.h"
#include "sources/catalogue.h"

#include <QCoroTask>

namespace vk {

// What Enter does on the live channel list: play at once, or show the
// channel's information first.
enum class LiveOkButtonMode { classic, modern };

enum class LiveStreamFormat { defaultFormat, mpegTs, hls };

enum class VideoPlayerMode { automatic, builtIn, webPlayer };

// `automatic` is stored as "auto" (a keyword in C++).
enum class VideoQualityPreset { automatic, p1080, p720, p480, p360 };

template <>
struct EnumNames<LiveOkButtonMode> {
    static constexpr std::array<std::pair<LiveOkButtonMode, std::string_view>, 2> entries{{
        {LiveOkButtonMode::classic, "classic"},
        {LiveOkButtonMode::modern, "modern"},
    }};
};

template <>
struct EnumNames<LiveStreamFormat> {
    static constexpr std::array<std::pair<LiveStreamFormat, std::string_view>, 3> entries{{
        {LiveStreamFormat::defaultFormat, "defaultFormat"},
        {LiveStreamFormat::mpegTs, "mpegTs"},
        {LiveStreamFormat::hls, "hls"},
    }};
};

template <>
struct EnumNames<VideoPlayerMode> {
    static constexpr std::array<std::pair<VideoPlayerMode, std::string_view>, 3> entries{{
        {VideoPlayerMode::automatic, "automatic"},
        {VideoPlayerMode::builtIn, "builtIn"},
        {VideoPlayerMode::webPlayer, "webPlayer"},
    }};
};

template <>
struct EnumNames<VideoQualityPreset> {
    static constexpr std::array<std::pair<VideoQualityPreset, std::string_view>, 5> entries{{
        {VideoQualityPreset::automatic, "auto"},
        {VideoQualityPreset::p1080, "p1080"},
        {VideoQualityPreset::p720, "p720"},
        {VideoQualityPreset::p480, "p480"},
        {VideoQualityPreset::p360, "p360"},
    }};
};

class AppPlayerSettings {
public:
    static inline Setting<LiveOkButtonMode> liveOkMode{store_keys::liveOkButtonMode, LiveOkButtonMode::classic};
    static inline Setting<LiveStreamFormat> streamFormat{store_keys::liveStreamFormat, LiveStreamFormat::defaultFormat};
    // Kept and shown only: every choice plays with the built-in engine, the
    // desktop has no web player.
    static inline Setting<VideoPlayerMode> videoPlayer{store_keys::videoPlayerMode, VideoPlayerMode::automatic};
    static inline Setting<VideoQualityPreset> videoQuality{store_keys::videoQualityPreset,
                                                           VideoQualityPreset::automatic};

    // Reads the four stored values; an absent or unknown name gives the
    // default, a value that cannot be read is logged and keeps its default.
    static QCoro::Task<void> initialize();
    // Each stores, then publishes. A failed write raises and publishes nothing.
    static QCoro::Task<void> chooseLiveOkMode(LiveOkButtonMode mode);
    static QCoro::Task<void> chooseStreamFormat(LiveStreamFormat format);
    static QCoro::Task<void> chooseVideoPlayer(VideoPlayerMode mode);
    static QCoro::Task<void> chooseVideoQuality(VideoQualityPreset preset);

    // The address a live channel plays at under the chosen stream format,
    // read at play time: Xtream live channels take "ts" or "m3u8" (Default
    // keeps the catalogue's extension); every other channel plays as listed.
    static QString liveStreamUrl(const LiveTvChannel &channel);
    // The extension a format asks for; empty for Default.
    static QString streamFormatExtension(LiveStreamFormat format);
};

} // namespace vk
