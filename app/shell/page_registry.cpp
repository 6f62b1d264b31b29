/*
 * Installs the process-wide factories through which shell pages create others: the gate's home,
 * the playlist manager opened from the home and after a data reset, and the settings pages under
 * their card labels. Each setter replaces what was stored before, so calling this again simply
 * re-registers the same factories.
 */
#include "shell/page_registry.h"

#include "screens/home/home_screen.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/account_language_screens.h"
#include "screens/settings/parental_pin_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/software_update_screen.h"
#include "screens/settings/storage_screen.h"
#include "shell/data_reset.h"
#include "shell/startup_gate.h"

namespace vk {

namespace {

// Registers a page built with no arguments under a settings card label. The request passed to the
// factory is ignored.
template <typename Page>
void registerSettingsPage(const char *label)
{
    SettingsScreen::setPageFactory(QString::fromLatin1(label),
                                   [](const SettingsPageRequest &) -> KestrovaPage * { return new Page; });
}

} // namespace

void registerPages()
{
    // Replaces the gate's placeholder, so the gate builds the real home screen.
    StartupGate::setHomeFactory([] { return new HomeScreen; });

    // The home's Change Server card and Add Playlist button, the settings and the about page.
    HomeScreen::setPlaylistManagerFactory(
        [](PlaylistManagerRequest request) -> QWidget * { return new ChangeServerScreen(std::move(request)); });
    // A data reset ends on the manager alone, with nothing to load through.
    DataReset::setPageFactory(
        [](PlaylistManagerRequest request) -> QWidget * { return new ChangeServerScreen(std::move(request)); });

    registerSettingsPage<LanguageScreen>("Language");
    registerSettingsPage<AccessibilityScreen>("Accessibility");
    registerSettingsPage<ParentalPinScreen>("Parental PIN");
    registerSettingsPage<StorageScreen>("Storage and reset");
    registerSettingsPage<SoftwareUpdateScreen>("Software Update");
    // About is registered by hand because it is the one settings page that uses its request,
    // taking the callback that opens the playlist manager.
    SettingsScreen::setPageFactory(QStringLiteral("About"), [](const SettingsPageRequest &request) -> KestrovaPage * {
        return new AboutScreen(request.openPlaylistManager);
    });
}

} // namespace vk
