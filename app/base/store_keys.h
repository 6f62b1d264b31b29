#pragma once

#include <QLatin1String>
#include <QString>

// Every key of the key-value store and of the secure store, spelled once.
// The names are stored on users' machines: never change one that has shipped.
// Unmarked keys live in the key-value store; "secure" ones in the secure store.
namespace vk::store_keys {

// ---- the active playlist ----
inline constexpr QLatin1String activePlaylistId{"active_playlist_id"};
inline constexpr QLatin1String activePlaylistName{"active_playlist_name"};
inline constexpr QLatin1String activePlaylistExpires{"active_playlist_expires"};
inline constexpr QLatin1String activeExpDate{"active_exp_date"};
// An M3U server here is a get.php address with the password in its query;
// the store is an owner-only file.
inline constexpr QLatin1String activeServer{"active_server"};
inline constexpr QLatin1String activeUsername{"active_username"};
inline constexpr QLatin1String cachedLiveCount{"cached_live_count"};
inline constexpr QLatin1String cachedMovieCount{"cached_movie_count"};
inline constexpr QLatin1String cachedSeriesCount{"cached_series_count"};
inline constexpr QLatin1String playlistLastRefreshMs{"playlist_last_refresh_ms"};
// Older keys, no longer written.
inline constexpr QLatin1String legacyActivePlaylistUrl{"active_playlist_url"};
inline constexpr QLatin1String legacyActivePlaylistCredentials{"active_playlist_credentials"};
// Secure; a copy left in the key-value store by an older installation moves over when read.
inline constexpr QLatin1String activePassword{"active_password"};
// Secure: {"url", "credentials"} of the last loaded source.
inline constexpr QLatin1String activePlaylistSecrets{"active_playlist_secrets"};

// ---- the saved playlist services ----
// The visible list, a JSON array.
inline constexpr QLatin1String playlistServices{"playlist_services"};
// Secure: the details record of one service is this prefix + its id.
inline constexpr QLatin1String serviceRecordPrefix{"playlist_service_"};
inline QString serviceRecord(const QString &id)
{
    return serviceRecordPrefix + id;
}

// ---- the device ----
inline constexpr QLatin1String deviceIdentity{"kestrova_device_identity"};
// In both stores.
inline constexpr QLatin1String deviceMac{"device_mac"};
inline constexpr QLatin1String deviceKey{"device_key"};

// ---- settings ----
inline constexpr QLatin1String appLanguage{"app_language"};
inline constexpr QLatin1String uiDensity{"ui_density"};
inline constexpr QLatin1String clockFormat{"clock_format"};
inline constexpr QLatin1String clockWeatherEnabled{"clock_weather_enabled"};
inline constexpr QLatin1String clockWeatherShowClock{"clock_weather_show_clock"};
inline constexpr QLatin1String clockWeatherShowWeather{"clock_weather_show_weather"};
inline constexpr QLatin1String clockWeatherCity{"clock_weather_city"};
inline constexpr QLatin1String accessibilityTextSize{"accessibility_text_size"};
inline constexpr QLatin1String accessibilityUiSounds{"accessibility_ui_sounds"};
inline constexpr QLatin1String accessibilityHighContrast{"accessibility_high_contrast"};
inline constexpr QLatin1String accessibilityReduceMotion{"accessibility_reduce_motion"};
inline constexpr QLatin1String accessibilityLargerFocus{"accessibility_larger_focus"};
inline constexpr QLatin1String bufferLength{"buffer_length"};
inline constexpr QLatin1String liveOkButtonMode{"live_ok_button_mode"};
inline constexpr QLatin1String liveStreamFormat{"live_stream_format"};
inline constexpr QLatin1String videoPlayerMode{"video_player_mode"};
inline constexpr QLatin1String videoQualityPreset{"video_quality_preset"};
inline constexpr QLatin1String autoResumeEnabled{"auto_resume_enabled"};
inline constexpr QLatin1String playlistUpdateMode{"playlist_update_mode"};
inline constexpr QLatin1String softwareAutoUpdateEnabled{"software_auto_update_enabled"};
inline constexpr QLatin1String parentalPinProtection{"parental_pin_protection"};
inline constexpr QLatin1String parentalBlockAdultContent{"parental_block_adult_content"};
// Secure; a copy left in the key-value store by an older installation moves over when read.
inline constexpr QLatin1String parentalSecurityPin{"parental_security_pin"};

// ---- the media library ----
inline constexpr QLatin1String hiddenChannelIds{"hidden_channel_ids"};
inline constexpr QLatin1String hiddenLiveCategories{"hidden_live_categories"};
inline constexpr QLatin1String hiddenMovieCategories{"hidden_movie_categories"};
inline constexpr QLatin1String hiddenSeriesCategories{"hidden_series_categories"};
inline constexpr QLatin1String favoriteLiveUrls{"favorite_live_urls"};
inline constexpr QLatin1String favoriteMovieUrls{"favorite_movie_urls"};
inline constexpr QLatin1String favoriteSeriesUrls{"favorite_series_urls"};
inline constexpr QLatin1String channelHistory{"channel_history"};
inline constexpr QLatin1String mediaResumePositions{"media_resume_positions"};
// Written by older installations only: the storage page counts and clears them.
inline constexpr QLatin1String legacyWatchHistory{"watch_history"};
inline constexpr QLatin1String legacyMediaLastResumeUrl{"media_last_resume_url"};
inline constexpr QLatin1String legacyFavoriteUrls{"favorite_urls"};
inline constexpr QLatin1String legacyFavouriteUrls{"favourite_urls"};
inline constexpr QLatin1String legacyFavorites{"favorites"};
inline constexpr QLatin1String legacyFavourites{"favourites"};

// ---- the secure store's own ----
// Secure: the index of the names the store holds.
inline constexpr QLatin1String secureIndex{"__velmora_secure_index__"};

} // namespace vk::store_keys
