#pragma once

#include "sources/catalogue.h"

#include <QCoroTask>

#include <functional>

namespace vk {

// The last loaded catalogue on disk, as newline-delimited JSON. Saves,
// clears and loads run one after another, in call order, on a worker
// thread; a save writes a new temporary file (the owner's alone) and
// replaces the cache in one rename, so an interrupted save leaves the
// previous cache whole. The first operation of a process removes a
// temporary file that a killed save left behind.
class PlaylistCache {
public:
    // Never fails; every failure is swallowed.
    static QCoro::Task<void> save(ParsedPlaylistPtr playlist);
    // The cached catalogue, or nullptr when there is none or it is unusable.
    static QCoro::Task<ParsedPlaylistPtr> load();
    // Deletes the cache (and a temporary file left by a failed save);
    // raises StorageError when the file system refuses.
    static QCoro::Task<void> clear();
    // Deletes the file of the older cache format; never fails.
    static QCoro::Task<void> deleteLegacy();

    static QString filePath();
    static QString tempPath();
    // Where the older cache file may be: the data folder and Documents.
    static QStringList legacyPaths();

    // The synchronous steps the tasks run on the worker thread.
    static bool writeFile(const ParsedPlaylist &playlist, const QString &path);
    static ParsedPlaylistPtr readFile(const QString &path);

    // Runs between writing the temporary file and the rename (tests use it
    // to end the process there).
    static void setBeforeReplaceHook(std::function<void()> hook);
};

} // namespace vk
