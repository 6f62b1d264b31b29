/*
 * Tests how a device identity, a MAC-style address plus an eight-digit key, is derived from the
 * host's stable device ID, kept in the key-value store and copied into both stores. The fixture
 * opens a fresh key-value file, puts TestSource in place of the host channel and removes the
 * secure-store copies, so each test starts with nothing stored; TearDown undoes this. Each test
 * runs DeviceIdentity::load or DeviceManager calls through vktest::await. It then checks the
 * result, the source's call count and what each store holds. The derivation tests use no fixture
 * and check fixed vectors and the refusal of blank IDs.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/method_channel.h"
#include "base/secure_store.h"
#include "build_config.h"
#include "services/device_identity.h"
#include "services/device_manager.h"

#include <QFile>

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

// Stands in for the host's channel, which this process does not have: it
// answers like the host would, a little later, and counts the calls.
class TestSource final : public StableDeviceIdSource {
public:
    std::optional<QString> answer;
    std::function<void()> fail; // throws like an error answer of the channel
    int calls = 0;

    // The count goes up before the sleep, so a call is counted even if it later fails. The 20 ms
    // pause keeps the answer pending, which lets the concurrent-load test overlap its callers.
    QCoro::Task<std::optional<QString>> getStableDeviceId() override
    {
        ++calls;
        co_await QCoro::sleepFor(20ms);
        // fail runs only after the pause, so a failing answer arrives late, like a channel error
        // reply.
        if (fail)
            fail();
        co_return std::optional<QString>(answer); // a copy: co_return would move from the member
    }
};

// The source answers with kGuid by default. kMac and kKey are what derivation gives for "windows:"
// plus kGuid, the same values as the first known-answer case.
const QString kGuid = QStringLiteral("6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
// Computed with Python's hashlib for the prefix "VKSTRV".
const QString kMac = QStringLiteral("02:D2:AE:97:14:38");
const QString kKey = QStringLiteral("55925502");

class DeviceIdentityTest : public ::testing::Test {
protected:
    // A fresh file per test means no identity stored by an earlier test is read. resetForTesting
    // clears the per-process unusable marks that DeviceStorage keeps.
    void SetUp() override
    {
        m_path = vktest::TestProfile::freshStorePath("device.sqlite");
        KeyValueStore::reopen(m_path);
        source = std::make_shared<TestSource>();
        source->answer = kGuid;
        DeviceManager::setStableDeviceIdSource(source);
        DeviceStorage::resetForTesting();
        // The secure store lives outside the key-value file, so its copies are removed one by one.
        for (const QString &key : {DeviceManager::macKey, DeviceManager::keyKey})
            vktest::await(SecureStore::remove(key));
    }
    // Puts back the default source and backend and reopens the default store, so later tests in
    // the binary do not use this fixture's file or test doubles.
    void TearDown() override
    {
        DeviceManager::setStableDeviceIdSource(nullptr);
        SecureStore::setBackend(nullptr);
        DeviceStorage::resetForTesting();
        KeyValueStore::reopen();
    }

    static KeyValueStore &store() { return KeyValueStore::instance(); }

    std::shared_ptr<TestSource> source;
    QString m_path;
};

} // namespace

TEST(DeviceIdentityDerivation, KnownAnswers)
{
    // The expected values hold only for this prefix; a build with another prefix skips the test
    // instead of failing it.
    if (QByteArray(VK_DEVICE_KEY_PREFIX) != "VKSTRV")
        GTEST_SKIP() << "the vectors are for the default key prefix";
    struct Case {
        const char *stableId;
        const char *mac;
        const char *key;
    };
    // Computed independently with Python's hashlib.
    const Case cases[] = {
        {"windows:6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b", "02:D2:AE:97:14:38", "55925502"},
        // Octets below 0x10 keep their leading zero.
        {"windows:b3e4a7c2-19f0-4d6e-a5c8-2e7f0d94b1a6", "02:0D:3E:0C:38:A8", "62733919"},
        // n mod 10^8 = 929778: padded with two zeros.
        {"windows:d2c0a5e1-7b34-4f8e-9a61-000000000002", "02:54:EC:B7:B4:03", "00929778"},
        {"windows:d2c0a5e1-7b34-4f8e-9a61-000000000009", "02:95:91:BC:5A:F0", "08241923"},
        // The digest is over the UTF-8 bytes.
        {"windows:\xC3\xA9-\xC3\xB1", "02:74:40:69:87:7E", "78973303"},
    };
    // Each case checks the derived values and also that both validators accept them. The stable ID
    // is streamed into the message to show which case failed.
    for (const Case &c : cases) {
        const auto identity = DeviceManager::identityFromStableDeviceId(QString::fromUtf8(c.stableId));
        EXPECT_EQ(identity.value("mac"), QLatin1String(c.mac)) << c.stableId;
        EXPECT_EQ(identity.value("key"), QLatin1String(c.key)) << c.stableId;
        EXPECT_TRUE(DeviceManager::isValidMac(identity.value("mac")));
        EXPECT_TRUE(DeviceManager::isValidKey(identity.value("key")));
    }
}

TEST(DeviceIdentityDerivation, BlankIdIsRefused)
{
    // Whitespace-only IDs count as blank. Derivation throws ArgumentError for them, while load
    // reports a blank answer as StateError.
    for (const char *blank : {"", "   ", "\t\n"})
        EXPECT_THROW(DeviceManager::identityFromStableDeviceId(QString::fromLatin1(blank)), ArgumentError) << blank;
}

TEST_F(DeviceIdentityTest, SameGuidInAnyCaseOrSpacingGivesTheSameIdentity)
{
    const QString spaced = QStringLiteral("  ") + kGuid.toUpper() + QStringLiteral("\r\n");
    // All three spellings must normalize to the lower-case GUID with the "windows:" prefix. The
    // spaced one has leading spaces, upper case and a CRLF ending.
    for (const QString &answer : {kGuid, kGuid.toUpper(), spaced}) {
        source->answer = answer;
        EXPECT_EQ(vktest::await(DeviceManager::_getStableDeviceId()), QStringLiteral("windows:") + kGuid);
    }
}

// A first load with an empty store asks the host once. It writes the JSON identity, and separate
// mac and key copies into both the key-value and the secure store.
TEST_F(DeviceIdentityTest, FirstLoadDerivesAndStoresEverywhere)
{
    const DeviceIdentity identity = vktest::await(DeviceIdentity::load());
    EXPECT_EQ(identity, (DeviceIdentity{kMac, kKey, QStringLiteral("windows")}));
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(store().getString(DeviceManager::identityKey),
              QStringLiteral(R"({"mac":"02:D2:AE:97:14:38","key":"55925502"})"));
    EXPECT_EQ(store().getString(DeviceManager::macKey), kMac);
    EXPECT_EQ(store().getString(DeviceManager::keyKey), kKey);
    EXPECT_EQ(vktest::await(SecureStore::read(DeviceManager::macKey)), kMac);
    EXPECT_EQ(vktest::await(SecureStore::read(DeviceManager::keyKey)), kKey);

    // Cleared copies come back from the stored identity without asking the host.
    store().remove(DeviceManager::macKey);
    vktest::await(SecureStore::remove(DeviceManager::keyKey));
    EXPECT_EQ(vktest::await(DeviceIdentity::load()), identity);
    // The call count stays at 1 because the JSON identity is still stored. Only the cleared copies
    // are rewritten from it.
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(store().getString(DeviceManager::macKey), kMac);
    EXPECT_EQ(vktest::await(SecureStore::read(DeviceManager::keyKey)), kKey);
}

TEST_F(DeviceIdentityTest, StoredIdentityIsUsedWithoutAskingTheHost)
{
    // This identity differs from what kGuid gives, so getting it back proves it came from the
    // store and not from derivation.
    store().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:EE","key":"01234567"})"));
    const DeviceIdentity identity = vktest::await(DeviceIdentity::load());
    EXPECT_EQ(identity.mac, QStringLiteral("02:AA:BB:CC:DD:EE"));
    EXPECT_EQ(identity.key, QStringLiteral("01234567"));
    EXPECT_EQ(source->calls, 0);
}

TEST_F(DeviceIdentityTest, ConcurrentLoadsShareOneChannelCall)
{
    // All three requests exist before any is awaited. A call count of 1 shows they shared one
    // pending request to the host rather than each asking.
    auto a = DeviceManager::getOrCreateDevice();
    auto b = DeviceManager::getOrCreateDevice();
    auto c = DeviceIdentity::load();
    const auto first = vktest::await(std::move(a));
    const auto second = vktest::await(std::move(b));
    const DeviceIdentity third = vktest::await(std::move(c));
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.value("mac"), kMac);
    EXPECT_EQ(third.key, kKey);

    // The shared load is forgotten once it ended: a failed one is not kept either.
    store().clear();
    source->answer = QStringLiteral("   ");
    EXPECT_THROW(vktest::await(DeviceManager::getOrCreateDevice()), StateError);
    source->answer = kGuid;
    EXPECT_EQ(vktest::await(DeviceManager::getOrCreateDevice()).value("key"), kKey);
    // Three calls: one shared by the first three loads, the failed blank answer and the retry. A
    // kept failure would have made the retry throw.
    EXPECT_EQ(source->calls, 3);
}

TEST_F(DeviceIdentityTest, InvalidStoredIdentityIsDerivedAgainAndReplaced)
{
    const char *stored[] = {
        R"({"mac":"02:d2:ae:97:14:38","key":"55925502"})",         // lower-case hex
        R"({"mac":"02:D2:AE:97:14:38","key":"5592550"})",          // seven digits
        R"({"mac":"02:D2:AE:97:14:38","key":55925502})",           // a number, not a text
        R"({"mac":"02:D2:AE:97:14:38"})",                          // no key
        R"({"mac":"03:D2:AE:97:14:38","key":"55925502"})",         // not a 02 address
        R"({"mac":"02:D2:AE:97:14","key":"55925502"})",            // four octets
        "{\"mac\":\"02:D2:AE:97:14:38\\n\",\"key\":\"55925502\"}", // trailing newline
        // Arabic-Indic digits
        "{\"mac\":\"02:D2:AE:97:14:38\",\"key\":\"\xD9\xA5\xD9\xA5\xD9\xA9\xD9\xA2\xD9\xA5\xD9\xA5\xD9\xA0\xD9\xA2\"}",
        R"(["02:D2:AE:97:14:38","55925502"])", // not an object
        "not json at all",
        "",
    };
    // Each invalid stored value forces a new derivation, so the count rises by one per case. The
    // stored text is also replaced with the canonical JSON.
    int expectedCalls = 0;
    for (const char *text : stored) {
        store().setString(DeviceManager::identityKey, QString::fromUtf8(text));
        const DeviceIdentity identity = vktest::await(DeviceIdentity::load());
        EXPECT_EQ(identity.mac, kMac) << text;
        EXPECT_EQ(identity.key, kKey) << text;
        EXPECT_EQ(source->calls, ++expectedCalls) << text;
        EXPECT_EQ(store().getString(DeviceManager::identityKey),
                  QStringLiteral(R"({"mac":"02:D2:AE:97:14:38","key":"55925502"})"))
            << text;
    }
    // A value of another type in the store is no identity either.
    store().setInt(DeviceManager::identityKey, 55925502);
    EXPECT_EQ(vktest::await(DeviceIdentity::load()).key, kKey);
    EXPECT_EQ(store().typeOf(DeviceManager::identityKey), KeyValueStore::Type::String);
}

TEST_F(DeviceIdentityTest, BlankOrMissingAnswerFailsAndStoresNothing)
{
    // A whitespace answer, an empty QString and no answer at all must each end in the same
    // StateError.
    for (const std::optional<QString> &answer : {std::optional<QString>(QStringLiteral(" \t ")),
                                                 std::optional<QString>(QString()), std::optional<QString>()}) {
        source->answer = answer;
        try {
            vktest::await(DeviceIdentity::load());
            ADD_FAILURE() << "expected a failure";
        } catch (const StateError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("No se pudo leer el identificador estable del dispositivo."));
        }
        // A failed load must leave no partial identity or copy behind.
        EXPECT_FALSE(store().contains(DeviceManager::identityKey));
        EXPECT_FALSE(store().contains(DeviceManager::macKey));
    }
}

TEST_F(DeviceIdentityTest, AsksTheHostOverTheDeviceIdentityChannel)
{
    // The real channel and codec; the handler answers as the host's does.
    LocalMessenger messenger;
    setHostMessenger(&messenger);
    // With no test source set, DeviceManager asks over the device identity channel. The padded
    // upper-case answer shows the channel path is normalized too.
    DeviceManager::setStableDeviceIdSource(nullptr);
    QVariant answer = QStringLiteral(" 6F1A2B3C-4D5E-4F60-8A7B-9C0D1E2F3A4B ");
    int calls = 0;
    MethodChannel(&messenger, deviceIdentityChannelName)
        .setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
            ++calls;
            EXPECT_EQ(call.method, QStringLiteral("getStableDeviceId"));
            // An invalid QVariant selects the error reply, which should reach the caller as
            // PlatformChannelError with its code and message intact.
            if (answer.isValid())
                result.success(answer);
            else
                result.error(QStringLiteral("MACHINE_GUID_UNAVAILABLE"),
                             QStringLiteral("Windows did not provide a stable device ID."));
        });

    EXPECT_EQ(vktest::await(DeviceIdentity::load()), (DeviceIdentity{kMac, kKey, QStringLiteral("windows")}));
    EXPECT_EQ(calls, 1);

    // The channel's error answer reaches the caller as it came.
    store().clear();
    answer = QVariant();
    try {
        vktest::await(DeviceIdentity::load());
        ADD_FAILURE() << "expected a failure";
    } catch (const PlatformChannelError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("MACHINE_GUID_UNAVAILABLE"));
        EXPECT_EQ(error.message(), QStringLiteral("Windows did not provide a stable device ID."));
    }
    EXPECT_FALSE(store().contains(DeviceManager::identityKey));

    // An answer that is not a text is no identifier.
    answer = 42;
    EXPECT_THROW(vktest::await(DeviceIdentity::load()), StateError);

    // No handler: the channel's own failure.
    MethodChannel(&messenger, deviceIdentityChannelName).setMethodCallHandler({});
    EXPECT_THROW(vktest::await(DeviceIdentity::load()), MissingPluginError);
    setHostMessenger(nullptr);
    EXPECT_THROW(vktest::await(DeviceIdentity::load()), MissingPluginError);
}

TEST_F(DeviceIdentityTest, DeadSecureStoreStillGivesTheIdentity)
{
    // Every secure-store call fails. Load still returns the identity through the key-value store
    // and marks only the secure store unusable.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>());
    const DeviceIdentity identity = vktest::await(DeviceIdentity::load());
    EXPECT_EQ(identity.mac, kMac);
    EXPECT_EQ(identity.key, kKey);
    EXPECT_TRUE(DeviceStorage::secureStoreUnusable());
    EXPECT_FALSE(DeviceStorage::keyValueStoreUnusable());
    EXPECT_EQ(store().getString(DeviceManager::keyKey), kKey);

    // Once marked, the secure store is left alone for the rest of the process.
    SecureStore::setBackend(nullptr);
    store().remove(DeviceManager::identityKey);
    vktest::await(DeviceIdentity::load());
    EXPECT_EQ(vktest::await(SecureStore::read(DeviceManager::macKey)), std::nullopt);
}

TEST_F(DeviceIdentityTest, UnwritableKeyValueStoreFailsWithTheStoreSentence)
{
    // In a read-only store, the first write of the new identity fails with the identity sentence.
    KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    try {
        vktest::await(DeviceIdentity::load());
        ADD_FAILURE() << "expected a failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo guardar la identidad de KESTROVA."));
    }

    // A stored identity whose copies cannot be written fails with the copies' sentence.
    KeyValueStore::reopen(m_path);
    store().setString(DeviceManager::identityKey, QStringLiteral(R"({"mac":"02:D2:AE:97:14:38","key":"55925502"})"));
    KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    try {
        vktest::await(DeviceIdentity::load());
        ADD_FAILURE() << "expected a failure";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No se pudo guardar la MAC y clave de KESTROVA."));
    }
}
