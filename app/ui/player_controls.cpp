#include "ui/player_controls.h"

#include "base/errors.h"
#include "playback/iptv_player.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace vk {

namespace {

QString clock(qint64 seconds)
{
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// Engine actions from a button: a refusal leaves the controls as they are.
void run(QCoro::Task<void> task)
{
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
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    return b;
}

} // namespace

PlayerControls::PlayerControls(MpvPlayer &player, QWidget *parent)
    : QWidget(parent), m_player(&player), m_play(button(this)), m_mute(button(this)),
      m_volume(new QSlider(Qt::Horizontal, this)), m_seek(new QSlider(Qt::Horizontal, this)), m_time(new QLabel(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("playerControls"));
    setStyleSheet(QStringLiteral("#playerControls { background: rgba(0, 0, 0, 170); border-radius: 8px; }"
                                 "QToolButton { color: white; font-size: 18px; }"
                                 "QLabel { color: white; }"));
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(90);
    for (QSlider *slider : {m_volume, m_seek})
        slider->setFocusPolicy(Qt::NoFocus);
    m_time->setFocusPolicy(Qt::NoFocus);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    row->addStretch(0);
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
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        reveal();
        if (m_player)
            run(m_player->seek(std::chrono::seconds(m_seek->value())));
    });
    for (auto signal : {&MpvPlayer::playingChanged, &MpvPlayer::volumeChanged, &MpvPlayer::positionChanged,
                        &MpvPlayer::durationChanged})
        connect(&player, signal, this, &PlayerControls::refresh);

    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    refresh();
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
    m_muted = !m_muted;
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
    if (!m_volume->isSliderDown())
        m_volume->setValue(int(m_player->volume() + 0.5));
    const qint64 duration = std::chrono::duration_cast<std::chrono::seconds>(m_player->duration()).count();
    const qint64 position = std::chrono::duration_cast<std::chrono::seconds>(m_player->position()).count();
    const bool seekable = duration > 0;
    m_seek->setVisible(seekable);
    m_time->setVisible(seekable);
    if (seekable) {
        m_seek->setRange(0, int(duration));
        if (!m_seek->isSliderDown())
            m_seek->setValue(int(std::clamp<qint64>(position, 0, duration)));
        m_time->setText(clock(position) + QStringLiteral(" / ") + clock(duration));
    }
}

} // namespace vk
