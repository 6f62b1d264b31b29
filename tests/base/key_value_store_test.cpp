/*
 * Tests KeyValueStore on real files under the test profile. Typed values survive reopening, and
 * reading one as another type throws FormatError. The file is owner-only, a write that returned
 * survives _exit, and read-only mode refuses writes. The tests then feed the store damaged files.
 * A plain open must throw a damage StorageError without leaking a descriptor or changing the file.
 * The process-wide instance instead moves the damaged file and its logs aside once and starts
 * fresh. A store that fails to open for another reason is tried once, and its error is replayed.
 */
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace vk;

namespace {
// Removes the database with its -wal and -shm companions so each test starts with no leftover file
// or log.
QString freshPath(const char *name)
{
    const QString path = vktest::TestProfile::root() + QStringLiteral("/") + QLatin1String(name);
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return path;
}
} // namespace

TEST(KeyValueStore, ValuesKeepTheirTypeAcrossReopen)
{
    const QString path = freshPath("kv-types.sqlite");
    {
        KeyValueStore store(path);
        store.setString("s", QStringLiteral("héllo ✓"));
        store.setString("empty", QString());
        store.setBool("b", false);
        store.setInt("i", -9007199254740993LL);
        store.setStringList("one", {QStringLiteral("only")});
        store.setStringList("none", {});
    }
    KeyValueStore store(path);
    EXPECT_EQ(store.getString("s"), QStringLiteral("héllo ✓"));
    // getString returns an empty QString for a stored empty value and std::nullopt only for a
    // missing key.
    EXPECT_EQ(store.getString("empty"), QString());
    EXPECT_EQ(store.getBool("b"), false);
    EXPECT_EQ(store.getInt("i"), -9007199254740993LL);
    EXPECT_EQ(store.getStringList("one"), QStringList{QStringLiteral("only")});
    EXPECT_EQ(store.getStringList("none"), QStringList{});
    EXPECT_EQ(store.getString("absent"), std::nullopt);

    // Another type is a failure the caller can fall back from, not a silent conversion.
    EXPECT_THROW(store.getString("b"), FormatError);
    EXPECT_THROW(store.getBool("s"), FormatError);
    EXPECT_THROW(store.getStringList("s"), FormatError);
    EXPECT_EQ(store.typeOf("one"), KeyValueStore::Type::StringList);

    store.remove("s");
    EXPECT_FALSE(store.contains("s"));
    store.clear();
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST(KeyValueStore, FileIsOwnerOnly)
{
    const QString path = freshPath("kv-perm.sqlite");
    KeyValueStore store(path);
    store.setString("k", "v");
    // Masks the group and other bits; the test passes only if none of them is set.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(KeyValueStore, WriteThatReturnedSurvivesAnAbruptExit)
{
    const QString path = freshPath("kv-crash.sqlite");
    // The child writes and then leaves through _exit, so only what setString committed before
    // returning can reach the file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KeyValueStore store(path);
        store.setString("last_words", "kept");
        _exit(0); // no destructors, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    KeyValueStore store(path);
    EXPECT_EQ(store.getString("last_words"), QStringLiteral("kept"));
}

TEST(KeyValueStore, FailedWriteRaisesAndChangesNothing)
{
    const QString path = freshPath("kv-ro.sqlite");
    {
        KeyValueStore store(path);
        store.setString("k", "before");
    }
    // Writes through the ReadOnly store throw, and the value read afterwards shows that neither
    // throwing call changed it.
    KeyValueStore readOnly(path, KeyValueStore::Mode::ReadOnly);
    EXPECT_THROW(readOnly.setString("k", "after"), StorageError);
    EXPECT_THROW(readOnly.remove("k"), StorageError);
    EXPECT_EQ(readOnly.getString("k"), QStringLiteral("before"));
}

TEST(KeyValueStore, ProcessWideInstanceReopens)
{
    const QString path = freshPath("kv-instance.sqlite");
    KeyValueStore::reopen(path);
    KeyValueStore::instance().setInt("n", 7);
    KeyValueStore::reopen(path);
    EXPECT_EQ(KeyValueStore::instance().getInt("n"), 7);
    EXPECT_EQ(KeyValueStore::instance().path(), path);
}

namespace {
// The process's open descriptors, each as the file it names.
QStringList openDescriptors()
{
    QStringList out;
    // Each entry under /proc/self/fd is a symlink to the file that descriptor holds. Comparing the
    // lists shows whether an open leaked one.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        out.append(QFileInfo(fds.filePath(fd)).symLinkTarget());
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The damaged stores met in the field: bytes that are no database, a real
// store cut short, and a folder where the file should be.
struct Damage {
    const char *name;
    std::function<void(const QString &path)> make;
};
const std::vector<Damage> &damages()
{
    static const std::vector<Damage> list = {
        {"random bytes",
         [](const QString &path) {
             QByteArray bytes(8192, '\0');
             // A fixed seed makes the same bytes on every run.
             QRandomGenerator generator(41);
             for (char &c : bytes)
                 c = char(generator.bounded(256));
             writeFile(path, bytes);
         }},
        {"truncated",
         [](const QString &path) {
             {
                 KeyValueStore store(path);
                 for (int i = 0; i < 200; ++i)
                     store.setString(QStringLiteral("key_%1").arg(i), QString(100, QChar(u'a' + i % 26)));
             }
             // These checks make sure the 200 values went past 6000 bytes and are no longer held
             // in a -wal, so cutting the main file really loses data.
             ASSERT_GT(QFileInfo(path).size(), 6000);
             ASSERT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
             QFile file(path);
             ASSERT_TRUE(file.resize(6000));
         }},
        {"a folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside"))); }},
        // Found by the fuzzer: a good header over a schema that cannot be read.
        {"an unreadable schema",
         [](const QString &path) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(VK_FIXTURES_DIR "/store/unreadable_schema.sqlite"), path));
             // QFile::copy keeps the source file's permissions, so owner read and write are set to
             // make the file one the store could write.
             QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
         }},
        // Found by the fuzzer: a header whose write version no SQLite knows,
        // so a file we may write reads as read-only.
        {"a header that reads as read-only",
         [](const QString &path) {
             ASSERT_TRUE(QFile::copy(QStringLiteral(VK_FIXTURES_DIR "/store/readonly_header.sqlite"), path));
             QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
         }},
    };
    return list;
}

void removeStore(const QString &path)
{
    // Clears a folder left by the "a folder" damage as well as a file store, then any set-aside
    // copies named path.damaged-*.
    QDir(path).removeRecursively();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    const QFileInfo info(path);
    for (const QString &name :
         info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::AllEntries | QDir::Hidden)) {
        QDir(info.dir().filePath(name)).removeRecursively();
        // Each set-aside entry is removed both as a folder and as a file, since it may be either.
        QFile::remove(info.dir().filePath(name));
    }
}
} // namespace

TEST(KeyValueStore, ADamagedFileFailsItsOpenLeavingNoHandleAndNoChange)
{
    for (const Damage &damage : damages()) {
        SCOPED_TRACE(damage.name);
        const QString path = vktest::TestProfile::root() + QStringLiteral("/kv-damaged.sqlite");
        removeStore(path);
        damage.make(path);
        const QByteArray before = readAll(path);
        const QStringList descriptors = openDescriptors();
        // A hundred failed opens must not pile up descriptors; any leak would show in the
        // comparison after the loop.
        for (int i = 0; i < 100; ++i) {
            try {
                KeyValueStore store(path);
                ADD_FAILURE() << "a damaged store opened";
                break;
            } catch (const StorageError &error) {
                // ASSERT ends the test at the first error not classed as damage, and no message
                // may contain the path.
                ASSERT_TRUE(KeyValueStore::isDamage(error)) << error.code().toStdString();
                EXPECT_FALSE(error.message().contains(path));
            }
        }
        EXPECT_EQ(openDescriptors(), descriptors);
        // Checks by name as well, so a changed descriptor cannot hide behind a count that matches.
        EXPECT_FALSE(openDescriptors().join(u'\n').contains(QStringLiteral("kv-damaged")));
        EXPECT_EQ(readAll(path), before) << "a failed open wrote into the damaged file";
        removeStore(path);
    }
}

TEST(KeyValueStore, TheProcessWideStoreSetsADamagedFileAsideOnceAndStartsFresh)
{
    const QString path = vktest::TestProfile::root() + QStringLiteral("/kv-start.sqlite");
    removeStore(path);
    // Uses the random-bytes damage, the first in the list.
    damages().front().make(path);
    const QByteArray damaged = readAll(path);
    // A log beside it goes with it: left, it would be read into the fresh store.
    writeFile(path + QStringLiteral("-wal"), QByteArray("not a log"));

    KeyValueStore::resetInstance(path);
    // Unlike a plain open, the process-wide instance moves the damaged file aside and creates a
    // new store at the same path.
    KeyValueStore::instance().setString("after", "fresh");
    EXPECT_EQ(KeyValueStore::instance().getString("after"), QStringLiteral("fresh"));
    // takeDamageNotice returns true once and then clears, so the notice is shown a single time.
    EXPECT_TRUE(KeyValueStore::takeDamageNotice());
    EXPECT_FALSE(KeyValueStore::takeDamageNotice()) << "told once";

    // The file with its log (and the index SQLite made while looking), beside it.
    const QFileInfo info(path);
    const QStringList aside = info.dir().entryList({QStringLiteral("kv-start.sqlite.damaged-*")}, QDir::Files);
    // Only the main set-aside file's name ends in Z; its -wal and -shm copies end in those
    // suffixes instead.
    QStringList mains = aside.filter(QRegularExpression(QStringLiteral("Z$")));
    ASSERT_EQ(mains.size(), 1) << aside.join(u' ').toStdString();
    const QString kept = info.dir().filePath(mains.front());
    EXPECT_EQ(readAll(kept), damaged);
    EXPECT_EQ(readAll(kept + QStringLiteral("-wal")), QByteArray("not a log"));
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    for (const QString &name : aside) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name == mains.front() || name == mains.front() + QStringLiteral("-wal") ||
                    name == mains.front() + QStringLiteral("-shm"));
        // Set-aside files keep only owner read and write, whatever mode they had.
        EXPECT_EQ(QFile::permissions(info.dir().filePath(name)) & modeBits,
                  QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    // The next start finds a good store: nothing to tell, nothing moved.
    KeyValueStore::resetInstance(path);
    EXPECT_EQ(KeyValueStore::instance().getString("after"), QStringLiteral("fresh"));
    EXPECT_FALSE(KeyValueStore::takeDamageNotice());
    // The list is unchanged, so a healthy file is never moved a second time.
    EXPECT_EQ(info.dir().entryList({QStringLiteral("kv-start.sqlite.damaged-*")}, QDir::Files), aside);

    KeyValueStore::resetInstance();
    removeStore(path);
}

TEST(KeyValueStore, AStoreThatCannotOpenIsTriedOnceAndItsFailureKept)
{
    // Under a plain file no folder can be made: a failure, but no damage.
    const QString blocker = vktest::TestProfile::root() + QStringLiteral("/kv-blocker");
    QDir(blocker).removeRecursively();
    // A plain file named kv-blocker makes the store's folder impossible to create.
    writeFile(blocker, "a file");
    const QString path = blocker + QStringLiteral("/preferences.sqlite");
    KeyValueStore::resetInstance(path);
    // Holds the first failure's message for comparison with later ones.
    QString first;
    try {
        KeyValueStore::instance();
        ADD_FAILURE() << "opened under a file";
    } catch (const StorageError &error) {
        EXPECT_FALSE(KeyValueStore::isDamage(error));
        first = error.message();
    }
    // Were it tried again, it would open now.
    QFile::remove(blocker);
    ASSERT_TRUE(QDir().mkpath(blocker));
    const QStringList descriptors = openDescriptors();
    // The path could open now, yet instance() keeps throwing the same message: the first failure
    // is kept rather than retried.
    for (int i = 0; i < 100; ++i) {
        try {
            KeyValueStore::instance();
            ADD_FAILURE() << "opened on a later use";
            break;
        } catch (const StorageError &error) {
            EXPECT_EQ(error.message(), first);
        }
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    // No database file exists, so none of the later calls reached the disk.
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing was created after the first attempt";
    EXPECT_FALSE(KeyValueStore::takeDamageNotice());

    KeyValueStore::resetInstance();
    QDir(blocker).removeRecursively();
}
