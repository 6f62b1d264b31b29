/*
 * Runs one start for each kind of damage at the settings store's default path: random bytes, a
 * real store cut short, and a folder where the file should be. Each case's make function builds
 * the damage and returns the bytes that must later be found set aside. The test then starts the
 * home, checks the reset message, checks that the new store accepts writes, that exactly one
 * damaged copy was kept with those bytes, and that the keyring record is untouched. A second start
 * must show nothing and set nothing more aside.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "screens/home/home_screen.h"
#include "services/saved_service_lookup.h"
#include "store_start_fixture.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

const QString kResetMessage = QStringLiteral("Saved settings could not be read and were reset; the old file was kept.");

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opened and every byte was written; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a damaged store leaves at the default place; `kept` is what must
// be found aside afterwards (the file's bytes, or a folder's one file).
struct Damage {
    const char *name;
    std::function<QByteArray(const QString &path)> make;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Damage &damage, std::ostream *out)
{
    *out << damage.name;
}

class DamagedStoreStartTest : public vktest::StoreStartFixture<::testing::TestWithParam<Damage>> {
protected:
    void SetUp() override
    {
        StoreStartFixture::SetUp();
        path = KeyValueStore::defaultPath();
        clearStoreFiles(path);
    }
    void TearDown() override
    {
        StoreStartFixture::TearDown();
        clearStoreFiles(path);
    }

    // Matches the store's own file name plus .damaged- and any suffix, and lists files and folders
    // alike, so a folder set aside is found too.
    QStringList keptAside() const
    {
        const QFileInfo info(path);
        return info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")},
                                    QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QString path;
};

TEST_P(DamagedStoreStartTest, TheHomeSaysOnceThatSettingsWereResetAndKeepsTheOldFile)
{
    const Damage &damage = GetParam();
    // A service record in the keyring: a reset of the settings leaves it be.
    const QString recordKey = SavedServiceLookup::recordKey(QStringLiteral("svcKept"));
    const QString record = QStringLiteral(R"({"name":"Casa","type":"m3u","url":"http://media.example/list.m3u"})");
    vktest::await(SecureStore::write(recordKey, record));

    // Runs before start() so that the first open meets the damage.
    const QByteArray kept = damage.make(path);

    HomeScreen *home = start();
    ASSERT_TRUE(home);
    // The exact reset text is expected on the first start.
    EXPECT_EQ(home->message()->text(), kResetMessage);

    // The fresh store works.
    KeyValueStore::instance().setString(QStringLiteral("probe"), QStringLiteral("written"));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("probe")), QStringLiteral("written"));

    // The file, with the log and index SQLite made while looking at it.
    const QStringList aside = keptAside();
    // Only names ending in Z count as the kept store; the other entries set aside are side files,
    // so exactly one such name must exist.
    const QStringList mains = aside.filter(QRegularExpression(QStringLiteral("Z$")));
    ASSERT_EQ(mains.size(), 1) << aside.join(u' ').toStdString();
    const QString keptPath = QFileInfo(path).dir().filePath(mains.front());
    // In the folder case the kept entry is itself a folder, and its one file must still hold the
    // bytes written into it.
    if (QFileInfo(keptPath).isDir())
        EXPECT_EQ(readAll(keptPath + QStringLiteral("/inside")), kept);
    else
        EXPECT_EQ(readAll(keptPath), kept) << "kept byte for byte";
    // Resetting the settings must leave the keyring record exactly as it was written.
    EXPECT_EQ(vktest::await(SecureStore::read(recordKey)), std::optional<QString>(record));

    // The next start: a good store, nothing to tell, the setting still there.
    home = start();
    ASSERT_TRUE(home);
    // A healthy start shows no message.
    EXPECT_FALSE(home->message()->visible()) << home->message()->text().toStdString();
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("probe")), QStringLiteral("written"));
    // The same names as after the first start: a good store is not set aside again.
    EXPECT_EQ(keptAside(), aside);

    vktest::await(SecureStore::remove(recordKey));
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed makes every run write the same 12000 bytes.
    QRandomGenerator generator(2041);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedStoreStartTest,
                         ::testing::Values(Damage{"RandomBytes",
                                                  [](const QString &path) {
                                                      const QByteArray bytes = randomBytes(12000);
                                                      EXPECT_TRUE(writeFile(path, bytes));
                                                      return bytes;
                                                  }},
                                           Damage{"Truncated",
                                                  [](const QString &path) {
                                                      {
                                                          // The store lives in its own scope, so it is closed
                                                          // before the file is cut.
                                                          KeyValueStore store(path);
                                                          store.setString(QStringLiteral("active_playlist_id"),
                                                                          QStringLiteral("svcKept"));
                                                          // 200 values of 120 characters make the file far
                                                          // larger than 6000 bytes, so the cut lands inside
                                                          // the data.
                                                          for (int i = 0; i < 200; ++i)
                                                              store.setString(QStringLiteral("history_%1").arg(i),
                                                                              QString(120, u'h'));
                                                      }
                                                      QFile file(path);
                                                      EXPECT_TRUE(file.resize(6000));
                                                      file.close();
                                                      // The cut file is read back rather than rebuilt, so
                                                      // the comparison uses exactly what was left on disk.
                                                      return readAll(path);
                                                  }},
                                           Damage{"AFolderInItsPlace",
                                                  [](const QString &path) {
                                                      // A folder at the store's own path leaves no file
                                                      // there for the store to open.
                                                      EXPECT_TRUE(QDir().mkpath(path));
                                                      const QByteArray inside("left inside");
                                                      EXPECT_TRUE(writeFile(path + QStringLiteral("/inside"), inside));
                                                      return inside;
                                                  }}),
                         [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

} // namespace
