#include "async_test.h"
#include "screen_harness.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "screens/home/home_screen.h"
#include "services/service_record.h"
#include "services/weather_service.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "stored_values.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

const QString kSecret = QStringLiteral("Pw5ecret77");

// A settings store set aside as damaged takes the saved list with it; the
// keyring still holds every service's record, and the list comes back.
class DamagedStoreRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        weather.fixed("/v1/search", 404, "");
        weather.fixed("/v1/forecast", 404, "");
        qputenv("VK_WEATHER_GEOCODING_URL", weather.base().toUtf8());
        qputenv("VK_WEATHER_FORECAST_URL", (weather.base() + QStringLiteral("/")).toUtf8());
        ClickSound::setPlayerForTests([] {});
        HomeScreen::setExitHandler([](int) {});
        StartupGate::setHomeFactory([] { return new HomeScreen; });
        path = KeyValueStore::defaultPath();
        clearStoreFolder();
        vktest::await(SecureStore::removeAll());
    }
    void TearDown() override
    {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        WeatherService::stop();
        StartupGate::setHomeFactory({});
        HomeScreen::setExitHandler({});
        ClickSound::setPlayerForTests({});
        KeyValueStore::resetInstance();
        clearStoreFolder();
        vktest::await(SecureStore::removeAll());
        qunsetenv("VK_WEATHER_GEOCODING_URL");
        qunsetenv("VK_WEATHER_FORECAST_URL");
    }
    void clearStoreFolder()
    {
        KeyValueStore::resetInstance();
        const QFileInfo info(path);
        for (const QString &name :
             info.dir().entryList({info.fileName() + QStringLiteral("*")}, QDir::AllEntries | QDir::NoDotAndDotDot)) {
            QDir(info.dir().filePath(name)).removeRecursively();
            QFile::remove(info.dir().filePath(name));
        }
    }

    QString path;
    vktest::TestServer weather;
    std::unique_ptr<VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
};

TEST_F(DamagedStoreRecoveryTest, TheListComesBackFromTheKeyringAndTheUserIsToldHowMany)
{
    vktest::await(ServiceRecord::write("a", ServiceRecord{.name = "Casa", .url = "http://a.example/list.m3u"}));
    vktest::await(ServiceRecord::write("x", ServiceRecord{.name = "Tele",
                                                          .url = "http://x.example:80",
                                                          .username = "ana",
                                                          .password = kSecret,
                                                          .credentials = "ana:" + kSecret,
                                                          .type = "xtream"}));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(12000, '\x5a'));
    }

    KeyValueStore::resetInstance();
    root = std::make_unique<VelmoraApp>();
    harness.emplace(*root);
    root->start();
    const QString told = QStringLiteral("Saved playlists recovered from the keyring: 2");
    EXPECT_TRUE(vktest::waitUntil([&] { return root->message()->text() == told; }, 20s))
        << root->message()->text().toStdString();
    EXPECT_EQ(vktest::storedList(), (QStringList{"a|Casa|m3u|-", "x|Tele|xtream|-"}));
    EXPECT_EQ(
        ServiceRecord::fromJson(
            QJsonDocument::fromJson(vktest::secure(ServiceRecord::key("x")).value_or(QString()).toUtf8()).object())
            .password,
        kSecret)
        << "the records stay as they were";
    EXPECT_FALSE(root->message()->text().contains(kSecret));
}

} // namespace
