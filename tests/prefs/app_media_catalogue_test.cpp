/*
 * Registers a 20,000-record channel catalogue twice, once clean and once with blank and repeated
 * ids mixed in. It then saves a hidden list and checks what comes back: only catalogue ids, in
 * catalogue order. A repeated id keeps its first position but carries its last record.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/key_value_store.h"
#include "prefs/app_media_settings.h"

#include <gtest/gtest.h>

using namespace vk;

namespace {

// Keeps the ids in list order, so comparisons also check the order the settings return.
QStringList idsOf(const QList<AppChannelRecord> &records)
{
    QStringList out;
    for (const AppChannelRecord &record : records)
        out.append(record.id());
    return out;
}

AppChannelRecord record(const QString &id, const QString &name)
{
    return AppChannelRecord(id, name, QStringLiteral("News"), QStringLiteral("live"));
}

} // namespace

// A catalogue of the size the restore registers at every start: the index
// over its ids must find every id, repeats and blanks included, and nothing else.
TEST(MediaCatalogue, ALargeCatalogueKeepsEveryIdFindableAndRepeatsInTheirFirstPlace)
{
    // A new store file, so initialize loads no hidden list left from an earlier run.
    KeyValueStore::reopen(vktest::TestProfile::freshStorePath("media-catalogue.sqlite"));
    vktest::await(AppMediaSettings::initialize());
    for (const bool withRepeats : {false, true}) {
        SCOPED_TRACE(withRepeats ? "repeats and blanks" : "clean");
        QList<AppChannelRecord> records;
        for (int i = 0; i < 20000; ++i) {
            records.append(record(QStringLiteral("http://tv.example/live/u/p/%1.ts").arg(i), QStringLiteral("first")));
            // With repeats, i = 0, 1000, …, 19000 each add a blank-id record and a second record
            // for id i / 2. So ids 0, 500, …, 9500 appear twice, and id 0 repeats right after its
            // own first record.
            if (withRepeats && i % 1000 == 0) {
                records.append(record(QStringLiteral(" \t"), QStringLiteral("blank")));
                records.append(
                    record(QStringLiteral("http://tv.example/live/u/p/%1.ts").arg(i / 2), QStringLiteral("again")));
            }
        }
        AppMediaSettings::registerChannels(records);

        // Of these, 20000 is past the last id, the blank is never in the catalogue, and the 7
        // entry has a trailing space that is not trimmed. So only 0, 500 and 19999 match.
        const QStringList wanted{QStringLiteral("http://tv.example/live/u/p/19999.ts"),
                                 QStringLiteral("http://tv.example/live/u/p/20000.ts"),
                                 QStringLiteral("http://tv.example/live/u/p/0.ts"),
                                 QStringLiteral(" \t"),
                                 QStringLiteral("http://tv.example/live/u/p/500.ts"),
                                 QStringLiteral("http://tv.example/live/u/p/7.ts ")};
        vktest::await(AppMediaSettings::saveHiddenChannels(wanted));
        const QList<AppChannelRecord> hidden = AppMediaSettings::hiddenChannels();
        EXPECT_EQ(idsOf(hidden), (QStringList{QStringLiteral("http://tv.example/live/u/p/0.ts"),
                                              QStringLiteral("http://tv.example/live/u/p/500.ts"),
                                              QStringLiteral("http://tv.example/live/u/p/19999.ts")}))
            << "catalogue order, known ids only";
        ASSERT_EQ(hidden.size(), 3);
        // 500 is repeated after 1000 (1000 / 2): the last record in the first place.
        EXPECT_EQ(hidden[1].name(), withRepeats ? QStringLiteral("again") : QStringLiteral("first"));
        EXPECT_EQ(hidden[0].name(), withRepeats ? QStringLiteral("again") : QStringLiteral("first"));
    }
    // Empties the hidden list and the catalogue and reopens the store without this test's path, so
    // neither carries into other tests.
    vktest::await(AppMediaSettings::saveHiddenChannels({}));
    AppMediaSettings::registerChannels({});
    KeyValueStore::reopen();
}
