#pragma once
// A library page in the real app root, and a details page stand-in that
// records what the library handed it.
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_session.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "library_fixture.h"
#include "players_gone.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"
#include "qstring_printer.h"
#include "screens/library/media_library_screen.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"
#include "ui/pin_dialogs.h"
#include "ui/transient_message.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace libtest {

// Stands where the details pages go (they are built elsewhere): Back closes it.
class DetailsStandIn final : public vk::KestrovaPage {
public:
    explicit DetailsStandIn(vk::MediaDetailsRequest request) : request(std::move(request))
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    vk::MediaDetailsRequest request;

protected:
    vk::PageLayout layoutPage(const vk::PageLayoutInput &) const override { return {}; }
    void paintPage(QPainter &, const vk::PageLayout &) override {}
    // Keys other than Back go unhandled; Back removes this page from its navigator, so the page
    // beneath comes back on top.
    bool handleKey(QKeyEvent *event) override
    {
        if (!vk::isBackKey(event->key()))
            return false;
        vk::PageNavigator::of(this)->remove(this);
        return true;
    }
};

class LibraryPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts in a fresh store with no PIN stored, adult content blocked and PIN
        // protection off, all set before the root is built.
        vk::KeyValueStore::reopen(vktest::TestProfile::freshStorePath("library-page.sqlite"));
        vktest::await(vk::SecureStore::remove(vk::AppParentalControls::pinKey));
        vktest::await(vk::AppMediaSettings::initialize());
        vktest::await(vk::AppParentalControls::initialize());
        vktest::await(vk::AppParentalControls::setBlockAdultContent(true));
        vktest::await(vk::AppParentalControls::setPinProtection(false));
        vk::MediaLibraryScreen::setDetailsFactory([this](const vk::MediaDetailsRequest &request) {
            opened.push_back(request);
            return new DetailsStandIn(request);
        });
        root = std::make_unique<vk::VelmoraApp>();
        harness.emplace(*root, size);
        root->start();
        root->navigator()->setAnimated(false);
    }
    void TearDown() override
    {
        // The harness wraps the root, so it is dropped first.
        harness.reset();
        root.reset();
        QCoreApplication::processEvents();
        // Fails the test if media players left by the page have not gone.
        EXPECT_TRUE(vktest::waitForPlayersGone());
        vk::MediaLibraryScreen::setDetailsFactory({});
        vk::MediaLibraryScreen::setPosterLoader(nullptr);
        vktest::await(vk::AppLanguage::choose(QStringLiteral("English")));
        vk::KeyValueStore::reopen();
    }

    vk::PageNavigator &navigator() const { return *root->navigator(); }

    // Builds the config from movies, with kind and section matching, then pushes the page and
    // waits until it has focus.
    vk::MediaLibraryScreen *open(bool movies = true, QList<vk::MediaCatalogItemPtr> list = items(),
                                 QStringList categories = movieCategories())
    {
        vk::MediaLibraryConfig config;
        config.kind = movies ? vk::MediaLibraryKind::movies : vk::MediaLibraryKind::series;
        config.section = movies ? vk::MediaLibrarySection::movies : vk::MediaLibrarySection::series;
        config.session = session(movies, std::move(list), std::move(categories));
        auto *page = new vk::MediaLibraryScreen(std::move(config));
        navigator().push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        return page;
    }
    // A session whose catalogue holds the list, and the categories under the page's kind.
    static vk::PlaylistSessionPtr session(bool movies, QList<vk::MediaCatalogItemPtr> list = items(),
                                          QStringList categories = movieCategories())
    {
        const vk::MediaCategoryKind kind = movies ? vk::MediaCategoryKind::movie : vk::MediaCategoryKind::series;
        return vktest::makeSession({.items = std::move(list),
                                    .categories = {{kind, std::move(categories)}},
                                    .serverUrl = QStringLiteral("http://127.0.0.1:9"),
                                    .credentials = QStringLiteral("user:pass")});
    }
    void press(Qt::Key key, const QString &text = {}) const { harness->press(key, text); }
    // Presses and lets any row selection it started finish.
    void pressAndSettle(vk::MediaLibraryScreen *page, Qt::Key key) const
    {
        harness->press(key);
        // The wait's result is ignored: if selections never settle, the test goes on.
        vktest::waitUntil([&] { return page->selectionsPending() == 0; });
    }
    void click(QPointF canvasPoint) const { harness->click(canvasPoint); }

    // The PIN pad once it is up.
    vk::PinEntryDialog *pinDialog() const
    {
        // Returns the dialog last found, or null, after a failed expectation if none became
        // visible in time.
        vk::PinEntryDialog *dialog = nullptr;
        EXPECT_TRUE(vktest::waitUntil([&] {
            dialog = root->findChild<vk::PinEntryDialog *>();
            return dialog && dialog->isVisible();
        }));
        return dialog;
    }
    bool pinDialogGone() const
    {
        // True once no PIN dialog exists or the one found is hidden.
        return vktest::waitUntil([&] {
            auto *dialog = root->findChild<vk::PinEntryDialog *>();
            return !dialog || !dialog->isVisible();
        });
    }

    // Canvas size the harness is built with in SetUp.
    QSize size = QSize(1280, 720);
    std::unique_ptr<vk::VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    std::vector<vk::MediaDetailsRequest> opened;
};

} // namespace libtest
