/*
 * Fixture for settings sub-page tests: each test gets a fresh key-value store file with no
 * parental PIN, a started app root, and a screen harness built around that root. SetUp order
 * matters: the store is reopened and the PIN key removed before AppParentalControls::initialize
 * runs, and the click hook is installed before the root exists. TearDown drops the harness, then
 * the root, then flushes deferred deletes. Only after that does it write the process-wide settings
 * back to their defaults, because those models outlive each test.
 */
#pragma once

#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace vktest {

// The real root with its gate, a page pushed on its navigator, the store and
// keyring of the throw-away profile; clicks are counted, not heard.
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vk::KeyValueStore::reopen(TestProfile::freshStorePath("settings-pages.sqlite"));
        vk::SecureStore::setBackend(nullptr);
        vktest::await(vk::SecureStore::remove(vk::AppParentalControls::pinKey));
        vktest::await(vk::AppParentalControls::initialize());
        // Replaces the click sound with a counter, so tests can check whether a key was handled by
        // reading clicks.
        vk::ClickSound::setPlayerForTests([this] { ++clicks; });
        root = std::make_unique<vk::VelmoraApp>();
        harness.emplace(*root);
        root->start();
    }
    void TearDown() override
    {
        vk::ClickSound::setPlayerForTests({});
        // The harness was built around *root, so it goes first.
        harness.reset();
        root.reset();
        // Pages released with deleteLater are destroyed now, before the store below is swapped out
        // from under them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        vk::SecureStore::setBackend(nullptr);
        // The defaults are written into another fresh store file rather than the one the test
        // used. The argument-less reopen at the end runs after them.
        vk::KeyValueStore::reopen(TestProfile::freshStorePath("settings-pages.sqlite"));
        // The models are process-wide: back to their defaults for the next test.
        vktest::await(vk::AppLanguage::choose(QStringLiteral("English")));
        vktest::await(vk::AppAccessibilitySettings::chooseTextSize(vk::AppTextSize::standard));
        vktest::await(vk::AppAccessibilitySettings::setUiSounds(true));
        vktest::await(vk::AppAccessibilitySettings::setHighContrast(false));
        vktest::await(vk::AppAccessibilitySettings::setReduceMotion(false));
        vktest::await(vk::AppAccessibilitySettings::setLargerFocus(false));
        vktest::await(vk::AppParentalControls::setPinProtection(false));
        vktest::await(vk::AppParentalControls::setBlockAdultContent(true));
        vktest::await(vk::SecureStore::remove(vk::AppParentalControls::pinKey));
        vktest::await(vk::AppParentalControls::initialize());
        vk::KeyValueStore::reopen();
    }

    template <typename Page>
    Page *push()
    {
        auto *page = new Page;
        root->navigator()->push(page);
        // EXPECT rather than ASSERT, so a push that never settles is reported but the page is
        // still returned to the caller.
        EXPECT_TRUE(waitUntil([&] { return page->hasFocus() && !root->navigator()->transitionRunning(); }));
        return page;
    }
    void resize(QSize size)
    {
        // The size is only given when the harness is constructed, so a new harness replaces the
        // old one; processEvents then runs what is queued before the next push.
        harness.reset();
        harness.emplace(*root, size);
        QCoreApplication::processEvents();
    }
    void press(Qt::Key key, const QString &text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        harness->press(key, text, modifiers);
    }
    void pressTimes(Qt::Key key, int times) { harness->pressTimes(key, times); }
    // The colour the window shows at a canvas point.
    QColor pixelAt(QPointF canvasPoint) const
    {
        const QImage image = root->grab().toImage();
        // grab returns device pixels, so the window point is scaled by the pixel ratio; at ratio
        // 2, window point (10, 20) reads image pixel (20, 40).
        const QPoint p = harness->toWindow(canvasPoint) * root->devicePixelRatioF();
        return image.pixelColor(p);
    }
    void screenshot(const char *name) const
    {
        spin(std::chrono::milliseconds(250)); // the theme blend and the push settle
        harness->screenshot(name);
    }

    int clicks = 0;
    std::unique_ptr<vk::VelmoraApp> root;
    std::optional<ScreenHarness> harness;
};

} // namespace vktest
