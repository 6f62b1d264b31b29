/*
 * Counts holds on the desktop's screen saver inhibition. The first acquire sends an asynchronous
 * Inhibit call over the session bus, and the release of the last hold sends UnInhibit with the
 * cookie the desktop returned. The hold count, the in-flight flag and the cookie are file-wide
 * state. The reply comes later, so its handler checks the count and undoes the inhibition at once
 * if every hold is already gone.
 */
#include "playback/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>

namespace vk {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

int g_holds = 0;
bool g_requestPending = false;
// Set only while the desktop has granted the inhibition; UnInhibit needs it back.
std::optional<uint> g_cookie;

void uninhibit()
{
    if (!g_cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *g_cookie;
    // Cleared before sending, so a second call sends no duplicate UnInhibit; the answer is not
    // awaited.
    g_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}

void inhibit()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A request in flight or a held cookie means inhibition is already asked for or granted.
    if (!bus.isConnected() || g_requestPending || g_cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("VELMORA KESTROVA") << QStringLiteral("Playing video");
    g_requestPending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        g_requestPending = false;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return; // no screen saver on this desktop
        g_cookie = reply.value();
        // The last hold went away while the request was on its way.
        if (g_holds == 0)
            uninhibit();
    });
}

} // namespace

ScreenSaverInhibitor::Hold ScreenSaverInhibitor::acquire()
{
    // Post-increment: only the step from 0 to 1 sends Inhibit, so two acquires send one call.
    if (g_holds++ == 0)
        inhibit();
    // A non-null pointer: a hold must test true while it lives.
    return Hold(static_cast<void *>(&g_holds), [](void *) {
        // Runs when the last copy of this Hold is destroyed; the step from 1 to 0 releases.
        if (--g_holds == 0)
            uninhibit();
    });
}

int ScreenSaverInhibitor::holds()
{
    return g_holds;
}

bool ScreenSaverInhibitor::inhibited()
{
    return g_cookie.has_value();
}

bool ScreenSaverInhibitor::requestPending()
{
    return g_requestPending;
}

} // namespace vk
