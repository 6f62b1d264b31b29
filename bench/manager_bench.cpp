// The playlist manager over 200 saved services, each with its record in the
// real keyring and known to a loopback portal that lists the same 200: the
// time from the push of the page to the list of 200 shown, and to the end of
// its first sync. The records are as a sync leaves them, so the sync finds
// each one as it is (the second opening of the manager, and every later one).
#include "bench_util.h"
#include "test_portal.h"

#include "base/key_value_store.h"
#include "base/secure_store.h"
#include "base/store_keys.h"
#include "screens/playlist_manager/change_server_screen.h"
#include "services/device_manager.h"
#include "services/playlist_services.h"
#include "services/service_record.h"
#include "shell/home_placeholder.h"
#include "shell/startup_gate.h"
#include "shell/velmora_app.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

#include <cstdio>
#include <exception>
#include <vector>

using namespace vk;

namespace {

// One count shared by the list, the secure records and the portal's lists; runOnce fails unless
// the manager shows exactly this many services, before and after the sync.
constexpr int kServices = 200;
constexpr int kRuns = 3;
// A run that takes longer has failed.
constexpr int kLimitMs = 300000;
// The portal's lists are set under this MAC and key, and main writes the same pair as the device
// identity, so the sync asks the portal for these 200 lists.
const std::string kMac = "02:AA:BB:CC:DD:01";
const std::string kKey = "12345678";

// Built only from i, so the saved list, each record and the portal's list agree. Odd i is xtream
// with credentials, even i is m3u without them; i = 3 gives id "1003", "Lista 3", user3 and
// secret-3.
ServerPlaylist portalEntry(int i)
{
    ServerPlaylist p;
    p.id = QString::number(1000 + i);
    p.name = QStringLiteral("Lista %1").arg(i);
    p.type = i % 2 ? QStringLiteral("xtream") : QStringLiteral("m3u");
    p.url = QStringLiteral("http://provider%1.example.com:8080").arg(i);
    if (p.type == u"xtream") {
        p.username = QStringLiteral("user%1").arg(i);
        p.password = QStringLiteral("secret-%1").arg(i);
    }
    return p;
}

// The writes run one after another, each awaited before the next. Any exception is kept in failure
// instead of escaping the coroutine, and done is set either way so the caller's wait ends.
QCoro::Task<void> seedRecords(bool &done, std::exception_ptr &failure)
{
    try {
        for (int i = 0; i < kServices; ++i) {
            auto write = SecureStore::write(PlaylistServices::secureServiceKey(QStringLiteral("s%1").arg(i)),
                                            ServiceRecord::fromPortal(portalEntry(i)).toJson());
            co_await std::move(write);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

// The list, the records and the portal's lists, as a sync leaves them.
bool seed(vktest::TestPortal &portal)
{
    QJsonArray list;
    std::vector<vktest::TestPortal::Playlist> lists;
    for (int i = 0; i < kServices; ++i) {
        const ServerPlaylist p = portalEntry(i);
        // The id "s<i>" is the one the secure key is built from in seedRecords, and serverId is
        // the portal's id, which links each saved entry to its record and its portal list.
        list.append(
            QJsonObject{{"id", QStringLiteral("s%1").arg(i)}, {"name", p.name}, {"type", p.type}, {"serverId", p.id}});
        lists.push_back({.id = p.id.toStdString(),
                         .name = p.name.toStdString(),
                         .type = p.type.toStdString(),
                         .url = p.url.toStdString(),
                         .username = p.username.toStdString(),
                         .password = p.password.toStdString()});
    }
    KeyValueStore::instance().setString(store_keys::playlistServices,
                                        QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    portal.setPlaylists(kMac, kKey, lists);
    bool done = false;
    std::exception_ptr failure;
    // The coroutine is started, not awaited here; spinUntil runs the event loop until it sets
    // done. seed fails on a timeout or on any failed write.
    seedRecords(done, failure);
    vkbench::spinUntil([&] { return done; }, kLimitMs);
    return done && !failure;
}

struct Run {
    double listMs = 0;
    double syncMs = 0;
};

// getListsBefore is the portal's get_lists count taken before this run, so the sync counts as
// ended only after a request made by this run. Each run builds a fresh app and waits for its first
// page before the clock starts.
bool runOnce(Run &run, int getListsBefore, vktest::TestPortal &portal)
{
    VelmoraApp root;
    root.resize(1280, 720);
    root.show();
    root.start();
    if (!vkbench::spinUntil([&] { return root.navigator()->depth() == 1; }, kLimitMs))
        return false;
    auto *page = new ChangeServerScreen;
    QElapsedTimer clock;
    clock.start();
    root.navigator()->push(page);
    const PlaylistServices &services = page->state().playlistServices();
    if (!vkbench::spinUntil(
            [&] { return page->isVisible() && !services.isRestoring() && services.services().size() == kServices; },
            kLimitMs, 0))
        return false;
    // Paints the page at once so listMs includes drawing the 200 rows, not only loading them.
    page->repaint();
    run.listMs = double(clock.elapsed());
    if (!vkbench::spinUntil([&] { return portal.requests("get_lists") > getListsBefore && !services.isSyncing(); },
                            kLimitMs, 0))
        return false;
    run.syncMs = double(clock.elapsed());
    return services.services().size() == kServices;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    vktest::TestPortal portal;
    // The store is emptied before the identity and the seeded list go in, so nothing from an
    // earlier session reaches the runs.
    KeyValueStore::instance().clear();
    KeyValueStore::instance().setString(DeviceManager::identityKey,
                                        QStringLiteral(R"({"mac":"02:AA:BB:CC:DD:01","key":"12345678"})"));
    StartupGate::setHomeFactory([] { return new HomePlaceholder; });
    if (!seed(portal)) {
        std::fprintf(stderr, "the records could not be written\n");
        return 1;
    }
    std::vector<double> list;
    std::vector<double> sync;
    for (int i = 0; i < kRuns; ++i) {
        Run run;
        if (!runOnce(run, portal.requests("get_lists"), portal)) {
            std::fprintf(stderr, "the manager did not show the %d services\n", kServices);
            return 1;
        }
        std::printf("run %d: list %.0f ms, sync %.0f ms\n", i + 1, run.listMs, run.syncMs);
        std::fflush(stdout);
        list.push_back(run.listMs);
        sync.push_back(run.syncMs);
    }
    // Medians of the three runs, so one slow run does not set either figure.
    vkbench::report(QStringLiteral("manager"), {{QStringLiteral("list_ms"), vkbench::median(list)},
                                                {QStringLiteral("sync_ms"), vkbench::median(sync)}});
    return 0;
}
