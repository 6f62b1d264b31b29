/*
 * Decides whether an address may be played and opens the matching player page. playableAddress is
 * the single check; when it fails, openPlayer refuses through showPlayerRefusal. Otherwise
 * openPlayer hands live channels to openLivePlayback or pushes an on-demand page, and in both
 * cases waits until that playback is over.
 */
#include "screens/playback/open_player.h"

#include "base/dev_log.h"
#include "playback/iptv_player.h"
#include "prefs/app_language.h"
#include "screens/playback/media_playback_screen.h"
#include "ui/page_navigator.h"
#include "ui/window_services.h"

#include <QUrl>

namespace vk {

bool playableAddress(const QString &url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return false;
    return IptvPlayer::allowedProtocols().contains(parsed.scheme(), Qt::CaseInsensitive);
}

void showPlayerRefusal(const PageNavigator &navigator)
{
    // The window's bar, not a page's: the asking page may be covered.
    if (WindowServices *window = WindowServices::of(&navigator))
        window->showWindowMessage(AppLanguage::translate(QStringLiteral("Channel unavailable")));
    else
        devLog(QStringLiteral("Player refused an address outside a window"));
}

QCoro::Task<void> openPlayer(PageNavigator &navigator, QString title, QString url, PlayerKind kind)
{
    if (!playableAddress(url)) {
        // A position asked for this play must not wait for a later one.
        MediaPlaybackScreen::clearStartRequest();
        showPlayerRefusal(navigator);
        co_return;
    }
    if (kind == PlayerKind::live) {
        auto playing = openLivePlayback(navigator, std::move(title), std::move(url));
        co_await std::move(playing);
        co_return;
    }
    // On-demand pages get no OnClosed callback; the wait ends when the navigator reports this page
    // closed.
    auto *page = new MediaPlaybackScreen(std::move(title), std::move(url), false);
    navigator.push(page);
    auto closing = navigator.closed(page);
    co_await std::move(closing);
}

} // namespace vk
