/*
 * Tests SavedServiceLookup against a key-value store opened on a test file and a secure store
 * whose backend a test can swap for one that fails on writes or on decryption. The fixture resets
 * the backend to the default and empties the secure store before and after every test; TearDown
 * also reopens the key-value store away from the test file. The tests cover decoding the saved
 * service list and records, matching a service by address and credentials, moving a plain password
 * into the secure store, and rebuilding an undecryptable secure store from the device values kept
 * in the key-value store. Tests that loop over cases call SetUp again themselves.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "decrypt_failing_secure_store.h"
#include "log_capture.h"
#include "qstring_printer.h"
#include "services/saved_service_lookup.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vk;

namespace {

const QString kMac = QStringLiteral("02:AA:BB:CC:DD:01");
const QString kKey = QStringLiteral("12345678");
// The log line a rebuild writes; tests count the lines that start with it to learn how many
// rebuilds ran.
const QString kRecovered = QStringLiteral("Home secure storage decryption failed; restoring saved identity.");

KeyValueStore &kv()
{
    return KeyValueStore::instance();
}

std::optional<QString> secure(const QString &key)
{
    // Reads through whichever backend is set at the time, so tests reset it to nullptr before
    // checking what a rebuild left.
    return vktest::await(SecureStore::read(key));
}

void writeSecure(const QString &key, const QString &value)
{
    vktest::await(SecureStore::write(key, value));
}

QString compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the compact form orders members by name:
    // {"url":...,"port":8080} reads back as {"port":8080,"url":...}.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class SavedServiceLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("saved-services.sqlite"));
        // nullptr puts back the default backend, undoing any failing backend a previous test set.
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeAll());
    }
    void TearDown() override
    {
        SecureStore::setBackend(nullptr);
        vktest::await(SecureStore::removeAll());
        // Reopening without the test path leaves the test file behind for the next test.
        KeyValueStore::reopen();
    }
};

} // namespace

TEST_F(SavedServiceLookupTest, DecodesTheListAndTheRecordsLikeTheManagerWritesThem)
{
    struct ListCase {
        std::optional<QString> stored;
        QStringList ids;
    };
    // Only a JSON array yields entries, and within it only the objects: the last case's five
    // elements give a and b. A missing value, an empty string, invalid JSON, a lone object or a
    // number give none.
    const ListCase lists[] = {
        {std::nullopt, {}},
        {QString(), {}},
        {QStringLiteral("not json"), {}},
        {QStringLiteral(R"({"id":"a"})"), {}},
        {QStringLiteral("42"), {}},
        {QStringLiteral(R"([{"id":"a"},3,{"id":"b"},"x",null])"), {QStringLiteral("a"), QStringLiteral("b")}},
    };
    for (const ListCase &c : lists) {
        QStringList ids;
        for (const QJsonObject &entry : SavedServiceLookup::decodePlaylistServices(c.stored))
            ids.append(entry.value(QLatin1String("id")).toString());
        EXPECT_EQ(ids, c.ids) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }

    struct RecordCase {
        std::optional<QString> stored;
        std::optional<QString> object; // compact JSON, or none
    };
    // Only a stored JSON object comes back; an array, a number, broken JSON or no record all give
    // nullopt.
    const RecordCase records[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("[1,2]"), std::nullopt},
        {QStringLiteral("7"), std::nullopt},
        {QStringLiteral("{not json"), std::nullopt},
        {QStringLiteral(R"({"url":"http://a","port":8080})"), QStringLiteral(R"({"port":8080,"url":"http://a"})")},
    };
    const SavedServiceLookup lookup;
    for (const RecordCase &c : records) {
        // Clears the record the previous case wrote, so a case with no stored text really finds
        // nothing.
        vktest::await(SecureStore::remove(SavedServiceLookup::recordKey(QStringLiteral("r"))));
        if (c.stored)
            writeSecure(SavedServiceLookup::recordKey(QStringLiteral("r")), *c.stored);
        // The record is looked up under recordKey of the id, the same key written just above.
        const std::optional<QJsonObject> read = vktest::await(lookup.readActiveServiceDetails(QStringLiteral("r")));
        EXPECT_EQ(read ? std::optional<QString>(compact(*read)) : std::nullopt, c.object)
            << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(SavedServiceLookupTest, FindsTheFirstServiceWithExactlyThisAddressAndCredentials)
{
    const QString url = QStringLiteral("http://lists.example/a.m3u");
    // The list holds entries the lookup has to get past: one with no id, one with an empty id, the
    // numeric id 7, and "missing", which has no record in the secure store.
    kv().setString(active_keys::services,
                   QStringLiteral(R"([{"name":"no id"},{"id":"","name":"empty id"},{"id":"blank","name":" Blank "},)"
                                  R"({"id":"plain","name":"Plain"},{"id":"xt","name":"  Sala  "},)"
                                  R"({"id":"given","name":"Given"},{"id":"second","name":"Second"},)"
                                  R"({"id":"missing","name":"Missing"},{"id":7,"name":"Number"}])"));
    // No credentials member and empty parts: compares as ":".
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("blank")),
                QStringLiteral(R"({"url":"http://lists.example/a.m3u","username":"","password":""})"));
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("plain")),
                QStringLiteral(R"({"url":"http://lists.example/a.m3u","credentials":""})"));
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("xt")),
                QStringLiteral(R"({"url":"http://x.example:8080","username":"ana","password":"pw"})"));
    // The credentials member wins over the parts.
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("given")),
                QStringLiteral(R"({"url":"http://x.example:8080","credentials":"bob:pw","username":"ana"})"));
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("second")),
                QStringLiteral(R"({"url":"http://x.example:8080","credentials":"bob:pw"})"));
    // The record for the numeric id 7 is stored under "7", and case "7" below finds it, so a
    // number id is compared as text.
    writeSecure(SavedServiceLookup::recordKey(QStringLiteral("7")),
                QStringLiteral(R"({"url":"http://n.example","credentials":""})"));

    struct Case {
        QString url;
        QString credentials;
        std::optional<QString> id;
    };
    // Traced: the url with empty credentials passes "blank", whose empty parts compare as ":", and
    // matches "plain"; ":" matches "blank" first. "given" and "second" hold the same address and
    // credentials, and "given" wins because it comes first. A changed letter case in the password,
    // or a trailing slash in the address, matches nothing.
    const Case cases[] = {
        {url, QString(), QStringLiteral("plain")},
        {url, QStringLiteral(":"), QStringLiteral("blank")},
        {QStringLiteral("http://x.example:8080"), QStringLiteral("ana:pw"), QStringLiteral("xt")},
        {QStringLiteral("http://x.example:8080"), QStringLiteral("bob:pw"), QStringLiteral("given")},
        {QStringLiteral("http://x.example:8080"), QStringLiteral("ana:PW"), std::nullopt},
        {QStringLiteral("http://x.example:8080/"), QStringLiteral("ana:pw"), std::nullopt},
        {QStringLiteral("http://n.example"), QString(), QStringLiteral("7")},
    };
    const SavedServiceLookup lookup;
    for (const Case &c : cases) {
        EXPECT_EQ(vktest::await(lookup.findActivePlaylistId(c.url, c.credentials)), c.id)
            << c.url.toStdString() << " " << c.credentials.toStdString();
    }

    // The name comes back trimmed, so "  Sala  " gives "Sala". The numeric id 7 is found by "7",
    // and an unknown id gives an empty string.
    EXPECT_EQ(SavedServiceLookup::serviceNameForId(QStringLiteral("xt")), QStringLiteral("Sala"));
    EXPECT_EQ(SavedServiceLookup::serviceNameForId(QStringLiteral("7")), QStringLiteral("Number"));
    EXPECT_EQ(SavedServiceLookup::serviceNameForId(QStringLiteral("nowhere")), QString());
    // The name follows the list as stored now: once the entry for xt has no name, the result is an
    // empty string.
    kv().setString(active_keys::services, QStringLiteral(R"([{"id":"xt"}])"));
    EXPECT_EQ(SavedServiceLookup::serviceNameForId(QStringLiteral("xt")), QString());
}

TEST_F(SavedServiceLookupTest, APlainPasswordMovesIntoTheSecureStoreOnlyOnceItIsWritten)
{
    // A plain copy of the password in the key-value store, the starting point for the move.
    kv().setString(active_keys::password, QStringLiteral("old-pw"));
    {
        // A keyring that reads but cannot write: the plain copy must survive.
        SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(false, true));
        // While the backend cannot write, a read still returns the plain copy and leaves it where
        // it is.
        EXPECT_EQ(vktest::await(SavedServiceLookup::readActivePassword()), QStringLiteral("old-pw"));
        EXPECT_EQ(kv().getString(active_keys::password), QStringLiteral("old-pw"));
        // A failed secure write raises StorageError and leaves the plain copy unchanged.
        EXPECT_THROW(vktest::await(SavedServiceLookup::writeActivePassword(QStringLiteral("new-pw"))), StorageError);
        EXPECT_EQ(kv().getString(active_keys::password), QStringLiteral("old-pw"));
        SecureStore::setBackend(nullptr);
    }

    // With a working backend, the first read moves the plain copy: it leaves the key-value store,
    // goes into the secure store, and later reads find it there.
    EXPECT_EQ(vktest::await(SavedServiceLookup::readActivePassword()), QStringLiteral("old-pw"));
    EXPECT_FALSE(kv().contains(active_keys::password));
    EXPECT_EQ(secure(active_keys::password), QStringLiteral("old-pw"));
    EXPECT_EQ(vktest::await(SavedServiceLookup::readActivePassword()), QStringLiteral("old-pw"));

    // A write removes any plain copy, even a stale one that differs from the new password.
    kv().setString(active_keys::password, QStringLiteral("stale"));
    vktest::await(SavedServiceLookup::writeActivePassword(QStringLiteral("new-pw")));
    EXPECT_FALSE(kv().contains(active_keys::password));
    EXPECT_EQ(vktest::await(SavedServiceLookup::readActivePassword()), QStringLiteral("new-pw"));

    vktest::await(SecureStore::remove(active_keys::password));
    // With neither copy present, the read gives an empty string rather than an error.
    EXPECT_EQ(vktest::await(SavedServiceLookup::readActivePassword()), QString());
}

// What a rebuilt store holds, from the key-value copies and the shown playlist.
TEST_F(SavedServiceLookupTest, ADecryptionFailureRebuildsTheStoreFromTheKeyValueCopies)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        // What the lookup's callback reports as the shown playlist; secrets and record are the
        // texts expected in the rebuilt store, with nullopt meaning absent.
        SavedServiceLookup::ShownPlaylist shown;
        std::optional<QString> secrets;
        std::optional<QString> record;
    };
    const QString server = QStringLiteral("http://x.example:8080");
    // Traced: a stored server wins over the shown playlist, and secrets plus the svc record are
    // built from the stored server, user name and password. With no stored server, the shown
    // address and credentials are used. Without an active id no svc record is written, and with
    // neither a server nor a shown playlist there are no secrets.
    const Case cases[] = {
        {"StoredServer",
         [&] {
             kv().setString(active_keys::server, server);
             kv().setString(active_keys::username, QStringLiteral("ana"));
             // An older installation's plain copy is the one password that survives.
             kv().setString(active_keys::password, QStringLiteral("pw"));
             kv().setString(active_keys::id, QStringLiteral("svc"));
         },
         {QStringLiteral("http://shown.example"), QStringLiteral("shown:cred")},
         QStringLiteral(R"({"url":"http://x.example:8080","credentials":"ana:pw"})"),
         QStringLiteral(R"({"url":"http://x.example:8080","username":"ana","password":"pw"})")},
        {"ShownPlaylistWithoutStoredServer",
         [] { kv().setString(active_keys::id, QStringLiteral("svc")); },
         {QStringLiteral("http://shown.example/get.php"), QStringLiteral("")},
         QStringLiteral(R"({"url":"http://shown.example/get.php","credentials":""})"),
         QStringLiteral(R"({"url":"http://shown.example/get.php","username":"","password":""})")},
        {"ServerButNoActiveId",
         [&] { kv().setString(active_keys::server, server); },
         {},
         QStringLiteral(R"({"url":"http://x.example:8080","credentials":""})"),
         std::nullopt},
        {"NothingToRebuild",
         [] { kv().setString(active_keys::id, QStringLiteral("svc")); },
         {},
         std::nullopt,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so SetUp runs again to reopen the key-value store and empty
        // the secure store before each case.
        SetUp();
        // Every case expects the saved MAC and key to be copied back into the rebuilt secure
        // store.
        kv().setString(active_keys::deviceMac, kMac);
        kv().setString(active_keys::deviceKey, kKey);
        kv().setString(active_keys::services,
                       QStringLiteral(R"([{"id":"svc","name":"Sala"},{"id":"old","name":"Old"}])"));
        c.prepare();
        // What the undecryptable store held: all of it must go.
        writeSecure(active_keys::parentalPin, QStringLiteral("1234"));
        writeSecure(SavedServiceLookup::recordKey(QStringLiteral("old")), QStringLiteral("{}"));
        writeSecure(active_keys::password, QStringLiteral("lost"));

        // From here every secure read fails to decrypt, which sets off the rebuild; exactly one
        // recovery line is expected.
        auto backend = std::make_shared<vktest::DecryptFailingSecureStoreBackend>();
        SecureStore::setBackend(backend);
        const vktest::LogCapture log;
        // The callback hands the lookup this case's shown playlist.
        const SavedServiceLookup lookup([&c] { return c.shown; });
        const std::optional<QJsonObject> read = vktest::await(lookup.readActiveServiceDetails(QStringLiteral("svc")));
        EXPECT_EQ(log.linesStartingWith(kRecovered).size(), 1);
        // A record comes back only in the cases where the rebuild wrote one for svc.
        EXPECT_EQ(read.has_value(), c.record.has_value());

        // Back on the default backend to read what the rebuild left behind.
        SecureStore::setBackend(nullptr);
        EXPECT_EQ(secure(active_keys::deviceMac), kMac);
        EXPECT_EQ(secure(active_keys::deviceKey), kKey);
        EXPECT_EQ(secure(active_keys::secrets), c.secrets);
        EXPECT_EQ(secure(SavedServiceLookup::recordKey(QStringLiteral("svc"))), c.record);
        EXPECT_EQ(secure(active_keys::parentalPin), std::nullopt);
        EXPECT_EQ(secure(active_keys::password), std::nullopt);
        EXPECT_EQ(secure(SavedServiceLookup::recordKey(QStringLiteral("old"))), std::nullopt);
        // Removes the keys the prepare steps may set, so no case inherits another case's server,
        // user name, password or id.
        for (const QString &key : {active_keys::server, active_keys::username, active_keys::password, active_keys::id})
            kv().remove(key);
    }
}

TEST_F(SavedServiceLookupTest, AWriteIsRepeatedOnceAfterTheRebuild)
{
    // A rebuild needs both saved device values.
    kv().setString(active_keys::deviceMac, kMac);
    kv().setString(active_keys::deviceKey, kKey);
    auto backend = std::make_shared<vktest::DecryptFailingSecureStoreBackend>();
    SecureStore::setBackend(backend);
    const SavedServiceLookup lookup;
    // The write fails to decrypt; the lookup rebuilds the store and repeats the write once, and
    // the repeat succeeds.
    vktest::await(lookup.writeSecure(active_keys::secrets, QStringLiteral(R"({"url":"u","credentials":""})")));
    // One counted failure means a single rebuild followed by a single retry.
    EXPECT_EQ(backend->failures, 1);
    SecureStore::setBackend(nullptr);
    EXPECT_EQ(secure(active_keys::secrets), QStringLiteral(R"({"url":"u","credentials":""})"));
    EXPECT_EQ(secure(active_keys::deviceMac), kMac);
}

TEST_F(SavedServiceLookupTest, ARebuildThatCannotHappenLeavesTheStoreAlone)
{
    struct Case {
        const char *name;
        std::function<std::shared_ptr<SecureStoreBackend>()> backend;
        QString mac;
        QString key;
        QString failure;
        // The expected number of recovery lines in the log; failure is the expected AppError
        // message.
        int recoveries;
    };
    // Traced: a missing MAC or key still logs the recovery line once and then refuses. A failure
    // that is not a decryption failure passes through with no recovery line. A rebuild that fails
    // again raises the store's own message after one recovery line.
    const Case cases[] = {
        {"NoSavedKey", [] { return std::make_shared<vktest::DecryptFailingSecureStoreBackend>(); }, kMac, QString(),
         QStringLiteral("Cannot recover secure storage without the saved MAC and clave."), 1},
        {"NoSavedMac", [] { return std::make_shared<vktest::DecryptFailingSecureStoreBackend>(); }, QString(), kKey,
         QStringLiteral("Cannot recover secure storage without the saved MAC and clave."), 1},
        // Not a decryption failure: raised as it came, nothing rebuilt.
        {"OtherFailure", [] { return std::make_shared<vktest::FailingSecureStoreBackend>(); }, kMac, kKey,
         QStringLiteral("The secure store is unavailable."), 0},
        // The rebuild fails again: no second rebuild.
        {"StillUndecryptable", [] { return std::make_shared<vktest::DecryptFailingSecureStoreBackend>(false); }, kMac,
         kKey, QStringLiteral("The secure store is unavailable."), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        kv().setString(active_keys::deviceMac, c.mac);
        kv().setString(active_keys::deviceKey, c.key);
        kv().setString(active_keys::server, QStringLiteral("http://x.example"));
        writeSecure(active_keys::parentalPin, QStringLiteral("1234"));
        const std::shared_ptr<SecureStoreBackend> backend = c.backend();
        SecureStore::setBackend(backend);
        const vktest::LogCapture log;
        QString failure;
        try {
            // Only AppError is caught; a run that throws nothing leaves failure empty, and then
            // the comparison fails.
            vktest::await(SavedServiceLookup().readActiveServiceDetails(QStringLiteral("svc")));
        } catch (const AppError &error) {
            failure = error.message();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(log.linesStartingWith(kRecovered).size(), c.recoveries);
        // Only the two refusal messages start with "Cannot", and both of those cases use the
        // decryption-failing backend, so the static_cast below is only reached when the type
        // matches.
        const bool refused = c.failure.startsWith(u"Cannot");
        if (refused) {
            const auto *decrypt = static_cast<const vktest::DecryptFailingSecureStoreBackend *>(backend.get());
            // A refusal must neither write nor remove anything through the backend.
            EXPECT_EQ(decrypt->writes + decrypt->removes, 0) << "untouched";
        }
        SecureStore::setBackend(nullptr);
        if (refused) {
            // The PIN written before the backend swap shows that the refusal left the old store as
            // it was.
            EXPECT_EQ(secure(active_keys::parentalPin), QStringLiteral("1234"));
        }
    }
}
