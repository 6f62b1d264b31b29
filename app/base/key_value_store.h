#pragma once

#include "base/errors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace vk {

// The device's preference store: strings, booleans, integers and string
// lists under text keys, one SQLite file. Every write is a committed
// transaction before it returns; a failed write raises StorageError and
// changes nothing. Values keep their type: reading a value as another type
// raises FormatError, so a caller can fall back to its default.
class KeyValueStore {
public:
    enum class Type { None, String, Bool, Int, StringList };
    // ReadOnlyMedia: a file nothing can change (a read-only or full disk),
    // read as it lies, without locks or log.
    enum class Mode { ReadWrite, ReadOnly, ReadOnlyMedia };

    explicit KeyValueStore(const QString &path, Mode mode = Mode::ReadWrite);
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore &) = delete;
    KeyValueStore &operator=(const KeyValueStore &) = delete;

    // The process-wide store in the application data folder. Its first use
    // opens it once: a damaged file (not a database, failing its integrity
    // check, or a folder in its place) is moved aside, with its journal
    // files, under a name of its own beside it, and a fresh store is made.
    // An open that fails is not tried again: every later use raises the
    // same StorageError.
    static KeyValueStore &instance();
    // Replaces the process-wide store (tests re-open a file fresh, or
    // read-only). An empty path means the default file.
    static void reopen(const QString &path = {}, Mode mode = Mode::ReadWrite);
    // Forgets the process-wide store and a kept failure, so the next use
    // opens a file as a start does (tests); an empty path means the default.
    static void resetInstance(const QString &path = {});
    static QString defaultPath();

    // True once after the process-wide store was found damaged and replaced
    // by a fresh one, so the user can be told their settings were reset.
    static bool takeDamageNotice();
    // Whether an open failure means the file itself is unusable, as opposed
    // to a locked, unreachable or full one.
    static bool isDamage(const StorageError &error);
    // Why the store cannot keep what is written: another program holds it,
    // it (or its folder) is read-only, the disk is full, or its table has
    // another shape than ours.
    enum class WriteProblem { None, InUse, ReadOnly, DiskFull, OtherShape, Other };
    static WriteProblem writeProblemOf(const StorageError &error);
    // The sentence the user is told for a problem (English; the screens
    // translate it).
    static QString writeProblemText(WriteProblem problem);
    // The problem the process-wide store's open ran into, once: a store
    // that could be opened only for reading, or not at all. The file is
    // left as it was; the app goes on with what it can read.
    static WriteProblem takeStartProblem();
    // Called on the thread of the write with the problem of every write of
    // the process-wide store that fails (the writer still gets its error).
    using WriteFailureListener = std::function<void(WriteProblem)>;
    static void setWriteFailureListener(WriteFailureListener listener);

    // Moves a damaged store file and its journal files aside as
    // `<file>.damaged-<UTC time>` (owner-only, never deleted); the name used.
    // Raises StorageError when a file cannot be moved.
    static QString setAside(const QString &path);

    Type typeOf(const QString &key) const;
    bool contains(const QString &key) const { return typeOf(key) != Type::None; }
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    QStringList keys() const;

    void setString(const QString &key, const QString &value);
    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);
    // Removes every value; what was deleted is overwritten on disk and the
    // write-ahead log is emptied, so no old value stays in any file.
    void clear();

    const QString &path() const { return m_path; }
    // What the open found in the way of writing (another program holding
    // the file); writes are still tried, since it may let go.
    WriteProblem openProblem() const { return m_openProblem; }
    // Every later write fails with this error (a store opened only for reading).
    void markUnwritable(const StorageError &why, WriteProblem problem);

private:
    struct Row {
        Type type = Type::None;
        QByteArray value;
    };
    Row read(const QString &key) const;
    void write(const QString &key, Type type, const QByteArray &value);
    [[noreturn]] void failWrite(const QString &what) const;
    bool hasOurShape() const;
    void exec(const char *sql) const;
    void checkIntegrity() const;
    [[noreturn]] void fail(const QString &what) const;

    struct Closer {
        void operator()(sqlite3 *db) const noexcept;
    };

    QString m_path;
    // Owned from the open on, so a constructor that throws closes it too.
    std::unique_ptr<sqlite3, Closer> m_db;
    mutable std::mutex m_mutex;
    std::optional<StorageError> m_unwritable;
    WriteProblem m_openProblem = WriteProblem::None;
    WriteProblem m_unwritableProblem = WriteProblem::None;
};

} // namespace vk
