#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace vk;

namespace {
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
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(KeyValueStore, WriteThatReturnedSurvivesAnAbruptExit)
{
    const QString path = freshPath("kv-crash.sqlite");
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
