/*
 * Makes a real KeyValueStore file unusable by outside means: another SQLite connection holding a
 * lock, a kv table made elsewhere, or a read-only or full tmpfs. It then checks how the
 * process-wide store reacts. Each Fault's make prepares the file and may park an object in held to
 * keep the fault alive, and ProblemLog gathers what the write-failure listener reports. The store
 * must report the fault once at open and once per failed write, and throw StorageError on each
 * write. It must leave the file byte for byte as it was, with nothing set aside as damaged.
 */
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace vk;
using Problem = KeyValueStore::WriteProblem;

// A settings file that cannot be written: the real store on real files, the
// fault made the way a machine makes it (another connection's lock, a
// read-only or full file system, a table of another program).

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool mountTool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
}

// A small file system of the test's own: root may mount one here (the test
// session runs as root); elsewhere the cases that need one are skipped.
class SmallDisk {
public:
    explicit SmallDisk(const QString &dir) : m_dir(dir)
    {
        QDir().mkpath(dir);
        // Mounting needs root. For anyone else m_mounted stays false, and the cases needing this
        // disk are skipped. The 1 MB size keeps filling it quick.
        m_mounted = ::geteuid() == 0 && mountTool({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                   QStringLiteral("size=1m,mode=0700"), QStringLiteral("tmpfs"), dir});
    }
    ~SmallDisk()
    {
        // Only a disk this object mounted is unmounted; the folder is removed either way.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir});
        QDir(m_dir).removeRecursively();
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() const { return mountTool({QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir}); }
    // Takes every free byte but a few.
    bool fill() const
    {
        QFile filler(m_dir + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        // Writes 4 KB blocks until a write comes up short or a flush fails. Reaching that full
        // state is the goal, so it returns true.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }

private:
    QString m_dir;
    bool m_mounted = false;
};

// Another program's connection to the same file.
struct OtherConnection {
    sqlite3 *db = nullptr;
    explicit OtherConnection(const QString &path, const char *sql)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    ~OtherConnection() { sqlite3_close(db); }
};

void makeStore(const QString &path)
{
    KeyValueStore store(path);
    store.setString(QStringLiteral("interface_language"), QStringLiteral("es"));
}

void execOn(const QString &path, const char *sql)
{
    // A temporary: the connection runs sql and closes at the end of this statement, so no lock
    // outlives it.
    OtherConnection(path, sql);
}

struct Fault {
    const char *name;
    bool needsSmallDisk;
    // Prepares the file at `path`; anything it must keep alive goes into `held`.
    std::function<bool(const QString &path, const SmallDisk &disk, std::shared_ptr<void> &held)> make;
    Problem expected;
    // The stored language is still read while the fault lasts.
    bool readable;
};

class ProblemLog {
public:
    ProblemLog()
    {
        // The listener is set on the class, not on one store. The destructor sets it to nullptr so
        // it never calls into a destroyed log.
        KeyValueStore::setWriteFailureListener([this](Problem problem) {
            std::lock_guard lock(m_mutex);
            m_problems.push_back(problem);
        });
    }
    ~ProblemLog() { KeyValueStore::setWriteFailureListener(nullptr); }
    std::vector<Problem> take()
    {
        std::lock_guard lock(m_mutex);
        // Returns the reports since the last take and empties the log.
        return std::exchange(m_problems, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Problem> m_problems;
};

} // namespace

TEST(KeyValueStoreFaults, AStoreThatCannotBeWrittenIsToldAtStartAndAtEachWriteAndKeptAsItWas)
{
    const Fault faults[] = {
        {"write lock held by another program", false,
         [](const QString &path, const SmallDisk &, std::shared_ptr<void> &held) {
             makeStore(path);
             // BEGIN IMMEDIATE takes the write lock but still lets readers in, so the stored
             // language stays readable.
             held = std::make_shared<OtherConnection>(path, "BEGIN IMMEDIATE");
             return true;
         },
         Problem::InUse, true},
        {"exclusive lock held by another program", false,
         [](const QString &path, const SmallDisk &, std::shared_ptr<void> &held) {
             makeStore(path);
             // Exclusive locking mode plus a read keeps the lock after the SELECT and shuts out
             // readers too, which is why this case is not readable.
             held = std::make_shared<OtherConnection>(
                 path, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM kv;");
             return true;
         },
         Problem::InUse, false},
        {"a kv table of another shape", false,
         [](const QString &path, const SmallDisk &, std::shared_ptr<void> &) {
             // The kv table is made by the other connection before the store touches the file. The
             // store must report OtherShape and leave that table's row as it was.
             execOn(path, "CREATE TABLE kv (k TEXT, v TEXT); INSERT INTO kv VALUES ('theirs', 'kept');");
             return true;
         },
         Problem::OtherShape, false},
        {"a read-only file system", true,
         [](const QString &path, const SmallDisk &disk, std::shared_ptr<void> &) {
             makeStore(path);
             return disk.makeReadOnly();
         },
         Problem::ReadOnly, true},
        {"a full disk", true,
         [](const QString &path, const SmallDisk &disk, std::shared_ptr<void> &) {
             makeStore(path);
             return disk.fill();
         },
         Problem::DiskFull, true},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        SmallDisk disk(vktest::TestProfile::root() + QStringLiteral("/kv-faults"));
        if (fault.needsSmallDisk && !disk.mounted()) {
            // Without a file system of our own neither fault can be made.
            std::printf("skipped (no tmpfs can be mounted): %s\n", fault.name);
            continue;
        }
        const QString path = vktest::TestProfile::root() + QStringLiteral("/kv-faults/preferences.sqlite");
        std::shared_ptr<void> held;
        ASSERT_TRUE(fault.make(path, disk, held));
        // The snapshot is taken after the fault is made, so the later comparison covers only what
        // the store itself did.
        const QByteArray before = readAll(path);

        ProblemLog log;
        // resetInstance(path) points the process-wide store at the file. It opens on the first
        // instance() call, which is where the open-time problem is reported.
        KeyValueStore::resetInstance(path);
        std::optional<QString> language;
        bool opened = true;
        try {
            language = KeyValueStore::instance().getString(QStringLiteral("interface_language"));
        } catch (const StorageError &) {
            opened = false;
        }
        // Told once, at the open.
        EXPECT_EQ(log.take(), std::vector<Problem>{fault.expected});
        EXPECT_FALSE(KeyValueStore::takeDamageNotice()) << "no damage: nothing is moved aside";
        if (fault.readable)
            EXPECT_EQ(language, QStringLiteral("es"));
        else
            EXPECT_FALSE(language);

        // Every write that fails says so, each once; none pretends.
        if (opened) {
            for (int i = 0; i < 2; ++i) {
                EXPECT_THROW(KeyValueStore::instance().setString(QStringLiteral("clock_format"), QStringLiteral("h24")),
                             StorageError);
                EXPECT_EQ(log.take(), std::vector<Problem>{fault.expected}) << "write " << i;
            }
        }

        // The store is released before the lock holder, and then the file is compared. No
        // *.damaged-* copy may appear, since none of these faults counts as damage.
        KeyValueStore::resetInstance();
        held.reset();
        EXPECT_EQ(readAll(path), before) << "the file is as it was";
        EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    }
    KeyValueStore::resetInstance();
}

// Once the other program lets go, the same start's store writes again.
TEST(KeyValueStoreFaults, AStoreAnotherProgramHeldWritesOnceItLetsGo)
{
    const QString dir = vktest::TestProfile::root() + QStringLiteral("/kv-let-go");
    QDir(dir).removeRecursively();
    const QString path = dir + QStringLiteral("/preferences.sqlite");
    makeStore(path);
    ProblemLog log;
    {
        const OtherConnection other(path, "BEGIN IMMEDIATE");
        // The store starts while the other connection holds its write lock, so InUse is reported
        // at open.
        KeyValueStore::resetInstance(path);
        KeyValueStore::instance();
        EXPECT_EQ(log.take(), std::vector<Problem>{Problem::InUse});
    }
    // After the other connection closes, the same instance, never reset, writes and reads back
    // without reporting anything.
    KeyValueStore::instance().setString(QStringLiteral("clock_format"), QStringLiteral("h24"));
    EXPECT_EQ(KeyValueStore::instance().getString(QStringLiteral("clock_format")), QStringLiteral("h24"));
    EXPECT_TRUE(log.take().empty());
    KeyValueStore::resetInstance();
    QDir(dir).removeRecursively();
}
