/*
 * Builds the on-video control strip: a play/pause button, a mute button and a volume slider in one
 * row. Each control first calls reveal and then asks the player for a change, while the player's
 * playing, paused and volume signals call refresh to redraw the glyphs and the slider. A
 * single-shot timer hides the strip: reveal and leaving the strip restart it, and pointer entry
 * stops it. Every player request goes through run, which drops exceptions. Mute is tracked locally
 * in m_muted, not read back from the player.
 */
#include "ui/player_controls.h"

#include "base/errors.h"
#include "playback/iptv_player.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QSlider>
#include <QToolButton>

namespace vk {

namespace {

// Engine actions from a button: a refusal leaves the controls as they are.
void run(QCoro::Task<void> task)
{
    // The wrapper coroutine takes ownership of the task and swallows any std::exception it throws;
    // its own task is discarded, so no caller waits for the action.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &) {
        }
    }(std::move(task));
}

QToolButton *button(QWidget *parent)
{
    auto *b = new QToolButton(parent);
    // The buttons never take focus, so keys keep going to the page around the preview.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    return b;
}

} // namespace

PlayerControls::PlayerControls(MpvPlayer &player, QWidget *parent)
    : QWidget(parent), m_player(&player), m_play(button(this)), m_mute(button(this)),
      m_volume(new QSlider(Qt::Horizontal, this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("playerControls"));
    setStyleSheet(QStringLiteral("#playerControls { background: rgba(0, 0, 0, 170); border-radius: 8px; }"
                                 "QToolButton { color: white; font-size: 18px; }"));
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(90);
    m_volume->setFocusPolicy(Qt::NoFocus);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(m_play);
    row->addStretch(1);
    row->addWidget(m_mute);
    row->addWidget(m_volume);

    connect(m_play, &QToolButton::clicked, this, [this] {
        reveal();
        togglePlay();
    });
    connect(m_mute, &QToolButton::clicked, this, [this] {
        reveal();
        toggleMute();
    });
    connect(m_volume, &QSlider::sliderMoved, this, [this](int value) {
        reveal();
        changeVolume(value);
    });
    // Any change to playing, paused or volume redraws the strip.
    for (auto signal : {&MpvPlayer::playingChanged, &MpvPlayer::pausedChanged, &MpvPlayer::volumeChanged})
        connect(&player, signal, this, &PlayerControls::refresh);

    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    refresh();
    // The strip starts hidden; the first reveal shows it.
    hide();
}

void PlayerControls::reveal()
{
    refresh();
    show();
    raise();
    m_hideTimer.start();
}

void PlayerControls::enterEvent(QEnterEvent *event)
{
    // Not hidden under the pointer.
    m_hideTimer.stop();
    QWidget::enterEvent(event);
}

void PlayerControls::leaveEvent(QEvent *event)
{
    m_hideTimer.start();
    QWidget::leaveEvent(event);
}

bool PlayerControls::handleKey(int key)
{
    switch (key) {
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaTogglePlayPause:
        togglePlay();
        break;
    case Qt::Key_VolumeMute:
        toggleMute();
        break;
    case Qt::Key_VolumeUp:
    case Qt::Key_VolumeDown:
        if (m_player)
            changeVolume(m_player->volume() + (key == Qt::Key_VolumeUp ? 10 : -10));
        break;
    default:
        // Other keys still show the controls, but returning false leaves the key to the caller.
        reveal();
        return false;
    }
    reveal();
    return true;
}

void PlayerControls::togglePlay()
{
    if (m_player)
        run(m_player->setPaused(!m_player->paused()));
}

void PlayerControls::toggleMute()
{
    if (!m_player)
        return;
    // m_muted is flipped before the request is sent, so refresh shows the new icon at once.
    m_muted = !m_muted;
    // The player is passed as a QPointer, so the coroutine finds out whether it still exists
    // before setting the property.
    run([](QPointer<MpvPlayer> player, bool muted) -> QCoro::Task<void> {
        if (!player)
            co_return;
        auto set = player->setProperty(QStringLiteral("mute"), muted ? QStringLiteral("yes") : QStringLiteral("no"));
        co_await std::move(set);
    }(m_player, m_muted));
    refresh();
}

void PlayerControls::changeVolume(double volume)
{
    if (m_player)
        run(m_player->setVolume(std::clamp(volume, 0.0, 100.0)));
}

void PlayerControls::refresh()
{
    if (!m_player)
        return;
    m_play->setText(m_player->paused() ? QStringLiteral("▶") : QStringLiteral("❚❚"));
    m_mute->setText(m_muted ? QStringLiteral("🔇") : QStringLiteral("🔊"));
    // While the user drags the slider, its value is not overwritten. The volume is rounded half
    // up: 42.5 becomes 43.
    if (!m_volume->isSliderDown())
        m_volume->setValue(int(m_player->volume() + 0.5));
}

} // namespace vk
