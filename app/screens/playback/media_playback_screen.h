#pragma once

#include "playback/multi_player.h"
#include "prefs/app_player_settings.h"
#include "ui/kestrova_page.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vk {

class MediaPlaybackQualityPopup;
class PageNavigator;
class PlaybackLayer;

// One entry of the quality menu: a value for _selectQuality ("auto",
// "preset_360" ... "preset_1080"), or the note (empty value, never enabled).
struct PlaybackQualityEntry {
    QString value;
    QString label;
    bool enabled = false;
    bool operator==(const PlaybackQualityEntry &) const = default;
};

// The full-window player page for live channels and on-demand media. It owns
// one MultiPlayerController for its address and puts the controller's
// current video surface under a transparent layer that paints everything
// else: the loading ring and dimming, the failure column with "Retry", the
// Back button, the title, the live quality plate or the on-demand control
// bar, the quality menu and the transient message.
//
// Keys: a cursor moves over the controls (Left/Right by screen position,
// Up/Down between rows, disabled ones skipped), Enter activates, Escape/Back
// closes the menu, else the page. Keys the page has no use for are ignored,
// so media and volume keys reach the engine's own controls.
//
// When the page leaves its navigator's stack it takes its controller out and
// disposes of it; the controller is deleted only once that finished (a
// dispose cut short would stop waiting for starts still running).
class MediaPlaybackScreen : public KestrovaPage {
    Q_OBJECT
public:
    // Receives, once, an operation that completes when the engine has been disposed.
    using OnClosed = std::function<void(QCoro::Task<void> disposal)>;

    static constexpr int hideControlsAfterMs = 5000;
    static constexpr int fadeMs = 200;
    static constexpr int messageMs = 4000;
    static constexpr std::chrono::seconds skipStep{10};
    static constexpr double volumeStep = 10;
    static constexpr double qualityRowHeight = 48;
    static inline const QString noSuchResolution = QStringLiteral("El servidor no ofrece esa resolución.");

    MediaPlaybackScreen(QString title, QString url, bool isLive, OnClosed onClosed = {}, QWidget *parent = nullptr);
    ~MediaPlaybackScreen() override;

    const QString &title() const { return m_title; }
    const QString &url() const { return m_url; }
    bool isLive() const { return m_isLive; }

    MultiPlayerController *controller() const { return m_controller.get(); }
    bool invalidAddress() const { return m_invalidAddress; }
    // Failed: an unusable address or a controller that used up its attempts.
    // A usable address without a controller yet counts as loading.
    bool failed() const;
    bool usable() const;
    bool seekable() const;
    bool closed() const { return m_closed; }
    // The bar offers "Pause" whenever the engine is not paused or ended, so
    // also while it waits for data; "Play" otherwise (also when failed).
    bool offersPause() const;
    // The progress ring: no surface yet, starting, or waiting for data.
    bool ringShown() const;

    bool controlsVisible() const { return m_controlsVisible; }
    // The on-demand Back button and bar fade with controlsVisible (1 when live).
    double controlsOpacity() const;
    bool titleShown() const { return m_isLive || m_controlsVisible; }
    const std::optional<QString> &appliedQualityKey() const { return m_appliedQualityKey; }
    std::optional<double> dragPosition() const { return m_dragPosition; }
    // "00:00 / 00:00" as the bar shows it; empty while failed (the bar shows none).
    QString timeText() const;
    // The control under the key cursor ("back", "options", "retry", "slider",
    // "rewind", "playPause", "forward", "volumeDown", "volumeUp").
    const QString &focusedControl() const { return m_focus; }
    bool controlEnabled(const QString &name) const;
    // The transient message shown now, or empty.
    const QString &message() const { return m_message; }
    MediaPlaybackQualityPopup *qualityPopup() const;
    QWidget *layer() const;
    // How many times the failure column has been painted.
    int failurePaints() const { return m_failurePaints; }
    // Tests shorten it; the page always arms it for its own interval.
    QTimer &hideTimer() { return m_hideTimer; }

    // Resume positions of on-demand media are recorded this often while it plays.
    static constexpr std::chrono::seconds resumeRecordInterval{30};
    // The next page for `url` (the address as it will be handed over) starts
    // `position` into it: the details pages ask just before they hand an
    // item on. The next page made takes the request, whatever its address.
    static void startNextAt(const QString &url, std::chrono::seconds position);
    static void clearStartRequest();
    // Where this page's on-demand media started.
    std::chrono::seconds startPosition() const { return m_startPosition; }
    // Tests shorten it; the page arms it for resumeRecordInterval.
    QTimer &resumeTimer() { return m_resumeTimer; }

    // The page's own texts: English in, the selected language's text out.
    static QString playerText(const QString &english);
    // "mm:ss" below an hour, else "hh:mm:ss"; truncated to whole seconds, negative as 0.
    static QString formatTime(std::chrono::milliseconds duration);
    // A track's own height, else read from its title (else its id): "4k" is
    // 2160, else the first run of three or four digits.
    static std::optional<int> trackHeight(const PlaybackQuality &quality);
    // The first track within 8 % of `height`.
    static std::optional<PlaybackQuality> trackForPreset(const QList<PlaybackQuality> &tracks, int height);
    // preset value | engine kind | track ids joined by ",".
    static QString qualityKey(VideoQualityPreset preset, PlayerEngineKind engine, const QList<PlaybackQuality> &tracks);
    // "auto", "preset_360" ...; and the height of a preset (none for auto).
    static QString presetValue(VideoQualityPreset preset);
    static std::optional<int> presetHeight(VideoQualityPreset preset);
    // The menu for these tracks: five entries, and the note with at most one track.
    static QList<PlaybackQualityEntry> qualityEntries(const QList<PlaybackQuality> &tracks);
    // Not empty, parses, has a scheme and a host (after trimming).
    static bool isUsableAddress(const QString &url);

protected:
    PageLayout layoutPage(const PageLayoutInput &input) const override;
    void paintPage(QPainter &painter, const PageLayout &layout) override;
    bool handleKey(QKeyEvent *event) override;
    void handleTap(const QString &name, QPointF canvasPoint) override;
    void placeChildren(const CanvasMapper &mapper, const PageLayout &layout) override;

    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class PlaybackLayer;
    friend class MediaPlaybackQualityPopup;

    void _open();
    void _onChanged();
    // On-demand media that has played here: its position goes to the media
    // state store (which decides to keep or drop it).
    void recordResumePosition();
    void _showControlsForFiveSeconds();
    QCoro::Task<void> _control(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> _selectQuality(QString value);
    QCoro::Task<void> _applySavedQuality();

    // On the stack and not closing yet.
    bool stillShown() const;
    // The page left the stack (or is destroyed): stop and dispose.
    void leave();
    void closePage();
    void placeView();
    void setControlsVisible(bool visible);
    void updateAnimations();
    void showMessage(const QString &text);
    void openQualityMenu();
    void activate(const QString &name);
    void seekBy(std::chrono::milliseconds delta);
    void changeVolume(double delta);

    // The key cursor.
    QList<QStringList> cursorRows() const;
    QString startFocus() const;
    void syncFocus();
    bool moveAcross(int screenDirection);
    bool moveBetweenRows(int direction);

    double durationMs() const;
    double shownPositionMs() const;
    double sliderValueAt(QPointF canvasPoint) const;
    QString tooltipFor(const QString &name) const;

    // Painted by the layer above the video surface.
    void paintOverVideo(QPainter &painter);
    void paintControl(QPainter &painter, const QString &name, const QRectF &rect, bool enabled);
    void paintFocus(QPainter &painter, const QRectF &rect, double radius);

    const QString m_title;
    const QString m_url;
    const bool m_isLive;
    OnClosed m_onClosed;

    std::unique_ptr<MultiPlayerController> m_controller;
    bool m_invalidAddress = false;
    std::chrono::seconds m_startPosition{0};
    // Set once the engine played: a page closed before has no position worth recording.
    bool m_hasPlayed = false;
    bool m_endRecorded = false;
    bool m_failureRecorded = false;
    QTimer m_resumeTimer;
    std::optional<double> m_dragPosition;
    bool m_controlsVisible = true;
    bool m_wasPlaying = false;
    QTimer m_hideTimer;
    std::optional<QString> m_appliedQualityKey;
    int m_selectingQuality = 0;

    bool m_closed = false;
    bool m_listening = false;
    PlaybackLayer *m_layer = nullptr;
    QString m_focus;
    QString m_barMemory;
    bool m_wasFailed = false;
    bool m_pressWhileHidden = false;
    bool m_draggingSlider = false;
    QString m_message;
    QTimer m_messageTimer;
    int m_failurePaints = 0;

    double m_fadeFrom = 1;
    qint64 m_fadeStart = 0;
    QMetaObject::Connection m_tick;
};

// The quality menu: the entries as they were when it opened, the cursor on
// enabled entries only. Painted by the page's layer above the video.
class MediaPlaybackQualityPopup final : public PageOverlay {
public:
    MediaPlaybackQualityPopup(MediaPlaybackScreen &page, QList<PlaybackQualityEntry> entries, QRectF anchor);

    const QList<PlaybackQualityEntry> &entries() const { return m_entries; }
    int cursor() const { return m_cursor; }
    // Keys it does not use (media, volume) go on to the page and the engine.
    bool modal() const override { return false; }
    void paint(QPainter &, const PageLayoutInput &) override {}
    bool handleKey(QKeyEvent *event) override;
    bool handleTap(QPointF point) override;
    void handleHover(QPointF point) override;

    QRectF frame(const PageLayoutInput &input) const;
    QRectF rowRect(const PageLayoutInput &input, int index) const;
    void paintOverVideo(QPainter &painter, const PageLayoutInput &input) const;

private:
    void choose(int index);
    int rowAt(QPointF point) const;

    MediaPlaybackScreen &m_page;
    QList<PlaybackQualityEntry> m_entries;
    QRectF m_anchor;
    int m_cursor = 0;
};

// Shows a live stream full-window and completes once the page has left the
// stack and its engine has been disposed, so the caller may start its own
// engine again. Pages reach it through openPlayer (open_player.h), which
// checks the address first.
QCoro::Task<void> openLivePlayback(PageNavigator &navigator, QString title, QString url);

} // namespace vk
