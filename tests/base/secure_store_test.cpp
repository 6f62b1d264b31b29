#include "async_test.h"
#include "failing_secure_store.h"

#include "base/errors.h"
#include "base/secure_store.h"
#include "counting_secure_store.h"

#include <gtest/gtest.h>

using namespace vk;

// These run against the real keyring of the test session (gnome-keyring on a
// private D-Bus), under a service name of this process alone.
TEST(SecureStore, RoundTripsThroughTheRealKeyring)
{
    vktest::await(SecureStore::write("device_key", "12345678"));
    vktest::await(SecureStore::write("playlist_service_a", R"({"password":"p+w&d ñ"})"));
    EXPECT_EQ(vktest::await(SecureStore::read("device_key")), QStringLiteral("12345678"));
    EXPECT_EQ(vktest::await(SecureStore::read("playlist_service_a")), QStringLiteral(R"({"password":"p+w&d ñ"})"));
    EXPECT_EQ(vktest::await(SecureStore::read("never_written")), std::nullopt);

    vktest::await(SecureStore::write("device_key", "87654321"));
    EXPECT_EQ(vktest::await(SecureStore::read("device_key")), QStringLiteral("87654321"));

    vktest::await(SecureStore::remove("device_key"));
    EXPECT_EQ(vktest::await(SecureStore::read("device_key")), std::nullopt);
    vktest::await(SecureStore::remove("device_key")); // absent is fine
}

TEST(SecureStore, DeleteAllRemovesEveryKeyWritten)
{
    // Concurrent writers must not lose each other's index entries.
    auto a = SecureStore::write("a", "1");
    auto b = SecureStore::write("b", "2");
    auto c = SecureStore::write("c", "3");
    vktest::await(std::move(a));
    vktest::await(std::move(b));
    vktest::await(std::move(c));
    vktest::await(SecureStore::removeAll());
    for (const char *key : {"a", "b", "c"})
        EXPECT_EQ(vktest::await(SecureStore::read(QString::fromLatin1(key))), std::nullopt) << key;
    EXPECT_EQ(vktest::await(SecureStore::read(SecureStore::indexKey())), std::nullopt);
}

TEST(SecureStore, ManyKeysAreReadAtOnceAndWrittenWithOneIndexWrite)
{
    auto counting = std::make_shared<vktest::CountingSecureStoreBackend>();
    SecureStore::setBackend(counting);
    vktest::await(SecureStore::write("a", "old"));
    counting->writes.clear();
    // "a" is in the index already, "b" and "c" are new: the index is written once.
    vktest::await(SecureStore::writeMany({{"a", "1"}, {"b", "2"}, {"c", R"({"password":"ñ"})"}}));
    EXPECT_EQ(counting->writes.value(SecureStore::indexKey()), 1);
    for (const char *key : {"a", "b", "c"})
        EXPECT_EQ(counting->writes.value(QString::fromLatin1(key)), 1) << key;
    counting->writes.clear();
    vktest::await(SecureStore::writeMany({{"b", "2b"}}));
    EXPECT_EQ(counting->writes.value(SecureStore::indexKey()), 0) << "no new key";

    // In the order asked; an absent key is no value, a failing one keeps its failure.
    counting->failingReads.insert("c");
    const QList<SecureStore::ReadResult> read = vktest::await(SecureStore::readMany({"b", "never_written", "c", "a"}));
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(read[0].value, QStringLiteral("2b"));
    EXPECT_FALSE(read[0].failure);
    EXPECT_EQ(read[1].value, std::nullopt);
    EXPECT_FALSE(read[1].failure);
    EXPECT_TRUE(read[2].failure);
    EXPECT_THROW(std::rethrow_exception(read[2].failure), StorageError);
    EXPECT_EQ(read[3].value, QStringLiteral("1"));
    EXPECT_TRUE(vktest::await(SecureStore::readMany({})).isEmpty());
    counting->failingReads.clear();

    // More keys than are asked for at a time: still every one, in order.
    QList<std::pair<QString, QString>> many;
    QStringList keys;
    for (int i = 0; i < 70; ++i) {
        many.append({QStringLiteral("many_%1").arg(i), QString::number(i)});
        keys.append(many.last().first);
    }
    vktest::await(SecureStore::writeMany(many));
    const QList<SecureStore::ReadResult> all = vktest::await(SecureStore::readMany(keys));
    ASSERT_EQ(all.size(), 70);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(all[i].value, QString::number(i)) << i;

    // The index names every key written, so deleting all finds them.
    vktest::await(SecureStore::removeAll());
    for (const QString &key : QStringList{"a", "b", "c", "many_0", "many_69"})
        EXPECT_EQ(vktest::await(SecureStore::read(key)), std::nullopt) << key.toStdString();
    SecureStore::setBackend(nullptr);
}

TEST(SecureStore, ManyKeysReadFromTheRealKeyringAreWhatEachReadGives)
{
    QList<std::pair<QString, QString>> entries;
    QStringList keys;
    for (int i = 0; i < 40; ++i) {
        entries.append(
            {QStringLiteral("playlist_service_%1").arg(i), QStringLiteral(R"({"password":"p+w&d ñ %1"})").arg(i)});
        keys.append(entries.last().first);
    }
    vktest::await(SecureStore::writeMany(entries));
    keys.insert(3, QStringLiteral("never_written"));
    keys.append(QStringLiteral("playlist_service_0")); // asked twice
    const QList<SecureStore::ReadResult> read = vktest::await(SecureStore::readMany(keys));
    ASSERT_EQ(read.size(), keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        EXPECT_FALSE(read[i].failure) << keys[i].toStdString();
        EXPECT_EQ(read[i].value, vktest::await(SecureStore::read(keys[i]))) << keys[i].toStdString();
    }
    EXPECT_EQ(read[3].value, std::nullopt);
    EXPECT_EQ(read[0].value, QStringLiteral(R"({"password":"p+w&d ñ 0"})"));
    vktest::await(SecureStore::removeAll());
    EXPECT_EQ(vktest::await(SecureStore::readMany({keys[0]})).value(0).value, std::nullopt);
}

TEST(SecureStore, BackendFailureIsAnErrorNotAnAbsentValue)
{
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>());
    EXPECT_THROW(vktest::await(SecureStore::read("parental_security_pin")), StorageError);
    EXPECT_THROW(vktest::await(SecureStore::write("k", "v")), StorageError);
    SecureStore::setBackend(nullptr);
}
