#pragma once

#include <QString>

#include <QCoroTask>

namespace vk {

class PageNavigator;

enum class PlayerKind { live, onDemand };

// The one address rule of every road to a player and of the preview: a
// strict parse, a host, and a scheme of the engine's protocol list.
bool playableAddress(const QString &url);

// Plays `url` full-window and completes once that playback has ended (for
// live, once its engine has been disposed, so the caller may start its own
// again). An address the rule refuses opens nothing: "Channel unavailable"
// shows on the window's message bar, over whatever page is on top. The
// untrimmed address goes on: the player gets what the catalogue holds.
QCoro::Task<void> openPlayer(PageNavigator &navigator, QString title, QString url, PlayerKind kind);

// The refusal alone, for a road that checks before it hands over.
void showPlayerRefusal(const PageNavigator &navigator);

} // namespace vk
