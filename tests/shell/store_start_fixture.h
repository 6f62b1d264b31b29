#pragma once

#include "async_test.h"
#include "screen_harness.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "home_started.h"
#include "screens/home/home_screen.h"
#include "services/weather_service.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "ui/click_sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vktest {

// Starts of the real app on whatever settings file a test leaves: the real
// root, gate and home, a weather service that answers nothing, no sound and
// no exit. Base is ::testing::Test or a TestWithParam.
template <typename Base = ::testing::Test>
class StoreStartFixture : public Base {
protected:
    void SetUp() override
    {
        weather.fixed("/v1/search", 404, "");
        weather.fixed("/v1/forecast", 404, "");
        qputenv("VK_WEATHER_GEOCODING_URL", weather.base().toUtf8());
        qputenv("VK_WEATHER_FORECAST_URL", (weather.base() + QStringLiteral("/")).toUtf8());
        vk::ClickSound::setPlayerForTests([] {});
        vk::HomeScreen::setExitHandler([](int) {});
        vk::StartupGate::setHomeFactory([] { return new vk::HomeScreen; });
    }
    void TearDown() override
    {
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        vk::WeatherService::stop();
        vk::StartupGate::setHomeFactory({});
        vk::HomeScreen::setExitHandler({});
        vk::ClickSound::setPlayerForTests({});
        vk::KeyValueStore::resetInstance();
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }

    // A start as a new process makes it: the store opened anew from its file
    // (the default one when `storePath` is empty), the real root and its gate.
    void launch(const QString &storePath = {})
    {
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vk::KeyValueStore::resetInstance(storePath);
        root = std::make_unique<vk::VelmoraApp>();
        harness.emplace(*root);
        root->start();
    }
    // The same, up to the home on screen.
    vk::HomeScreen *start(const QString &storePath = {})
    {
        launch(storePath);
        vk::HomeScreen *home = shownHome<vk::HomeScreen>(*root);
        EXPECT_TRUE(home);
        return home;
    }

    // Removes the settings file at `path` and everything beside it whose name
    // begins with the file's (SQLite's log and index, what was kept aside).
    static void clearStoreFiles(const QString &path)
    {
        vk::KeyValueStore::resetInstance();
        const QFileInfo info(path);
        for (const QString &name :
             info.dir().entryList({info.fileName() + QStringLiteral("*")}, QDir::AllEntries | QDir::NoDotAndDotDot)) {
            QDir(info.dir().filePath(name)).removeRecursively();
            QFile::remove(info.dir().filePath(name));
        }
    }

    TestServer weather;
    std::unique_ptr<vk::VelmoraApp> root;
    std::optional<ScreenHarness> harness;
};

} // namespace vktest
