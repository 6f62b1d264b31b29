#pragma once

#include <functional>

namespace vk {

// The system click of a key or pointer press. On Linux the desktop's
// "button-pressed" event sound through libcanberra, when that library is
// installed; nothing otherwise (never the X bell).
class ClickSound {
public:
    ClickSound() = delete;

    static void play();
    // Tests count the clicks instead of hearing them; an empty function restores the sound.
    static void setPlayerForTests(std::function<void()> player);
};

} // namespace vk
