/*
 * Writes two service records to the keyring, fills the settings file with 12000 copies of one byte
 * so it cannot be read as a store, then launches the app and checks what the recovery did. The
 * fixture clears the store files and the keyring before and after each test, so the records
 * written here are the only ones a start can find.
 */
#include "async_test.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "screens/home/home_screen.h"
#include "services/service_record.h"
#include "store_start_fixture.h"
#include "stored_values.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Used as the Xtream password and inside its credentials; the last check makes sure it never
// reaches the message shown to the user.
const QString kSecret = QStringLiteral("Pw5ecret77");

// A settings store set aside as damaged takes the saved list with it; the
// keyring still holds every service's record, and the list comes back.
class DamagedStoreRecoveryTest : public vktest::StoreStartFixture<> {
protected:
    void SetUp() override
    {
        StoreStartFixture::SetUp();
        path = KeyValueStore::defaultPath();
        clearStoreFiles(path);
        vktest::await(SecureStore::removeAll());
    }
    void TearDown() override
    {
        StoreStartFixture::TearDown();
        clearStoreFiles(path);
        vktest::await(SecureStore::removeAll());
    }

    QString path;
};

TEST_F(DamagedStoreRecoveryTest, TheListComesBackFromTheKeyringAndTheUserIsToldHowMany)
{
    // One plain M3U record and one Xtream record with a login, so the recovered count must be 2.
    vktest::await(ServiceRecord::write("a", ServiceRecord{.name = "Casa", .url = "http://a.example/list.m3u"}));
    vktest::await(ServiceRecord::write("x", ServiceRecord{.name = "Tele",
                                                          .url = "http://x.example:80",
                                                          .username = "ana",
                                                          .password = kSecret,
                                                          .credentials = "ana:" + kSecret,
                                                          .type = "xtream"}));
    {
        // The block closes the file before launch, so the store opens exactly what was written.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(12000, '\x5a'));
    }

    launch();
    const QString told = QStringLiteral("Saved playlists recovered from the keyring: 2");
    // Recovery may take a while, hence the 20-second wait; on failure the text actually shown is
    // printed.
    EXPECT_TRUE(vktest::waitUntil([&] { return root->message()->text() == told; }, 20s))
        << root->message()->text().toStdString();
    // Each entry reads id|name|type|-; record a was written with no type, yet it comes back as
    // m3u.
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
