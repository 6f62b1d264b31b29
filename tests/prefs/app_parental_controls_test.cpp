/*
 * Tests the parental-controls preferences: which category names count as adult, how the two
 * switches are stored and published, how a four-digit PIN is checked, kept in the secure keyring
 * and moved there from the plain key-value store, and what happens when the keyring cannot be read
 * or written. Each fixture test starts from its own store file, an empty keyring entry and a
 * finished initialize(), and ends by putting the default keyring backend back. The request tests
 * show ParentalPinRequest refusing access, without opening a PinEntryDialog, whenever no PIN can
 * be checked or the asking widget is gone.
 */
#include "async_test.h"
#include "failing_secure_store.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_parental_controls.h"
#include "ui/parental_pin_request.h"
#include "ui/pin_dialogs.h"

#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace vk;

namespace {

// Every log line written while it lives.
class LogCapture {
public:
    // The handler is a plain function with no instance, so it reaches this capture through the
    // static pointer. Messages are kept only from here on and are not passed to the previous
    // handler.
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&handler);
    }
    ~LogCapture()
    {
        // The earlier handler is restored first, and the pointer the handler checks is then
        // cleared, so no message can be appended to a destroyed list.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QString all() const { return m_lines.join(u'\n'); }

private:
    // Type and context are ignored and only the text is kept. Nothing is kept while no capture is
    // alive.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_lines)
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

class ParentalControlsTest : public ::testing::Test {
protected:
    // The store is reopened on a new file before initialize() runs, so initialize() sees only this
    // test's data. The keyring entry lives in SecureStore rather than in that file, so it is
    // removed separately.
    void SetUp() override
    {
        KeyValueStore::reopen(vktest::TestProfile::freshStorePath("parental.sqlite"));
        vktest::await(SecureStore::remove(AppParentalControls::pinKey));
        vktest::await(AppParentalControls::initialize());
    }
    void TearDown() override
    {
        // A null backend puts SecureStore back on its default, undoing the failing backends some
        // tests install.
        SecureStore::setBackend(nullptr);
        KeyValueStore::reopen();
    }
    static KeyValueStore &store() { return KeyValueStore::instance(); }
    // Reads the keyring itself rather than the cached copy, so tests can tell the two apart.
    static std::optional<QString> securePin() { return vktest::await(SecureStore::read(AppParentalControls::pinKey)); }
};

} // namespace

TEST(ParentalCategories, AdultNamesInAnyCase)
{
    // Case is ignored and the marker may appear anywhere in the name. "Movies Xxx HD" and
    // "Adultos" match, while a bare "18", "18plus" without the space, and "XX" do not.
    const std::pair<const char *, bool> cases[] = {
        {"ADULT", true},   {"Adult Swim", true},
        {"xxx", true},     {"Movies Xxx HD", true},
        {"18 Plus", true}, {"18 PLUS Cinema", true},
        {"18+", true},     {"VOD 18+ Extra", true},
        {"Adultos", true}, {"18", false},
        {"Kids", false},   {"Top 18 Kids", false},
        {"", false},       {"18plus", false},
        {"XX", false},     {"Sports", false},
    };
    for (const auto &[name, adult] : cases)
        EXPECT_EQ(AppParentalControls::isAdultCategory(QString::fromUtf8(name)), adult) << name;
}

TEST_F(ParentalControlsTest, DefaultsAndSwitchesPersist)
{
    EXPECT_FALSE(AppParentalControls::pinProtection.get());
    EXPECT_TRUE(AppParentalControls::blockAdultContent.get());
    EXPECT_EQ(AppParentalControls::cachedPin(), std::nullopt);

    int published = 0;
    QObject owner;
    AppParentalControls::pinProtection.subscribe(&owner, [&] {
        // Stored before it is published.
        EXPECT_EQ(store().getBool(AppParentalControls::pinProtection.key()), AppParentalControls::pinProtection.get());
        ++published;
    });
    vktest::await(AppParentalControls::setPinProtection(true));
    vktest::await(AppParentalControls::setBlockAdultContent(false));
    // Only pinProtection is watched, so the setBlockAdultContent call adds no notification.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(store().getBool(AppParentalControls::pinProtection.key()), true);
    EXPECT_EQ(store().getBool(AppParentalControls::blockAdultContent.key()), false);

    // Values changed in the store directly count at the next decision.
    store().setBool(AppParentalControls::pinProtection.key(), false);
    // The decision reads the store at call time, whatever the observable holds. With protection
    // back on, an adult name needs the PIN, but "Kids" still does not.
    EXPECT_FALSE(vktest::await(AppParentalControls::requiresPinForCategory(QStringLiteral("Adult"))));
    store().setBool(AppParentalControls::pinProtection.key(), true);
    EXPECT_TRUE(vktest::await(AppParentalControls::requiresPinForCategory(QStringLiteral("Adult"))));
    EXPECT_FALSE(vktest::await(AppParentalControls::requiresPinForCategory(QStringLiteral("Kids"))));
}

TEST_F(ParentalControlsTest, SavePinTakesExactlyFourLatinDigits)
{
    // Wrong lengths, a letter, whitespace and the two escaped UTF-8 inputs must all fail with the
    // same message.
    for (const char *bad : {"", "123", "12345", "12a4", " 123", "1234\n", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4",
                            "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94"}) {
        try {
            vktest::await(AppParentalControls::savePin(QString::fromUtf8(bad)));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("PIN must contain 4 digits."));
        }
    }
    EXPECT_EQ(securePin(), std::nullopt);

    // Leading zeros survive because the PIN is text. It goes to the keyring and the cache, never
    // to the plain store.
    vktest::await(AppParentalControls::savePin(QStringLiteral("0042")));
    EXPECT_EQ(securePin(), QStringLiteral("0042"));
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("0042"));
    EXPECT_FALSE(store().contains(AppParentalControls::pinKey));
}

TEST_F(ParentalControlsTest, OldPinInTheKeyValueStoreMovesToTheKeyring)
{
    // A PIN found under pinKey in the plain store is copied to the keyring, cached, and then
    // deleted from the plain store.
    store().setString(AppParentalControls::pinKey, QStringLiteral("4826"));
    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("4826"));
    EXPECT_EQ(securePin(), QStringLiteral("4826"));
    EXPECT_FALSE(store().contains(AppParentalControls::pinKey));

    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("4826"));

    // A PIN already in the keyring wins over a leftover plain one.
    store().setString(AppParentalControls::pinKey, QStringLiteral("1111"));
    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("4826"));
    EXPECT_EQ(securePin(), QStringLiteral("4826"));
}

TEST_F(ParentalControlsTest, OldPinStaysWhereItIsWhenTheKeyringRefusesIt)
{
    store().setString(AppParentalControls::pinKey, QStringLiteral("3579"));
    // With this backend configuration the move does not complete. The PIN is still cached from the
    // plain store, so the lock keeps working.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>(false, true));
    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("3579"));
    // Removing it now would lose the PIN and open the lock.
    EXPECT_EQ(store().getString(AppParentalControls::pinKey), QStringLiteral("3579"));

    // Once the default backend is back, the next initialize() completes the move.
    SecureStore::setBackend(nullptr);
    vktest::await(AppParentalControls::initialize());
    EXPECT_EQ(securePin(), QStringLiteral("3579"));
    EXPECT_FALSE(store().contains(AppParentalControls::pinKey));
}

TEST_F(ParentalControlsTest, UnreadableKeyringIsNeverNoPin)
{
    const LogCapture log;
    vktest::await(AppParentalControls::savePin(QStringLiteral("2468")));
    vktest::await(AppParentalControls::setPinProtection(true));
    store().setString(AppParentalControls::pinKey, QStringLiteral("1357"));
    // The known keyring PIN, protection and a different plain leftover are all set up before the
    // default-constructed failing backend makes the keyring unreadable.
    SecureStore::setBackend(std::make_shared<vktest::FailingSecureStoreBackend>());

    vktest::await(AppParentalControls::initialize());
    // An unreadable keyring is flagged and keeps the lock in force. The PIN cached before the
    // failure is kept, not cleared.
    EXPECT_TRUE(AppParentalControls::pinUnreadable());
    EXPECT_TRUE(AppParentalControls::lockInForce());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("2468"));
    // The plain leftover is neither taken for the PIN nor removed.
    EXPECT_EQ(store().getString(AppParentalControls::pinKey), QStringLiteral("1357"));

    // Access is refused outright: no PIN can be checked.
    QWidget screen;
    screen.resize(1280, 720);
    screen.show();
    EXPECT_FALSE(vktest::await(ParentalPinRequest::requestPin(&screen)));
    EXPECT_EQ(screen.findChild<PinEntryDialog *>(), nullptr);

    // A save that fails keeps the PIN known before.
    EXPECT_THROW(vktest::await(AppParentalControls::savePin(QStringLiteral("9999"))), StorageError);
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("2468"));

    // Once the keyring is readable again, the flag clears and the earlier PIN is still the one
    // found.
    SecureStore::setBackend(nullptr);
    vktest::await(AppParentalControls::initialize());
    EXPECT_FALSE(AppParentalControls::pinUnreadable());
    EXPECT_EQ(AppParentalControls::cachedPin(), QStringLiteral("2468"));

    // None of the PINs used here may reach the log, though the failure itself must be logged.
    for (const char *secret : {"2468", "1357", "9999"})
        EXPECT_FALSE(log.all().contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(log.all().contains(QStringLiteral("Parental PIN unavailable")));
}

TEST_F(ParentalControlsTest, RequestPinWithoutADialog)
{
    // The asking screen is a shown 1280x720 widget. findChild on it detects whether a
    // PinEntryDialog was parented to it.
    QWidget screen;
    screen.resize(1280, 720);
    screen.show();

    // Protection off, with or without a PIN.
    EXPECT_FALSE(vktest::await(ParentalPinRequest::requestPin(&screen)));
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    EXPECT_FALSE(vktest::await(ParentalPinRequest::requestPin(&screen)));
    // A saved PIN alone does not engage the lock while protection is off.
    EXPECT_FALSE(AppParentalControls::lockInForce());

    // Protection on and no PIN: adult categories stay closed.
    vktest::await(SecureStore::remove(AppParentalControls::pinKey));
    vktest::await(AppParentalControls::setPinProtection(true));
    EXPECT_FALSE(vktest::await(ParentalPinRequest::requestPin(&screen)));
    EXPECT_EQ(screen.findChild<PinEntryDialog *>(), nullptr);

    // The asking screen went away before the stores answered.
    vktest::await(AppParentalControls::savePin(QStringLiteral("2580")));
    // The request is started for a child widget that is deleted before the result is awaited. It
    // must resolve to false, and no dialog may appear on the parent.
    auto *gone = new QWidget(&screen);
    auto request = ParentalPinRequest::requestPin(gone);
    delete gone;
    EXPECT_FALSE(vktest::await(std::move(request)));
    EXPECT_EQ(screen.findChild<PinEntryDialog *>(), nullptr);
}
