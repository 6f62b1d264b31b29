#pragma once

#include <memory>

namespace vk {

// Keeps the desktop's screen saver off while any hold lives, through the
// session bus interface org.freedesktop.ScreenSaver. Without a session bus
// it does nothing. UI thread only.
class ScreenSaverInhibitor {
public:
    using Hold = std::shared_ptr<void>;
    static Hold acquire();
    // Holds alive now, and whether the desktop has granted the inhibition.
    static int holds();
    static bool inhibited();
    // An inhibit request still waiting for the desktop's answer.
    static bool requestPending();
};

} // namespace vk
