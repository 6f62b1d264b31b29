// The preference store's open of whatever file it finds: a good store opens,
// a damaged one fails as damaged, and neither way leaves a handle or a
// descriptor behind (a leaked one per failed open used to run the process
// out of descriptors). A damaged file is set aside unchanged and a fresh
// store opens in its place.
#include "base/errors.h"
#include "base/key_value_store.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>

namespace {

QString storePath()
{
    return vkfuzz::scratchDir() + QStringLiteral("/store/preferences.sqlite");
}

void removeStore()
{
    QDir(vkfuzz::scratchDir() + QStringLiteral("/store")).removeRecursively();
    QDir().mkpath(vkfuzz::scratchDir() + QStringLiteral("/store"));
}

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real store with a few values, whole and cut at several places.
void writeSeeds(const QString &dir)
{
    removeStore();
    {
        vk::KeyValueStore store(storePath());
        for (int i = 0; i < 40; ++i)
            store.setString(QStringLiteral("key_%1").arg(i), QString(60, QChar(u'a' + i % 26)));
        store.setStringList(QStringLiteral("list"), {QStringLiteral("one"), QStringLiteral("two")});
    }
    const QByteArray whole = readAll(storePath());
    vkfuzz::writeSeed(dir, QStringLiteral("store-whole"), whole);
    for (qsizetype cut : {100, 4096, 6000})
        vkfuzz::writeSeed(dir, QStringLiteral("store-cut-%1").arg(cut), whole.left(cut));
    removeStore();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vkfuzz::setUp(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    removeStore();
    const QString path = storePath();
    const QByteArray input = vkfuzz::bytes(data, size);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            vkfuzz::fail("input not written");
    }
    const int descriptors = openDescriptors();

    bool damaged = false;
    bool refused = false;
    try {
        vk::KeyValueStore store(path);
        // An open store answers or fails in its own kinds. (A foreign
        // database with a table of the same name may hold anything.)
        try {
            for (const QString &key : store.keys())
                (void)store.getString(key);
            store.setString(QStringLiteral("probe"), QStringLiteral("written"));
            (void)store.getString(QStringLiteral("probe"));
        } catch (const vk::StorageError &) {
        } catch (const vk::FormatError &) {
        }
    } catch (const vk::StorageError &error) {
        damaged = vk::KeyValueStore::isDamage(error);
        // A database whose table has another shape than ours is refused and left alone.
        refused = vk::KeyValueStore::writeProblemOf(error) == vk::KeyValueStore::WriteProblem::OtherShape;
        if (!damaged && !refused)
            vkfuzz::fail("a file on a good disk failed to open other than as damaged", error.code());
    }
    if (openDescriptors() != descriptors)
        vkfuzz::fail("an open left a descriptor behind");

    if (refused && readAll(path) != input)
        vkfuzz::fail("a refused file was changed");
    if (damaged) {
        const QString aside = vk::KeyValueStore::setAside(path);
        if (readAll(aside) != input)
            vkfuzz::fail("the damaged file was not kept as it was");
        vk::KeyValueStore fresh(path);
        fresh.setString(QStringLiteral("probe"), QStringLiteral("fresh"));
        if (fresh.getString(QStringLiteral("probe")) != QStringLiteral("fresh"))
            vkfuzz::fail("the fresh store does not work");
    }
    return 0;
}
