#include "base/key_value_store.h"

#include "base/app_paths.h"
#include "base/errors.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

namespace vk {

namespace {
std::unique_ptr<KeyValueStore> &slot()
{
    static std::unique_ptr<KeyValueStore> store;
    return store;
}
std::mutex &slotMutex()
{
    static std::mutex m;
    return m;
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};
} // namespace

KeyValueStore::KeyValueStore(const QString &path, Mode mode) : m_path(path)
{
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (mode == Mode::ReadOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        paths::ensurePrivateDir(QFileInfo(path).absolutePath());
        // SQLite gives its journal files the database file's permissions.
        paths::ensurePrivateFile(path);
    }
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        const QString msg = QStringLiteral("The preference store could not be opened.");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StorageError(msg);
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (mode == Mode::ReadWrite) {
        exec("PRAGMA journal_mode=WAL");
        // FULL: a commit is on disk before the write returns.
        exec("PRAGMA synchronous=FULL");
        // Deleted values (addresses with passwords in them) are overwritten,
        // not left in free pages.
        exec("PRAGMA secure_delete=ON");
        exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value BLOB)");
    }
}

KeyValueStore::~KeyValueStore()
{
    sqlite3_close(m_db);
}

QString KeyValueStore::defaultPath()
{
    return paths::appDataDir() + QStringLiteral("/preferences.sqlite");
}

KeyValueStore &KeyValueStore::instance()
{
    std::lock_guard lock(slotMutex());
    auto &store = slot();
    if (!store)
        store = std::make_unique<KeyValueStore>(defaultPath());
    return *store;
}

void KeyValueStore::reopen(const QString &path, Mode mode)
{
    std::lock_guard lock(slotMutex());
    auto &store = slot();
    store.reset();
    store = std::make_unique<KeyValueStore>(path.isEmpty() ? defaultPath() : path, mode);
}

void KeyValueStore::fail(const QString &what) const
{
    throw StorageError(QStringLiteral("The preference store could not %1.").arg(what));
}

void KeyValueStore::exec(const char *sql) const
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("be prepared"));
}

KeyValueStore::Row KeyValueStore::read(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    Statement st;
    if (sqlite3_prepare_v2(m_db, "SELECT type, value FROM kv WHERE key = ?1", -1, &st.stmt, nullptr) != SQLITE_OK) {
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
    Statement st;
    if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO kv (key, type, value) VALUES (?1, ?2, ?3)", -1, &st.stmt,
                           nullptr) != SQLITE_OK)
        fail(QStringLiteral("be written"));
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st.stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.stmt, 2, static_cast<int>(type));
    sqlite3_bind_blob(st.stmt, 3, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.stmt) != SQLITE_DONE)
        fail(QStringLiteral("be written"));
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
    if (sqlite3_prepare_v2(m_db, "SELECT key FROM kv ORDER BY key", -1, &st.stmt, nullptr) != SQLITE_OK)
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
    Statement st;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM kv WHERE key = ?1", -1, &st.stmt, nullptr) != SQLITE_OK)
        fail(QStringLiteral("remove a value"));
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st.stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.stmt) != SQLITE_DONE)
        fail(QStringLiteral("remove a value"));
}

void KeyValueStore::clear()
{
    std::lock_guard lock(m_mutex);
    if (sqlite3_exec(m_db, "DELETE FROM kv", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("be cleared"));
    // The WAL still holds the old frames, every value among them: copy the
    // emptied pages back and cut the log to nothing.
    if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("be cleared"));
}

} // namespace vk
