#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QSlider;
class QToolButton;

namespace vk {

class MpvPlayer;

// The engine's own on-video controls, for live streams: play/pause, mute and
// volume. No seek bar or time: a live stream has no length to show. Shown on pointer movement or a key and
// hidden again after a few seconds. Never takes the keyboard focus, so the
// page around a preview keeps its keys.
class PlayerControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int hideAfterMs = 4000;

    PlayerControls(MpvPlayer &player, QWidget *parent);

    // Shows the controls and restarts the hide timer.
    void reveal();
    // Remote keys the controls act on (media and volume keys); true when used.
    bool handleKey(int key);

    QToolButton *playButton() const { return m_play; }
    QToolButton *muteButton() const { return m_mute; }
    QSlider *volumeSlider() const { return m_volume; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refresh();
    void togglePlay();
    void toggleMute();
    void changeVolume(double volume);

    QPointer<MpvPlayer> m_player;
    QToolButton *m_play;
    QToolButton *m_mute;
    QSlider *m_volume;
    QTimer m_hideTimer;
    bool m_muted = false;
};

} // namespace vk
