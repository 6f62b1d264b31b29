// The start-up restore of an active M3U service whose source refuses at
// once, over a 100k-record cache (50k channels, 40k movies, 10k series):
// from the restore's start until the cached catalogue is shown and
// registered (the start's fixed 2 s splash is left out), against
// PlaylistCache::load of the same file. Runs inside a
// private session (bench/restore.sh): the real key-value store, keyring and
// cache file of a throw-away profile.
#include "bench_util.h"

#include "base/app_paths.h"
#include "bench_catalogue.h"
#include "restore_harness.h"
#include "sources/playlist_cache.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

using namespace vk;

namespace {

double timeCacheLoad()
{
    // From the same state as a restore: nothing registered, nothing pending.
    AppMediaSettings::registerChannels({});
    vkbench::settle();
    ParsedPlaylistPtr loaded;
    const double ms = vkbench::timeMs([&] {
        vkbench::runToEnd([](ParsedPlaylistPtr &out) -> QCoro::Task<void> {
            auto load = PlaylistCache::load();
            out = co_await std::move(load);
        }(loaded));
    });
    if (!loaded || loaded->channels().size() != 50000) {
        std::fprintf(stderr, "the cache did not load\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    paths::applyApplicationIdentity();
    // Every run's refused reload would write its line.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.info=false"));

    vkbench::seedRefusingActiveService(50000, 40000, 10000);
    {
        const ParsedPlaylistPtr playlist = vkbench::makeCatalogue(false);
        if (!PlaylistCache::writeFile(*playlist, PlaylistCache::filePath())) {
            std::fprintf(stderr, "the cache could not be written\n");
            return 1;
        }
    }

    // Warm-up: the first run pays for the keyring connection and the pools.
    vkbench::timeRestore(50000, 300);
    timeCacheLoad();
    std::vector<double> restores;
    std::vector<double> loads;
    for (int run = 0; run < 7; ++run) {
        restores.push_back(vkbench::timeRestore(50000, 300));
        loads.push_back(timeCacheLoad());
    }
    const double restoreMs = vkbench::median(restores);
    const double cacheMs = vkbench::median(loads);
    vkbench::report("restore", {{"restore_ms", restoreMs},
                                {"cache_ms", cacheMs},
                                {"ratio", restoreMs / cacheMs},
                                {"peak_mb", vkbench::peakResidentMb()}});
    return 0;
}
