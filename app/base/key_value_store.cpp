#include "base/key_value_store.h"

#include "base/app_paths.h"
#include "base/errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <unistd.h>

namespace vk {

namespace {
// The process-wide store, or the failure of its one open attempt.
struct Slot {
    std::unique_ptr<KeyValueStore> store;
    std::optional<StorageError> failure;
    QString path; // empty: the default file
};
Slot &slot()
{
    static Slot s;
    return s;
}
std::mutex &slotMutex()
{
    static std::mutex m;
    return m;
}
std::atomic<bool> g_damageNotice{false};
std::atomic<int> g_startProblem{0};
std::mutex &listenerMutex()
{
    static std::mutex m;
    return m;
}
KeyValueStore::WriteFailureListener &listener()
{
    static KeyValueStore::WriteFailureListener l;
    return l;
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

const QString kDamagedCode = QStringLiteral("SQLITE_CORRUPT");
const QString kNotADatabaseCode = QStringLiteral("SQLITE_NOTADB");
const QString kNotAFileCode = QStringLiteral("NOT_A_FILE");
const QString kOtherShapeCode = QStringLiteral("OTHER_SHAPE");

QString codeName(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
        return kDamagedCode;
    case SQLITE_NOTADB:
        return kNotADatabaseCode;
    default:
        return QStringLiteral("SQLITE_%1").arg(rc);
    }
}

// Failures of the machine rather than of the file: a locked, unreachable,
// full or read-only store is no damaged one.
bool fromTheSystem(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_AUTH:
        return true;
    default:
        return false;
    }
}

StorageError storeError(sqlite3 *db, const QString &what, int rc)
{
    // The library's own text may name the file: details only, never shown.
    return StorageError(QStringLiteral("The preference store could not %1.").arg(what), codeName(rc),
                        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString());
}

// The first open of the process-wide store, replacing a damaged file. A
// store that cannot be written (but is no damaged one) is opened for
// reading when it can be, so what the user saved still shows; the file is
// left exactly as it is.
// A disk with less room than a few commits take is told at start.
constexpr qint64 kLeastRoom = 256 * 1024;

bool diskNearlyFull(const QString &path)
{
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    return disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < kLeastRoom;
}

// What stands in the way of a write: a full disk shows as a failure to
// write or to make the log as often as SQLite's own "full".
KeyValueStore::WriteProblem problemAt(const QString &path, const StorageError &error)
{
    const KeyValueStore::WriteProblem problem = KeyValueStore::writeProblemOf(error);
    if (problem != KeyValueStore::WriteProblem::InUse && problem != KeyValueStore::WriteProblem::OtherShape &&
        diskNearlyFull(path))
        return KeyValueStore::WriteProblem::DiskFull;
    return problem;
}

std::unique_ptr<KeyValueStore> openAtStart(const QString &path)
{
    try {
        auto store = std::make_unique<KeyValueStore>(path);
        if (store->openProblem() != KeyValueStore::WriteProblem::None)
            g_startProblem = int(store->openProblem());
        else if (diskNearlyFull(path))
            g_startProblem = int(KeyValueStore::WriteProblem::DiskFull);
        return store;
    } catch (const StorageError &error) {
        if (!KeyValueStore::isDamage(error)) {
            const KeyValueStore::WriteProblem problem = problemAt(path, error);
            g_startProblem = int(problem);
            if (!QFileInfo(path).isFile())
                throw;
            // A file another program holds is read only through its locks
            // (and cannot be read at all under an exclusive one); a file on
            // a full or read-only disk, whose log is not left over, as it
            // lies.
            const QFileInfo log(path + QStringLiteral("-wal"));
            const bool asItLies = problem != KeyValueStore::WriteProblem::InUse && (!log.exists() || log.size() == 0);
            auto reader = std::make_unique<KeyValueStore>(path, asItLies ? KeyValueStore::Mode::ReadOnlyMedia
                                                                         : KeyValueStore::Mode::ReadOnly);
            reader->markUnwritable(error, problem);
            return reader;
        }
    }
    KeyValueStore::setAside(path);
    auto store = std::make_unique<KeyValueStore>(path);
    g_damageNotice = true;
    return store;
}
} // namespace

void KeyValueStore::Closer::operator()(sqlite3 *db) const noexcept
{
    sqlite3_close(db);
}

KeyValueStore::KeyValueStore(const QString &path, Mode mode) : m_path(path)
{
    // A folder (or anything else) in the file's place is no store; left to
    // SQLite, the permission fix below would change the folder's mode.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        throw StorageError(QStringLiteral("The preference store could not be opened."), kNotAFileCode);
    int flags = SQLITE_OPEN_FULLMUTEX;
    QByteArray name = path.toUtf8();
    if (mode == Mode::ReadOnlyMedia) {
        // Read as it lies: no lock, no shared-memory file, no log (which a
        // full or read-only disk would not let SQLite make).
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
    } else if (mode == Mode::ReadOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        paths::ensurePrivateDir(QFileInfo(path).absolutePath());
        // SQLite gives its journal files the database file's permissions.
        // Others lose their access; a file the owner made read-only stays so.
        if (QFileInfo::exists(path))
            QFile::setPermissions(path, QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner));
        else
            paths::ensurePrivateFile(path);
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    // Even a failed open gives a handle to close.
    m_db.reset(db);
    if (rc != SQLITE_OK)
        throw storeError(db, QStringLiteral("be opened"), rc);
    sqlite3_busy_timeout(db, 5000);
    if (mode != Mode::ReadWrite)
        checkIntegrity();
    if (mode == Mode::ReadWrite) {
        // Until the file has passed its checks nothing may be written into
        // it, not even the checkpoint a close makes: a damaged file is kept
        // as it was found. The table is made (or found) before the switch
        // to the log, which rewrites the file's header.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        checkIntegrity();
        // A file we may write that still reads as read-only says so in its
        // own header (a format version from no SQLite we know): damage.
        if (sqlite3_db_readonly(db, "main") == 1 && ::access(QFile::encodeName(path).constData(), W_OK) == 0)
            throw storeError(db, QStringLiteral("be prepared"), SQLITE_CORRUPT);
        if (const int created = sqlite3_exec(
                db, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value BLOB)",
                nullptr, nullptr, nullptr);
            created != SQLITE_OK) {
            // Another thing named kv: a file that is no store of ours.
            throw storeError(db, QStringLiteral("be prepared"), fromTheSystem(created) ? created : SQLITE_CORRUPT);
        }
        // A kv table of another shape (another program's, or a later
        // version's) is read as it is and never written over.
        if (!hasOurShape())
            throw StorageError(QStringLiteral("The preference store could not be prepared."), kOtherShapeCode);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        exec("PRAGMA journal_mode=WAL");
        // FULL: a commit is on disk before the write returns.
        exec("PRAGMA synchronous=FULL");
        // Deleted values (addresses with passwords in them) are overwritten,
        // not left in free pages.
        exec("PRAGMA secure_delete=ON");
        // Whether a write could start now, without writing anything: another
        // program holding the file shows here, not at the user's first save.
        const int probe = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (probe == SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        else
            m_openProblem = writeProblemOf(storeError(db, QStringLiteral("be written"), probe));
    }
}

KeyValueStore::~KeyValueStore() = default;

void KeyValueStore::checkIntegrity() const
{
    Statement st;
    int rc = sqlite3_prepare_v2(m_db.get(), "PRAGMA quick_check(1)", -1, &st.stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_ROW) {
        // A schema that cannot be read, or no answer at all, is damage too.
        throw storeError(m_db.get(), QStringLiteral("be read"), fromTheSystem(rc) ? rc : SQLITE_CORRUPT);
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.stmt, 0));
    if (!text || qstrcmp(text, "ok") != 0)
        throw storeError(m_db.get(), QStringLiteral("be read"), SQLITE_CORRUPT);
}

QString KeyValueStore::defaultPath()
{
    return paths::appDataDir() + QStringLiteral("/preferences.sqlite");
}

KeyValueStore &KeyValueStore::instance()
{
    std::lock_guard lock(slotMutex());
    Slot &s = slot();
    if (s.store)
        return *s.store;
    if (s.failure)
        throw *s.failure;
    const auto tellStartProblem = [] {
        const auto problem = KeyValueStore::WriteProblem(g_startProblem.load());
        if (problem == KeyValueStore::WriteProblem::None)
            return;
        std::lock_guard lock(listenerMutex());
        if (listener()) {
            // Told here; nobody needs to take it any more.
            g_startProblem = 0;
            listener()(problem);
        }
    };
    try {
        s.store = openAtStart(s.path.isEmpty() ? defaultPath() : s.path);
    } catch (const StorageError &error) {
        s.failure = error;
        tellStartProblem();
        throw;
    }
    tellStartProblem();
    return *s.store;
}

void KeyValueStore::reopen(const QString &path, Mode mode)
{
    std::lock_guard lock(slotMutex());
    Slot &s = slot();
    s.store.reset();
    s.failure.reset();
    s.store = std::make_unique<KeyValueStore>(path.isEmpty() ? defaultPath() : path, mode);
}

void KeyValueStore::resetInstance(const QString &path)
{
    std::lock_guard lock(slotMutex());
    slot() = Slot{nullptr, std::nullopt, path};
    g_damageNotice = false;
    g_startProblem = 0;
}

bool KeyValueStore::takeDamageNotice()
{
    return g_damageNotice.exchange(false);
}

KeyValueStore::WriteProblem KeyValueStore::writeProblemOf(const StorageError &error)
{
    const QString &code = error.code();
    if (code == kOtherShapeCode)
        return WriteProblem::OtherShape;
    if (!code.startsWith(QLatin1String("SQLITE_")))
        return WriteProblem::Other;
    bool ok = false;
    const int rc = code.mid(7).toInt(&ok);
    if (!ok)
        return WriteProblem::Other;
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return WriteProblem::InUse;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return WriteProblem::ReadOnly;
    case SQLITE_FULL:
        return WriteProblem::DiskFull;
    default:
        return WriteProblem::Other;
    }
}

QString KeyValueStore::writeProblemText(WriteProblem problem)
{
    switch (problem) {
    case WriteProblem::None:
        return {};
    case WriteProblem::InUse:
        return QStringLiteral("Settings cannot be saved: another program is using the settings file.");
    case WriteProblem::ReadOnly:
        return QStringLiteral("Settings cannot be saved: the settings file or its folder is read-only.");
    case WriteProblem::DiskFull:
        return QStringLiteral("Settings cannot be saved: the disk is full.");
    case WriteProblem::OtherShape:
        return QStringLiteral("Settings cannot be saved: the settings file was made by another program or version.");
    case WriteProblem::Other:
        break;
    }
    return QStringLiteral("Settings cannot be saved: the settings file cannot be written.");
}

KeyValueStore::WriteProblem KeyValueStore::takeStartProblem()
{
    return WriteProblem(g_startProblem.exchange(0));
}

void KeyValueStore::setWriteFailureListener(WriteFailureListener l)
{
    std::lock_guard lock(listenerMutex());
    listener() = std::move(l);
}

void KeyValueStore::markUnwritable(const StorageError &why, WriteProblem problem)
{
    m_unwritable = why;
    m_unwritableProblem = problem;
}

bool KeyValueStore::hasOurShape() const
{
    Statement st;
    if (sqlite3_prepare_v2(m_db.get(), "SELECT name FROM pragma_table_info('kv') ORDER BY cid", -1, &st.stmt,
                           nullptr) != SQLITE_OK)
        return false;
    QStringList columns;
    while (sqlite3_step(st.stmt) == SQLITE_ROW)
        columns.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.stmt, 0))));
    return columns == QStringList{QStringLiteral("key"), QStringLiteral("type"), QStringLiteral("value")};
}

void KeyValueStore::failWrite(const QString &what) const
{
    const StorageError error =
        m_unwritable ? *m_unwritable : storeError(m_db.get(), what, sqlite3_extended_errcode(m_db.get()));
    WriteFailureListener tell;
    {
        std::lock_guard lock(listenerMutex());
        tell = listener();
    }
    if (tell)
        tell(m_unwritable ? m_unwritableProblem : problemAt(m_path, error));
    throw error;
}

bool KeyValueStore::isDamage(const StorageError &error)
{
    const QString &code = error.code();
    return code == kDamagedCode || code == kNotADatabaseCode || code == kNotAFileCode;
}

QString KeyValueStore::setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // Never over an earlier one: a second damaged start in the same second
    // gets a number.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")) ||
                    QFileInfo::exists(target + QStringLiteral("-shm"));
         ++n)
        target = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    const auto cannotMove = [] {
        return StorageError(QStringLiteral("The damaged preference store could not be moved aside."));
    };
    // The log goes first: left behind, it would be read into the fresh store.
    for (const char *suffix : {"-wal", "-shm", ""}) {
        const QString from = path + QLatin1String(suffix);
        const QString to = target + QLatin1String(suffix);
        const QFileInfo info(from);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (!QFile::rename(from, to))
            throw cannotMove();
        const bool folder = QFileInfo(to).isDir();
        QFile::setPermissions(to, folder ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner);
    }
    return target;
}

void KeyValueStore::fail(const QString &what) const
{
    throw storeError(m_db.get(), what, sqlite3_extended_errcode(m_db.get()));
}

void KeyValueStore::exec(const char *sql) const
{
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("be prepared"));
}

KeyValueStore::Row KeyValueStore::read(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db.get(), "SELECT type, value FROM kv WHERE key = ?1", -1, &st.stmt, nullptr) !=
        SQLITE_OK) {
        // A read-only store that was never written has no table: nothing is stored.
        return {};
    }
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st.stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_DONE)
        return {};
    if (rc != SQLITE_ROW)
        fail(QStringLiteral("be read"));
    Row row;
    row.type = static_cast<Type>(sqlite3_column_int(st.stmt, 0));
    const auto *data = static_cast<const char *>(sqlite3_column_blob(st.stmt, 1));
    row.value = QByteArray(data, sqlite3_column_bytes(st.stmt, 1));
    return row;
}

void KeyValueStore::write(const QString &key, Type type, const QByteArray &value)
{
    std::lock_guard lock(m_mutex);
    if (m_unwritable)
        failWrite(QStringLiteral("be written"));
    Statement st;
    if (sqlite3_prepare_v2(m_db.get(), "INSERT OR REPLACE INTO kv (key, type, value) VALUES (?1, ?2, ?3)", -1, &st.stmt,
                           nullptr) != SQLITE_OK)
        failWrite(QStringLiteral("be written"));
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st.stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.stmt, 2, static_cast<int>(type));
    sqlite3_bind_blob(st.stmt, 3, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.stmt) != SQLITE_DONE)
        failWrite(QStringLiteral("be written"));
}

KeyValueStore::Type KeyValueStore::typeOf(const QString &key) const
{
    return read(key).type;
}

namespace {
[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw FormatError(QStringLiteral("The stored value of %1 is not %2.").arg(key, QLatin1String(expected)));
}
} // namespace

std::optional<QString> KeyValueStore::getString(const QString &key) const
{
    const Row row = read(key);
    if (row.type == Type::None)
        return std::nullopt;
    if (row.type != Type::String)
        wrongType(key, "a text");
    return QString::fromUtf8(row.value);
}

std::optional<bool> KeyValueStore::getBool(const QString &key) const
{
    const Row row = read(key);
    if (row.type == Type::None)
        return std::nullopt;
    if (row.type != Type::Bool)
        wrongType(key, "a boolean");
    return row.value == "1";
}

std::optional<qint64> KeyValueStore::getInt(const QString &key) const
{
    const Row row = read(key);
    if (row.type == Type::None)
        return std::nullopt;
    bool ok = false;
    const qint64 v = row.value.toLongLong(&ok);
    if (row.type != Type::Int || !ok)
        wrongType(key, "an integer");
    return v;
}

std::optional<QStringList> KeyValueStore::getStringList(const QString &key) const
{
    const Row row = read(key);
    if (row.type == Type::None)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(row.value);
    if (row.type != Type::StringList || !doc.isArray())
        wrongType(key, "a list of texts");
    QStringList out;
    const QJsonArray array = doc.array();
    out.reserve(array.size());
    for (const auto &v : array)
        out.append(v.toString());
    return out;
}

QStringList KeyValueStore::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    Statement st;
    if (sqlite3_prepare_v2(m_db.get(), "SELECT key FROM kv ORDER BY key", -1, &st.stmt, nullptr) != SQLITE_OK)
        return out;
    while (sqlite3_step(st.stmt) == SQLITE_ROW)
        out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.stmt, 0))));
    return out;
}

void KeyValueStore::setString(const QString &key, const QString &value)
{
    write(key, Type::String, value.toUtf8());
}

void KeyValueStore::setBool(const QString &key, bool value)
{
    write(key, Type::Bool, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

void KeyValueStore::setInt(const QString &key, qint64 value)
{
    write(key, Type::Int, QByteArray::number(value));
}

void KeyValueStore::setStringList(const QString &key, const QStringList &value)
{
    write(key, Type::StringList, QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact));
}

void KeyValueStore::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (m_unwritable)
        failWrite(QStringLiteral("remove a value"));
    Statement st;
    if (sqlite3_prepare_v2(m_db.get(), "DELETE FROM kv WHERE key = ?1", -1, &st.stmt, nullptr) != SQLITE_OK)
        failWrite(QStringLiteral("remove a value"));
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st.stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.stmt) != SQLITE_DONE)
        failWrite(QStringLiteral("remove a value"));
}

void KeyValueStore::clear()
{
    std::lock_guard lock(m_mutex);
    if (m_unwritable)
        failWrite(QStringLiteral("be cleared"));
    if (sqlite3_exec(m_db.get(), "DELETE FROM kv", nullptr, nullptr, nullptr) != SQLITE_OK)
        failWrite(QStringLiteral("be cleared"));
    // The WAL still holds the old frames, every value among them: copy the
    // emptied pages back and cut the log to nothing.
    if (sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        failWrite(QStringLiteral("be cleared"));
}

} // namespace vk
