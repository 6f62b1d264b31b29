#include "async_test.h"
#include "failing_secure_store.h"

#include "base/errors.h"
#include "base/secure_store.h"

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

namespace {
} // namespace

TEST(SecureStore, BackendFailureIsAnErrorNotAnAbsentValue)
{
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>());
    EXPECT_THROW(vktest::await(SecureStore::read("parental_security_pin")), StorageError);
    EXPECT_THROW(vktest::await(SecureStore::write("k", "v")), StorageError);
    SecureStore::setBackend(nullptr);
}
