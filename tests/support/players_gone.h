#pragma once

#include "async_test.h"

#include "playback/mpv_player.h"
#include "playback/multi_player.h"
#include "playback/screen_saver_inhibitor.h"

namespace vktest {

// Waits until every player a test started has gone: its controller (deleted
// once its disposal and the starts it waits for are over), a screen-saver
// request its last frame sent, and the libmpv engines with their teardowns.
// Work still under way when the process ends reads as a leak.
inline bool waitForPlayersGone()
{
    const bool gone = waitUntil([] {
        return vk::MultiPlayerController::liveCount() == 0 && !vk::ScreenSaverInhibitor::requestPending() &&
               vk::MpvPlayer::liveCount() == 0;
    });
    vk::MpvCore::waitForTeardowns();
    return gone;
}

} // namespace vktest
