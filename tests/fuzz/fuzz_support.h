#pragma once
// Shared set-up of the fuzz harnesses: a private profile, one Qt application
// object, and the checks a harness uses to turn a broken promise into a
// crash libFuzzer keeps.
#include "sources/catalogue.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vkfuzz {

// Called from LLVMFuzzerInitialize: HOME and the XDG folders point into a
// throw-away folder (no harness may touch the user's data), then the
// application object is made. With VK_FUZZ_WRITE_SEEDS=DIR in the
// environment, writeSeeds (when given) fills DIR and the process ends.
void setUp(int *argc, char ***argv, const std::function<void(const QString &dir)> &writeSeeds = {});

// The private folder of this process.
QString scratchDir();

// A copy of the input, as the network layer would hand it over.
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Writes one seed file (used by writeSeeds).
void writeSeed(const QString &dir, const QString &name, const QByteArray &content);

// Every text of a catalogue in one stable form: reading it all touches every
// byte the reader kept, and two catalogues are equal when their dumps are.
QByteArray dump(const vk::ParsedPlaylist &playlist);
QByteArray dump(const vk::LiveTvChannel &channel);
QByteArray dump(const vk::MediaCatalogItem &item);

// Prints what was broken and aborts, so the input is saved as a crash.
[[noreturn]] void fail(const char *what, const QString &detail = QString());

} // namespace vkfuzz
