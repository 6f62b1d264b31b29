#pragma once

namespace vk {

// The pictures the home header shows beside the temperature.
enum class WeatherIcon {
    cloud,
    partlyCloudy, // a cloud in front of the sun
    sun,
    moon,      // a crescent
    cloudMoon, // a cloud in front of the crescent
    fog,
    drizzle, // a pattern of dots
    umbrella,
    snowflake,
    thunderstorm,
};

} // namespace vk
