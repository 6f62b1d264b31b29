#pragma once

#include "screens/home/home_screen.h"
#include "screens/library/media_library_screen.h"
#include "screens/settings/settings_screen.h"
#include "shell/data_reset.h"
#include "shell/startup_gate.h"

namespace vktest {

// Undoes registerPages (and a details page factory a road set), as the other
// tests of the program expect the factories.
inline void forgetRegisteredPages()
{
    vk::StartupGate::setHomeFactory({});
    vk::DataReset::setPageFactory({});
    vk::HomeScreen::setPlaylistManagerFactory({});
    vk::MediaLibraryScreen::setDetailsFactory({});
    for (const char *label :
         {"Language", "Accessibility", "Parental PIN", "Storage and reset", "Software Update", "About"})
        vk::SettingsScreen::setPageFactory(QString::fromLatin1(label), {});
}

} // namespace vktest
