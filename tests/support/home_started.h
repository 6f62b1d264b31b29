#pragma once

#include "async_test.h"

#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "ui/page_navigator.h"

#include <chrono>

namespace vktest {

// Waits until the root's gate has given way to the home. The home starts the
// active playlist, which empties the registered catalogue and reads the
// active service: a test that sets those up waits for it first, or on a slow
// run the splash's two seconds end under the test.
inline bool waitForHome(const vk::VelmoraApp &root)
{
    using namespace std::chrono_literals;
    const bool shown = waitUntil(
        [&] {
            const auto *gate = qobject_cast<vk::StartupGate *>(root.navigator()->pages().value(0));
            return gate && !gate->showingSplash();
        },
        kEventWait);
    spin(50ms);
    return shown;
}

// The gate's content once the home is up, or null when the gate never gave
// way or its content is not a Home.
template <typename Home>
Home *startedHome(const vk::VelmoraApp &root)
{
    if (!waitForHome(root))
        return nullptr;
    const auto *gate = qobject_cast<vk::StartupGate *>(root.navigator()->pages().value(0));
    return gate ? qobject_cast<Home *>(gate->content()) : nullptr;
}

// The same, for a home that must also be on screen (the gate on top).
template <typename Home>
Home *shownHome(const vk::VelmoraApp &root)
{
    Home *home = startedHome<Home>(root);
    return home && home->isVisible() ? home : nullptr;
}

} // namespace vktest
