/*
 * Starts the real app through the store fixture on a settings file it cannot write, and checks the
 * transient message the window shows. SetUp gives each test its own profile directory. Each test
 * prepares the SQLite file with the sqlite3 C API before calling start, then waits on the root's
 * message. One case plants a foreign table and checks that the file's bytes are unchanged and that
 * nothing was moved aside. The other holds a write lock from a second connection and expects the
 * message in the language the file stores.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_language.h"
#include "screens/home/home_screen.h"
#include "store_start_fixture.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vk;
using namespace std::chrono_literals;

// A settings file the app cannot write, met at a real start: the real root,
// gate and home on the real store. The window says so once, in the language
// the file still holds, and again at each change that cannot be kept.

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UnwritableStoreStartTest : public vktest::StoreStartFixture<> {
protected:
    void SetUp() override
    {
        StoreStartFixture::SetUp();
        dir = vktest::TestProfile::root() + QStringLiteral("/unwritable-start");
        // Removing the directory first drops anything an earlier run left, so the store meets only
        // what the test writes.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/preferences.sqlite");
    }
    void TearDown() override
    {
        // The fixture's teardown resets the store before the directory is removed. The language
        // goes back to its default because a start on the French file leaves French chosen.
        StoreStartFixture::TearDown();
        AppLanguage::useDefault();
        QDir(dir).removeRecursively();
    }

    QString dir;
    QString path;
};

} // namespace

TEST_F(UnwritableStoreStartTest, ATableOfAnotherProgramIsToldAtStartAndAtEachChangeAndLeftAsItWas)
{
    {
        // A table named kv with one row, made outside the store; the app must take it as another
        // program's file and leave it as it is.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE kv (k TEXT, v TEXT); INSERT INTO kv VALUES ('theirs', 'kept');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The bytes before the start, compared at the end to show the app wrote nothing.
    const QByteArray before = readAll(path);
    ASSERT_TRUE(start(path));
    const QString told =
        QStringLiteral("Settings cannot be saved: the settings file was made by another program or version.");
    EXPECT_TRUE(vktest::waitUntil([&] { return root->message()->text() == told; }))
        << root->message()->text().toStdString();

    // The app goes on: a change shows at once, and says it was not kept.
    root->message()->hide();
    // The message was hidden just before, so seeing it again shows that this unsaved change, and
    // not the start, brought it back.
    EXPECT_THROW(vktest::await(AppClock::choose(AppClockFormat::twelveHour)), StorageError);
    EXPECT_TRUE(vktest::waitUntil([&] { return root->message()->visible() && root->message()->text() == told; }));

    // The root and then the store are released so that no handle on the file stays open before its
    // bytes are read.
    root.reset();
    KeyValueStore::resetInstance();
    EXPECT_EQ(readAll(path), before);
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.damaged-*")}).isEmpty()) << "nothing moved aside";
}

TEST_F(UnwritableStoreStartTest, AFileAnotherProgramHoldsIsToldInTheStoredLanguage)
{
    {
        // A store written and closed in its own scope leaves a valid file that holds the language
        // name.
        KeyValueStore store(path);
        store.setString(QStringLiteral("app_language"), QStringLiteral("Français"));
    }
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's reserved lock and keeps it, so other connections can still
    // read but cannot write until this one closes.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(start(path));
    // The French text shows the stored language was read while writes were blocked; the wait here
    // is longer than the default one.
    EXPECT_TRUE(vktest::waitUntil(
        [&] {
            return root->message()->text() ==
                   QStringLiteral("Impossible d'enregistrer les réglages : un autre programme utilise le fichier des "
                                  "réglages.");
        },
        20s))
        << root->message()->text().toStdString();
    // Closed only after the checks, so the app meets the lock for its whole start.
    sqlite3_close(other);
}
