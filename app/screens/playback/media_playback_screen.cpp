/*
 * A full-window player page. It creates a MultiPlayerController for its URL and puts the
 * controller's video view under a transparent layer, which paints the controls, loading ring,
 * failure column, title, quality menu and messages. Every controller notification goes through
 * `_onChanged`, which keeps focus, view placement, animations, resume records and the saved
 * quality up to date. Keys move a cursor over the rows from `cursorRows`, and pointer taps arrive
 * by layout name. `leave` runs at most once, through the navigator's close signal or the
 * destructor: it records the position, stops the timers and hands the controller's disposal task
 * to the close callback.
 */
#include "screens/playback/media_playback_screen.h"

#include "base/completion_signal.h"
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/url_util.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "screens/playback/open_player.h"
#include "services/stream_headers.h"
#include "ui/animation_clock.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/video_view.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

namespace vk {

namespace {

// Canvas sizes that layoutPage and the painters share; the popup uses kMargin too.
constexpr double kMargin = 20;
constexpr double kButton = 48;
constexpr double kBarButton = 44;
constexpr double kBarHeight = 112;
constexpr double kBarGap = 10;
constexpr double kTitleFont = 22;
constexpr double kLabelFont = 15;
constexpr double kTimeFont = 14;
constexpr double kFailureFont = 20;
constexpr double kIcon = 22;
constexpr double kRing = 48;
constexpr double kPopupWidth = 280;
constexpr double kPopupPadding = 8;
// One full turn of the loading ring per second.
constexpr int kRingTurnMs = 1000;

// These names key the PageLayout rectangles and also identify the controls for focus, taps,
// tooltips and enabling.
const QString kPicture = QStringLiteral("picture");
const QString kRingName = QStringLiteral("ring");
const QString kFailureText = QStringLiteral("failureText");
const QString kRetry = QStringLiteral("retry");
const QString kBack = QStringLiteral("back");
const QString kOptions = QStringLiteral("options");
const QString kBar = QStringLiteral("bar");
const QString kTime = QStringLiteral("time");
const QString kSlider = QStringLiteral("slider");
const QString kRewind = QStringLiteral("rewind");
const QString kPlayPause = QStringLiteral("playPause");
const QString kForward = QStringLiteral("forward");
const QString kVolumeDown = QStringLiteral("volumeDown");
const QString kVolume = QStringLiteral("volume");
const QString kVolumeUp = QStringLiteral("volumeUp");
const QString kTitle = QStringLiteral("title");

// The bar's second row, left to right before mirroring.
const QStringList kBarRow{kRewind, kPlayPause, kForward, kVolumeDown, kVolume, kVolumeUp, kOptions};

// The page's own words (prefs/translations.tsv, table player); everything
// else goes through the shared tables.
const TranslationTable &playerTexts()
{
    // Built once, on first use, from the player translation data.
    static const TranslationTable table(translation_data::player());
    return table;
}

// English text, translated through playerText, for the disabled note row shown when the stream has
// at most one track.
const QString kNoVariants = QStringLiteral("Server offers no extra quality variants");

// Maps each fixed preset to its nominal height. Automatic has no entry, so presetHeight gives
// nullopt for it and presetValue gives "auto".
constexpr std::pair<VideoQualityPreset, int> kPresetHeights[] = {
    {VideoQualityPreset::p360, 360},
    {VideoQualityPreset::p480, 480},
    {VideoQualityPreset::p720, 720},
    {VideoQualityPreset::p1080, 1080},
};

// The start edge for text: absolute, since the painter would mirror it once more.
Qt::Alignment startEdge(bool rightToLeft)
{
    return Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
}

QColor withAlpha(QColor color, double opacity)
{
    // Scales the existing alpha rather than replacing it: an alpha of 0.5 with opacity 0.4 gives
    // 0.2.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QCoro::Task<void> disposeAndDelete(std::unique_ptr<MultiPlayerController> controller)
{
    // Holds the controller until dispose has finished; a null controller finishes at once.
    if (!controller)
        co_return;
    auto dispose = controller->dispose();
    co_await std::move(dispose);
    // Only now: deleted mid-dispose, it would stop waiting for its starts.
    controller.reset();
}

// Completes the signal only after the disposal has finished; openLivePlayback waits on that
// signal.
QCoro::Task<void> completeAfter(QCoro::Task<void> disposal, std::shared_ptr<CompletionSignal> signal)
{
    co_await std::move(disposal);
    signal->complete();
}

// A pending start position for the next page opened with this URL.
struct StartRequest {
    QString url;
    std::chrono::seconds position{0};
};

std::optional<StartRequest> &startRequest()
{
    // One process-wide slot. The constructor takes it and clears it, so a request serves at most
    // one page.
    static std::optional<StartRequest> request;
    return request;
}

QCoro::Task<void> storeResumePosition(QString url, std::chrono::milliseconds position,
                                      std::chrono::milliseconds duration, bool ended)
{
    // Failures are only logged; callers do not await this task, so nothing reaches the page.
    try {
        auto record = AppMediaSettings::recordResumePosition(std::move(url), position, duration, ended);
        co_await std::move(record);
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Resume position not stored: ") + errorKind(error));
    }
}

// Starts the controller with the active service's headers for its address,
// unless it was disposed of or deleted while they were read: the page
// disposes of a controller as soon as it lets go of it.
QCoro::Task<void> startWithActiveHeaders(QPointer<MultiPlayerController> controller)
{
    if (!controller)
        co_return;
    auto read = StreamHeaders::forActiveService(controller->url());
    HttpHeaders headers = co_await std::move(read);
    // Checked again after the wait, because the page may have let go of the controller in the
    // meantime.
    if (!controller || controller->disposed())
        co_return;
    controller->start(std::move(headers));
}

} // namespace

// The transparent layer above the video surface: everything the page shows
// besides the picture is painted here, so the surface never covers it.
class PlaybackLayer final : public KestrovaCanvasWidget {
public:
    explicit PlaybackLayer(MediaPlaybackScreen *page) : KestrovaCanvasWidget(page), m_page(page)
    {
        // Presses pass through to the page beneath, and the layer never takes key focus.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // All drawing is delegated to the page, which holds the state.
    void paintCanvas(QPainter &painter, QSizeF) override { m_page->paintOverVideo(painter); }

private:
    MediaPlaybackScreen *m_page;
};

// --- texts and tables ---

QString MediaPlaybackScreen::playerText(const QString &english)
{
    // Looks the text up in the player's own table for the current language.
    return AppLanguage::translate(playerTexts(), english);
}

QString MediaPlaybackScreen::formatTime(std::chrono::milliseconds duration)
{
    // Negative durations count as zero, and hours are left out when zero. Examples: 3,725 s gives
    // "01:02:05"; 65 s gives "01:05".
    const qint64 s = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const qint64 h = s / 3600, m = s / 60 % 60, sec = s % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0)
        return two(m) + u':' + two(sec);
    return two(h) + u':' + two(m) + u':' + two(sec);
}

std::optional<int> MediaPlaybackScreen::trackHeight(const PlaybackQuality &quality)
{
    // An explicit height wins. Otherwise the title, or the id when there is no title, is scanned:
    // "4k" gives 2160, and the first digit run of three or four digits gives the height. For
    // example, "720p" gives 720 and "stream_1080" gives 1080.
    if (quality.height)
        return quality.height;
    const QString text = quality.title ? *quality.title : quality.id;
    if (text.contains(QLatin1String("4k"), Qt::CaseInsensitive))
        return 2160;
    // Three or four digits standing alone as a run (not part of a longer number).
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    // \d+ matches whole runs, so a five-digit run is skipped rather than read in part.
    for (auto it = digits.globalMatch(text); it.hasNext();) {
        const QString run = it.next().captured();
        if (run.size() == 3 || run.size() == 4)
            return run.toInt();
    }
    return std::nullopt;
}

std::optional<PlaybackQuality> MediaPlaybackScreen::trackForPreset(const QList<PlaybackQuality> &tracks, int height)
{
    for (const PlaybackQuality &track : tracks) {
        const std::optional<int> h = trackHeight(track);
        // The first track in list order within 8% of the target wins. For 720 the tolerance is
        // 57.6, so 768 matches but 800 does not.
        if (h && std::abs(*h - height) <= 0.08 * height)
            return track;
    }
    return std::nullopt;
}

QString MediaPlaybackScreen::presetValue(VideoQualityPreset preset)
{
    const std::optional<int> height = presetHeight(preset);
    // Gives, for example, "preset_720"; _selectQuality reads the height back after the
    // seven-character "preset_" prefix.
    return height ? QStringLiteral("preset_%1").arg(*height) : QStringLiteral("auto");
}

std::optional<int> MediaPlaybackScreen::presetHeight(VideoQualityPreset preset)
{
    for (const auto &[p, height] : kPresetHeights) {
        if (p == preset)
            return height;
    }
    return std::nullopt;
}

QString MediaPlaybackScreen::qualityKey(VideoQualityPreset preset, PlayerEngineKind engine,
                                        const QList<PlaybackQuality> &tracks)
{
    QStringList ids;
    for (const PlaybackQuality &track : tracks)
        ids << track.id;
    // The key combines preset, engine and track ids. It changes whenever any of them changes, for
    // example a new engine after a retry or a new track list, so the saved quality is then applied
    // again.
    return presetValue(preset) + u'|' + enumName(engine) + u'|' + ids.join(u',');
}

QList<PlaybackQualityEntry> MediaPlaybackScreen::qualityEntries(const QList<PlaybackQuality> &tracks)
{
    // Auto is always enabled; each preset row is enabled only when some track is near its height.
    QList<PlaybackQualityEntry> entries{{QStringLiteral("auto"), QStringLiteral("Auto"), true}};
    for (const auto &[preset, height] : kPresetHeights)
        entries.append(
            {presetValue(preset), QStringLiteral("%1p").arg(height), trackForPreset(tracks, height).has_value()});
    if (tracks.size() <= 1)
        entries.append({QString(), playerText(kNoVariants), false});
    return entries;
}

bool MediaPlaybackScreen::isUsableAddress(const QString &url)
{
    // Delegates to playableAddress; _open passes the trimmed URL.
    return playableAddress(url);
}

// --- life cycle ---

MediaPlaybackScreen::MediaPlaybackScreen(QString title, QString url, bool isLive, OnClosed onClosed, QWidget *parent)
    : KestrovaPage(parent), m_title(std::move(title)), m_url(std::move(url)), m_isLive(isLive),
      m_onClosed(std::move(onClosed)), m_layer(new PlaybackLayer(this))
{
    // Qt does not clear the background before paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The hide timer fires once. It hides the controls only while the page is shown and playing;
    // with a menu open it waits another round.
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideControlsAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (!stillShown() || !m_controller || !m_controller->playing())
            return;
        // Not from under an open menu: it belongs to the bar.
        if (topOverlay()) {
            m_hideTimer.start();
            return;
        }
        setControlsVisible(false);
    });
    // The message timer clears the transient message when it fires.
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(messageMs);
    connect(&m_messageTimer, &QTimer::timeout, this, [this] {
        m_message.clear();
        m_layer->update();
    });
    m_focus = startFocus();
    // The bar's remembered control starts at play/pause, so the first move down into the bar lands
    // there.
    m_barMemory = kPlayPause;
    // The slot is cleared in every case; its position is used only for a matching on-demand URL.
    if (std::optional<StartRequest> request = std::exchange(startRequest(), std::nullopt);
        request && !m_isLive && request->url == m_url)
        m_startPosition = request->position;
    // The resume timer repeats and records only while playing; live pages never start it.
    m_resumeTimer.setInterval(resumeRecordInterval);
    connect(&m_resumeTimer, &QTimer::timeout, this, [this] {
        if (m_controller && m_controller->playing())
            recordResumePosition();
    });
    if (!m_isLive)
        m_resumeTimer.start();
    // The controller is created at once, before the page is shown.
    _open();
}

void MediaPlaybackScreen::startNextAt(const QString &url, std::chrono::seconds position)
{
    // A later call overwrites an earlier one that no page has taken yet.
    startRequest() = StartRequest{url, position};
}

void MediaPlaybackScreen::clearStartRequest()
{
    startRequest().reset();
}

void MediaPlaybackScreen::recordResumePosition()
{
    // Nothing is recorded for live pages, without a controller, or before anything has played.
    if (m_isLive || !m_controller || !m_hasPlayed)
        return;
    const bool ended = m_controller->ended();
    // The last place played: after a drop the engine that knew it is gone.
    const auto position = std::chrono::duration_cast<std::chrono::milliseconds>(m_controller->playedPosition());
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(m_controller->playedDuration());
    // A short look ("Start from beginning", then Back) keeps the earlier place.
    if (!ended && position < AppMediaSettings::shortestResumePosition)
        return;
    // Fire and forget: the page does not wait for the store.
    storeResumePosition(m_url, position, duration, ended);
}

MediaPlaybackScreen::~MediaPlaybackScreen()
{
    // Destroyed without leaving a stack (the navigator went first): stop all the same.
    leave();
}

QWidget *MediaPlaybackScreen::layer() const
{
    return m_layer;
}

MediaPlaybackQualityPopup *MediaPlaybackScreen::qualityPopup() const
{
    // Null when no overlay is open or the top overlay is of another kind.
    return dynamic_cast<MediaPlaybackQualityPopup *>(topOverlay());
}

void MediaPlaybackScreen::showEvent(QShowEvent *event)
{
    KestrovaPage::showEvent(event);
    // The navigator connection is made once; if no navigator is found, the next show tries again.
    if (m_listening)
        return;
    if (PageNavigator *navigator = PageNavigator::of(this)) {
        m_listening = true;
        connect(navigator, &PageNavigator::pageClosed, this, [this](QWidget *page) {
            if (page == this)
                leave();
        });
    }
}

bool MediaPlaybackScreen::stillShown() const
{
    // False once leave has run, or while the page is off the navigator's stack.
    return !m_closed && onStack();
}

void MediaPlaybackScreen::leave()
{
    // The guard makes leave run at most once, whether it is reached through pageClosed or the
    // destructor.
    if (m_closed)
        return;
    // Where the film stands, before the engine goes.
    recordResumePosition();
    // From here on, stillShown is false, so late task completions show nothing.
    m_closed = true;
    m_hideTimer.stop();
    m_messageTimer.stop();
    m_resumeTimer.stop();
    AnimationClock::instance().unsubscribe(m_tick);
    m_tick = {};
    std::unique_ptr<MultiPlayerController> controller = std::move(m_controller);
    // Disconnected so that notifications during disposal no longer reach the page.
    if (controller)
        disconnect(controller.get(), nullptr, this, nullptr);
    auto disposal = disposeAndDelete(std::move(controller));
    if (m_onClosed)
        std::exchange(m_onClosed, {})(std::move(disposal));
}

void MediaPlaybackScreen::closePage()
{
    // The navigator pictures the page for its exit before anything here changes.
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(this);
}

void MediaPlaybackScreen::_open()
{
    // Retry: the old controller goes without waiting; the new one shares nothing with it.
    recordResumePosition();
    // and starts where the old one had got to (from the start after an ending).
    if (m_controller && m_hasPlayed && !m_isLive)
        m_startPosition = m_controller->ended()
                              ? std::chrono::seconds(0)
                              : std::chrono::duration_cast<std::chrono::seconds>(m_controller->playedPosition());
    // Each run starts with fresh flags, so the old run's play, end or failure does not count for
    // the new controller.
    m_hasPlayed = false;
    m_endRecorded = false;
    m_failureRecorded = false;
    if (std::unique_ptr<MultiPlayerController> old = std::move(m_controller)) {
        disconnect(old.get(), nullptr, this, nullptr);
        disposeAndDelete(std::move(old));
    }
    const QString trimmed = m_url.trimmed();
    // An unusable address gets no controller: failed() becomes true, the failure column is shown,
    // and syncFocus moves the focus to Retry.
    if (isUsableAddress(trimmed)) {
        m_invalidAddress = false;
        m_controller = std::make_unique<MultiPlayerController>(trimmed, !m_isLive);
        m_controller->setStartPosition(m_startPosition);
        m_controller->setLive(m_isLive);
        m_wasPlaying = false;
        // Forgetting the applied key lets the saved quality apply to the new controller.
        m_appliedQualityKey.reset();
        connect(m_controller.get(), &MultiPlayerController::changed, this, &MediaPlaybackScreen::_onChanged);
        setControlsVisible(true);
        syncFocus();
        // Not awaited; the QPointer lets the start give up if this controller is let go meanwhile.
        startWithActiveHeaders(m_controller.get());
    } else {
        m_invalidAddress = true;
        syncFocus();
    }
    placeView();
    updateAnimations();
    m_layer->update();
}

void MediaPlaybackScreen::_onChanged()
{
    const bool playing = m_controller && m_controller->playing();
    // Starting to play shows the controls and arms the hide timer; stopping cancels it, so a
    // paused picture keeps its controls.
    if (playing && !m_wasPlaying)
        _showControlsForFiveSeconds();
    else if (!playing && m_wasPlaying)
        m_hideTimer.stop();
    m_wasPlaying = playing;
    if (playing)
        m_hasPlayed = true;
    if (playing)
        _applySavedQuality();
    // Played to the end: the entry goes now, not only when the page closes.
    if (m_hasPlayed && m_controller && m_controller->ended() && !std::exchange(m_endRecorded, true))
        recordResumePosition();
    // Out of attempts: the place played so far is kept for the next try,
    // and Back and the bar come back, so the first key reaches Retry.
    if (m_controller && m_controller->failed() && !std::exchange(m_failureRecorded, true)) {
        recordResumePosition();
        _showControlsForFiveSeconds();
    }
    // The bookkeeping above runs even off the stack; focus, view and painting are updated only
    // while shown.
    if (!stillShown())
        return;
    syncFocus();
    placeView();
    updateAnimations();
    m_layer->update();
}

void MediaPlaybackScreen::_showControlsForFiveSeconds()
{
    // Live pages have no fading controls.
    if (m_isLive || m_closed)
        return;
    m_hideTimer.stop();
    if (!m_controlsVisible)
        setControlsVisible(true);
    // The timer is armed only while playing, so paused controls stay up.
    if (m_controller && m_controller->playing())
        m_hideTimer.start();
}

void MediaPlaybackScreen::setControlsVisible(bool visible)
{
    if (m_controlsVisible == visible)
        return;
    // The fade starts from the current opacity, so reversing halfway has no jump.
    m_fadeFrom = controlsOpacity();
    m_fadeStart = AnimationClock::instance().now();
    m_controlsVisible = visible;
    if (!visible)
        m_draggingSlider = false;
    updateAnimations();
    m_layer->update();
}

double MediaPlaybackScreen::controlsOpacity() const
{
    if (m_isLive)
        return 1;
    const double target = m_controlsVisible ? 1 : 0;
    const double t = std::clamp(double(AnimationClock::instance().now() - m_fadeStart) / fadeMs, 0.0, 1.0);
    // Linear over fadeMs. Halfway through a fade out from 1 the opacity is 0.5; live pages are
    // always 1.
    return m_fadeFrom + (target - m_fadeFrom) * t;
}

void MediaPlaybackScreen::updateAnimations()
{
    // The clock subscription lives only while a fade runs or the ring spins. Each tick repaints
    // and checks again, so it removes itself once both are done.
    const bool fading = controlsOpacity() != (m_controlsVisible ? 1.0 : 0.0);
    const bool wanted = !m_closed && (fading || ringShown());
    if (wanted && !m_tick) {
        m_tick = AnimationClock::instance().subscribe(this, [this](qint64) {
            m_layer->update();
            updateAnimations();
        });
    } else if (!wanted && m_tick) {
        AnimationClock::instance().unsubscribe(m_tick);
        m_tick = {};
    }
}

void MediaPlaybackScreen::placeView()
{
    VideoView *view = m_controller ? videoViewOf(*m_controller) : nullptr;
    if (!view)
        return;
    // The view is reparented to this page, so it can be stacked under the layer.
    if (view->parentWidget() != this)
        view->setParent(this);
    // The whole picture area in both modes: the surface fits the picture
    // itself, and a full-window surface keeps the screen saver off.
    view->setGeometry(mapper().toPixels(pageLayout().rect(kPicture)).toAlignedRect());
    view->stackUnder(m_layer);
    // Hidden on failure, so the failure column is drawn over the plain backdrop.
    view->setVisible(!failed());
}

void MediaPlaybackScreen::placeChildren(const CanvasMapper &, const PageLayout &)
{
    // The layer covers the whole page and stays above the video view.
    m_layer->setGeometry(rect());
    m_layer->raise();
    placeView();
    m_layer->update();
}

bool MediaPlaybackScreen::failed() const
{
    return m_invalidAddress || (m_controller && m_controller->failed());
}

bool MediaPlaybackScreen::offersPause() const
{
    // Decides between the pause and play icons and tooltips.
    return m_controller && !failed() && !m_controller->paused() && !m_controller->ended();
}

bool MediaPlaybackScreen::ringShown() const
{
    if (m_closed || failed())
        return false;
    // Shown until a controller has a view and is neither loading nor waiting for data; never after
    // closing or a failure.
    return !m_controller || !videoViewOf(*m_controller) || m_controller->loading() || m_controller->waitingForData();
}

bool MediaPlaybackScreen::usable() const
{
    return m_controller && !failed() && !m_controller->loading();
}

bool MediaPlaybackScreen::seekable() const
{
    // Seeking needs a known, positive duration as well as a usable player.
    return usable() && m_controller->duration().count() > 0;
}

void MediaPlaybackScreen::showMessage(const QString &text)
{
    m_message = text;
    // Restarting the timer gives the newest message its full time.
    m_messageTimer.start();
    m_layer->update();
}

QCoro::Task<void> MediaPlaybackScreen::_control(std::function<QCoro::Task<void>()> action)
{
    // The page may be destroyed while the action is awaited. Errors, including ones thrown while
    // the action is created, are shown as "Player error: …" only if the page still exists and is
    // shown.
    const QPointer<MediaPlaybackScreen> self(this);
    QString error;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    if (error.isEmpty() || !self || !self->stillShown())
        co_return;
    self->showMessage(playerText(QStringLiteral("Player error")) + QStringLiteral(": ") + error);
}

QCoro::Task<void> MediaPlaybackScreen::_selectQuality(QString value)
{
    // Without a controller, the error text is the same as for a missing resolution and appears
    // through _control.
    const QPointer<MultiPlayerController> controller(m_controller.get());
    if (!controller)
        throw StateError(playerText(noSuchResolution));
    const QPointer<MediaPlaybackScreen> self(this);
    // Notifications during the choice must not apply the previous saved preset over it.
    ++m_selectingQuality;
    struct Done {
        QPointer<MediaPlaybackScreen> page;
        ~Done()
        {
            if (page)
                --page->m_selectingQuality;
        }
    } done{self};

    // Auto clears the forced track and saves automatic; the applied key is then forgotten.
    if (value == QLatin1String("auto")) {
        auto set = controller->setVideoTrack(std::nullopt);
        co_await std::move(set);
        if (!self || !self->stillShown())
            co_return;
        auto choose = AppPlayerSettings::chooseVideoQuality(VideoQualityPreset::automatic);
        co_await std::move(choose);
        if (!self)
            co_return;
        self->m_appliedQualityKey.reset();
        co_return;
    }
    // "preset_720" gives 720.
    const int height = value.mid(7).toInt();
    const std::optional<PlaybackQuality> track = trackForPreset(controller->qualityTracks(), height);
    if (!track)
        throw StateError(playerText(noSuchResolution));
    auto set = controller->setVideoTrack(*track);
    co_await std::move(set);
    if (!self || !self->stillShown() || !controller)
        co_return;
    // The height is mapped back to its preset; it stays automatic if no preset has that height.
    VideoQualityPreset preset = VideoQualityPreset::automatic;
    for (const auto &[p, h] : kPresetHeights) {
        if (h == height)
            preset = p;
    }
    // The key is computed and stored after the choice is saved, so the next playing notification
    // finds it and does nothing.
    const QString key = qualityKey(preset, controller->engineKind(), controller->qualityTracks());
    auto choose = AppPlayerSettings::chooseVideoQuality(preset);
    co_await std::move(choose);
    if (!self)
        co_return;
    self->m_appliedQualityKey = key;
}

QCoro::Task<void> MediaPlaybackScreen::_applySavedQuality()
{
    MultiPlayerController *controller = m_controller.get();
    // Runs on every playing notification. It stops while a choice is in progress, for automatic,
    // with no tracks, with no matching track, or once the same key has been applied.
    if (!controller || m_selectingQuality > 0)
        co_return;
    const VideoQualityPreset preset = AppPlayerSettings::videoQuality.get();
    const std::optional<int> height = presetHeight(preset);
    const QList<PlaybackQuality> tracks = controller->qualityTracks();
    if (!height || tracks.isEmpty())
        co_return;
    const std::optional<PlaybackQuality> track = trackForPreset(tracks, *height);
    const QString key = qualityKey(preset, controller->engineKind(), tracks);
    if (!track || key == m_appliedQualityKey)
        co_return;
    // Stored before the wait: later notifications find it and call nothing.
    m_appliedQualityKey = key;
    try {
        auto set = controller->setVideoTrack(*track);
        co_await std::move(set);
    } catch (const std::exception &e) {
        // On failure the key stays set, so the same combination is not tried again.
        devLog(QStringLiteral("Saved video quality not applied: ") + errorText(e));
    }
}

// --- actions ---

void MediaPlaybackScreen::activate(const QString &name)
{
    // Disabled controls ignore activation, so the focus does not move to them.
    if (!controlEnabled(name))
        return;
    m_focus = name;
    if (kBarRow.contains(name))
        m_barMemory = name;
    MultiPlayerController *controller = m_controller.get();
    if (name == kBack) {
        closePage();
    } else if (name == kRetry) {
        _open();
    } else if (name == kOptions) {
        openQualityMenu();
    } else if (name == kPlayPause && controller) {
        // Errors from the toggle become an on-page message through _control.
        _control(controller->togglePlayAction());
    } else if (name == kRewind) {
        seekBy(-std::chrono::duration_cast<std::chrono::milliseconds>(skipStep));
    } else if (name == kForward) {
        seekBy(std::chrono::duration_cast<std::chrono::milliseconds>(skipStep));
    } else if (name == kVolumeDown) {
        changeVolume(-volumeStep);
    } else if (name == kVolumeUp) {
        changeVolume(volumeStep);
    }
    m_layer->update();
}

void MediaPlaybackScreen::seekBy(std::chrono::milliseconds delta)
{
    const QPointer<MultiPlayerController> controller(m_controller.get());
    if (!controller)
        return;
    // The target is taken from the position now; it is not clamped here.
    const std::chrono::microseconds target = controller->position() + delta;
    // The QPointer lets the action stop if a retry or leave replaces the controller before it
    // runs.
    _control([controller, target]() -> QCoro::Task<void> {
        if (!controller)
            co_return;
        auto seek = controller->seek(target);
        co_await std::move(seek);
    });
}

void MediaPlaybackScreen::changeVolume(double delta)
{
    const QPointer<MultiPlayerController> controller(m_controller.get());
    if (!controller)
        return;
    // Relative to the current volume.
    const double target = controller->volume() + delta;
    _control([controller, target]() -> QCoro::Task<void> {
        if (!controller)
            co_return;
        auto set = controller->setVolume(target);
        co_await std::move(set);
    });
}

void MediaPlaybackScreen::openQualityMenu()
{
    // Only one overlay at a time, and only with a controller.
    if (topOverlay() || !m_controller)
        return;
    // Anchored to the Options rectangle, which is in the live top row or in the bar.
    openOverlay(std::make_unique<MediaPlaybackQualityPopup>(*this, qualityEntries(m_controller->qualityTracks()),
                                                            pageLayout().rect(kOptions)));
    m_layer->update();
}

bool MediaPlaybackScreen::controlEnabled(const QString &name) const
{
    if (name == kBack)
        return true;
    // Retry can be chosen only while something has failed.
    if (name == kRetry)
        return failed();
    if (name == kOptions || name == kPlayPause || name == kVolumeDown || name == kVolumeUp)
        return usable();
    if (name == kSlider || name == kRewind || name == kForward)
        return !m_isLive && seekable();
    return false; // the volume figure and anything else is no control
}

// --- the key cursor ---

QList<QStringList> MediaPlaybackScreen::cursorRows() const
{
    // Rows from top to bottom: Back (with Options on live pages), then Retry when failed, then the
    // slider and the bar for on-demand.
    QList<QStringList> rows;
    rows << (m_isLive ? QStringList{kBack, kOptions} : QStringList{kBack});
    if (failed())
        rows << QStringList{kRetry};
    if (!m_isLive) {
        rows << QStringList{kSlider};
        rows << kBarRow;
    }
    // Within a row, by where the controls are on the screen (mirrored for right to left).
    const PageLayout &layout = pageLayout();
    for (QStringList &row : rows) {
        // Layout rectangles are already mirrored, so sorting by x gives the screen order. In right
        // to left, rewind sorts after forward.
        std::stable_sort(row.begin(), row.end(), [&](const QString &a, const QString &b) {
            return layout.rect(a).center().x() < layout.rect(b).center().x();
        });
    }
    return rows;
}

QString MediaPlaybackScreen::startFocus() const
{
    // Focus starts on Retry when failed, otherwise on Options for live and play/pause for
    // on-demand.
    if (failed())
        return kRetry;
    return m_isLive ? kOptions : kPlayPause;
}

void MediaPlaybackScreen::syncFocus()
{
    const bool nowFailed = failed();
    // The focus jumps to Retry only as failure begins and leaves Retry once it ends, so a focus
    // the user moved during a failure stays where it is.
    if (nowFailed && !m_wasFailed)
        m_focus = kRetry;
    else if (!nowFailed && m_focus == kRetry)
        m_focus = startFocus();
    m_wasFailed = nowFailed;
}

bool MediaPlaybackScreen::moveAcross(int screenDirection)
{
    // Disabled controls are skipped. For example, right from volume down passes the volume figure
    // and reaches volume up. At the row's end the move fails, so the key stays unhandled.
    for (const QStringList &row : cursorRows()) {
        const qsizetype at = row.indexOf(m_focus);
        if (at < 0)
            continue;
        for (qsizetype i = at + screenDirection; i >= 0 && i < row.size(); i += screenDirection) {
            if (controlEnabled(row[i])) {
                m_focus = row[i];
                if (kBarRow.contains(m_focus))
                    m_barMemory = m_focus;
                return true;
            }
        }
        return false;
    }
    return false;
}

bool MediaPlaybackScreen::moveBetweenRows(int direction)
{
    const QList<QStringList> rows = cursorRows();
    qsizetype current = -1;
    // The last row holding the focus counts as the current one.
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows[r].contains(m_focus))
            current = r;
    }
    if (current < 0)
        return false;
    const PageLayout &layout = pageLayout();
    const double fromX = layout.rect(m_focus).center().x();
    // Rows with no enabled control are passed over. For example, while the slider is disabled,
    // Down from Back goes on into the bar.
    for (qsizetype r = current + direction; r >= 0 && r < rows.size(); r += direction) {
        const QStringList &row = rows[r];
        // The bar remembers its last control; elsewhere the nearest enabled one.
        if (row.contains(m_barMemory) && controlEnabled(m_barMemory)) {
            m_focus = m_barMemory;
            return true;
        }
        // Entering the bar without its remembered control usable, the anchor is still that
        // control's position.
        const double anchorX = row.contains(m_barMemory) ? layout.rect(m_barMemory).center().x() : fromX;
        QString best;
        double bestDistance = 0;
        for (const QString &name : row) {
            if (!controlEnabled(name))
                continue;
            const double distance = std::abs(layout.rect(name).center().x() - anchorX);
            if (best.isEmpty() || distance < bestDistance) {
                best = name;
                bestDistance = distance;
            }
        }
        if (!best.isEmpty()) {
            m_focus = best;
            if (kBarRow.contains(best))
                m_barMemory = best;
            return true;
        }
    }
    return false;
}

void MediaPlaybackScreen::keyPressEvent(QKeyEvent *event)
{
    if (!m_isLive) {
        // On-demand pages reveal the controls and restart the hide timer on every key.
        const bool hidden = !m_controlsVisible;
        _showControlsForFiveSeconds();
        const int key = event->key();
        const bool navigation =
            key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down || isEnterKey(key);
        // Hidden controls are only revealed; Back still closes.
        if (hidden && navigation) {
            event->accept();
            return;
        }
    }
    // The base class dispatches to handleKey after this point.
    KestrovaPage::keyPressEvent(event);
    m_layer->update();
}

bool MediaPlaybackScreen::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    // Back closes the page even while the controls are hidden.
    if (isBackKey(key)) {
        closePage();
        return true;
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const int screenDirection = key == Qt::Key_Left ? -1 : 1;
        if (m_focus == kSlider && controlEnabled(kSlider)) {
            // The slider runs from the start edge: towards its end is forwards.
            const bool forwards = rtl ? screenDirection < 0 : screenDirection > 0;
            const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(skipStep);
            seekBy(forwards ? step : -step);
            return true;
        }
        // Returns false at a row's end, leaving the key unhandled.
        return moveAcross(screenDirection);
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down)
        return moveBetweenRows(key == Qt::Key_Up ? -1 : 1);
    if (isEnterKey(key)) {
        activate(m_focus);
        return true;
    }
    // Other keys are reported as unhandled.
    return false;
}

// --- the pointer ---

void MediaPlaybackScreen::mousePressEvent(QMouseEvent *event)
{
    // Hidden controls take no pointer: the press only shows them.
    m_pressWhileHidden = !m_isLive && !m_controlsVisible;
    // This happens before the base class turns the press into a handleTap call.
    _showControlsForFiveSeconds();
    KestrovaPage::mousePressEvent(event);
    m_layer->update();
}

void MediaPlaybackScreen::handleTap(const QString &name, QPointF canvasPoint)
{
    // Only controls that fade are blocked while the press revealed them; Options on a live page is
    // always visible.
    const bool fades =
        name == kBack || (!m_isLive && (kBarRow.contains(name) || name == kSlider || name == kBar || name == kTime));
    if (m_pressWhileHidden && fades)
        return;
    if (name == kSlider) {
        if (!controlEnabled(kSlider))
            return;
        m_focus = kSlider;
        // A tap on the slider starts a drag; the seek happens on release.
        m_draggingSlider = true;
        m_dragPosition = sliderValueAt(canvasPoint);
        m_layer->update();
        return;
    }
    // Retry does nothing unless something has failed.
    if (name == kRetry && !failed())
        return;
    // activate checks again that the control is enabled.
    if (name == kBack || name == kRetry || name == kOptions || kBarRow.contains(name))
        activate(name);
}

void MediaPlaybackScreen::mouseMoveEvent(QMouseEvent *event)
{
    if (m_draggingSlider) {
        // While dragging, only the shown position follows the pointer; nothing seeks yet.
        m_dragPosition = sliderValueAt(mapper().toCanvas(event->position()));
        m_layer->update();
        return;
    }
    KestrovaPage::mouseMoveEvent(event);
}

void MediaPlaybackScreen::mouseReleaseEvent(QMouseEvent *event)
{
    // A release without a drag value goes to the base class as usual.
    if (!m_draggingSlider || !m_dragPosition) {
        m_draggingSlider = false;
        KestrovaPage::mouseReleaseEvent(event);
        return;
    }
    m_draggingSlider = false;
    // The drag value is taken and cleared, so the slider follows the controller again.
    const auto target = std::chrono::milliseconds(std::llround(*std::exchange(m_dragPosition, std::nullopt)));
    const QPointer<MultiPlayerController> controller(m_controller.get());
    if (controller) {
        _control([controller, target]() -> QCoro::Task<void> {
            if (!controller)
                co_return;
            auto seek = controller->seek(target);
            co_await std::move(seek);
        });
    }
    m_layer->update();
}

double MediaPlaybackScreen::sliderValueAt(QPointF canvasPoint) const
{
    // The 8-unit inset matches the track that paintOverVideo draws.
    const QRectF track = pageLayout().rect(kSlider).adjusted(8, 0, -8, 0);
    if (track.width() <= 0)
        return 0;
    // For example, a track from 100 to 500 with the pointer at 200 gives 0.25, which is 900,000 ms
    // of a one-hour film; in right to left it gives 0.75.
    double fraction = std::clamp((canvasPoint.x() - track.left()) / track.width(), 0.0, 1.0);
    if (layoutDirection() == Qt::RightToLeft)
        fraction = 1 - fraction;
    return fraction * durationMs();
}

double MediaPlaybackScreen::durationMs() const
{
    if (!m_controller)
        return 0;
    // The controller's count is divided by 1000; shownPositionMs scales position the same way, so
    // drag values and positions share one scale.
    return double(m_controller->duration().count()) / 1000.0;
}

double MediaPlaybackScreen::shownPositionMs() const
{
    const double duration = durationMs();
    if (duration <= 0)
        return 0;
    // During a drag the drag value wins, and the result is kept between 0 and the duration; with
    // an unknown duration it is 0.
    const double position =
        m_dragPosition ? *m_dragPosition : (m_controller ? double(m_controller->position().count()) / 1000.0 : 0);
    return std::clamp(position, 0.0, duration);
}

QString MediaPlaybackScreen::timeText() const
{
    // Under the failure text the bar tells no time: nothing is playing.
    if (failed())
        return {};
    return formatTime(std::chrono::milliseconds(std::llround(shownPositionMs()))) + QStringLiteral(" / ") +
           formatTime(std::chrono::milliseconds(std::llround(durationMs())));
}

QString MediaPlaybackScreen::tooltipFor(const QString &name) const
{
    // Hidden controls get no tooltips; live pages offer tooltips only for Back and Options.
    const bool hidden = !m_isLive && !m_controlsVisible;
    if (name == kBack && !hidden)
        return QStringLiteral("Back");
    if (name == kOptions && (m_isLive || !hidden))
        return playerText(QStringLiteral("Options"));
    if (hidden || m_isLive)
        return {};
    if (name == kPlayPause)
        return playerText(offersPause() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    if (name == kRewind)
        return playerText(QStringLiteral("Back 10 seconds"));
    if (name == kForward)
        return playerText(QStringLiteral("Forward 10 seconds"));
    if (name == kVolumeDown)
        return playerText(QStringLiteral("Volume down"));
    if (name == kVolumeUp)
        return playerText(QStringLiteral("Volume up"));
    return {};
}

bool MediaPlaybackScreen::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // No tooltips while the quality menu or another overlay is open.
        showTooltip(*static_cast<QHelpEvent *>(event),
                    [this](const QString &name) { return topOverlay() ? QString() : tooltipFor(name); });
        return true;
    }
    return KestrovaPage::event(event);
}

// --- layout and painting ---

PageLayout MediaPlaybackScreen::layoutPage(const PageLayoutInput &input) const
{
    // Rectangles are laid out left to right and mirrored by `put` for right to left. Painting,
    // cursor sorting and taps therefore all see screen positions.
    PageLayout layout;
    const double w = input.size.width(), h = input.size.height();
    const auto put = [&](const QString &name, const QRectF &leftToRight) {
        layout.set(name, CanvasMapper::mirrored(leftToRight, w, input.direction));
    };
    const KestrovaTheme &theme = KestrovaTheme::current();
    put(kPicture, QRectF(0, 0, w, h));
    put(kRingName, QRectF((w - kRing) / 2, (h - kRing) / 2, kRing, kRing));

    const QFontMetricsF failureMetrics(theme.font(kFailureFont, QFont::DemiBold));
    const QFontMetricsF labelMetrics(theme.font(kLabelFont, QFont::DemiBold));
    const QString unavailable = AppLanguage::translate(QStringLiteral("Channel unavailable"));
    const double failureWidth = std::min(w - 2 * kMargin, failureMetrics.horizontalAdvance(unavailable) + 4);
    const double retryWidth =
        labelMetrics.horizontalAdvance(AppLanguage::translate(QStringLiteral("Retry"))) + kIcon + 48;
    // The failure column (text, a 16-unit gap, then Retry) is centred vertically on the page.
    const double column = failureMetrics.height() + 16 + kButton;
    const double top = (h - column) / 2;
    put(kFailureText, QRectF((w - failureWidth) / 2, top, failureWidth, failureMetrics.height()));
    put(kRetry, QRectF((w - retryWidth) / 2, top + failureMetrics.height() + 16, retryWidth, kButton));

    put(kBack, QRectF(kMargin, kMargin, kButton, kButton));
    const double optionsWidth = labelMetrics.horizontalAdvance(playerText(QStringLiteral("Options"))) + kIcon + 40;
    if (m_isLive) {
        put(kOptions, QRectF(w - kMargin - optionsWidth, kMargin, optionsWidth, kButton));
    } else {
        const QRectF bar(kMargin, h - kMargin - kBarHeight, w - 2 * kMargin, kBarHeight);
        put(kBar, bar);
        const QFontMetricsF timeMetrics(theme.font(kTimeFont));
        const double timeWidth = timeMetrics.horizontalAdvance(QStringLiteral("00:00:00 / 00:00:00")) + 8;
        // First bar row: the time at the start, sized for the widest "00:00:00 / 00:00:00", with
        // the slider filling the rest.
        const QRectF time(bar.left() + 20, bar.top() + 12, timeWidth, 32);
        put(kTime, time);
        put(kSlider, QRectF(time.right() + 16, time.top(), bar.right() - 20 - time.right() - 16, time.height()));
        const double volumeWidth = timeMetrics.horizontalAdvance(QStringLiteral("100%")) + 20;
        double total = 0;
        // Second row width: the widths of all seven controls plus six gaps (one too many is added,
        // then removed), centred on the page.
        for (const QString &name : kBarRow)
            total += (name == kVolume ? volumeWidth : name == kOptions ? optionsWidth : kBarButton) + kBarGap;
        total -= kBarGap;
        double x = (w - total) / 2;
        for (const QString &name : kBarRow) {
            const double width = name == kVolume ? volumeWidth : name == kOptions ? optionsWidth : kBarButton;
            put(name, QRectF(x, bar.top() + 56, width, kBarButton));
            x += width + kBarGap;
        }
    }

    const QFontMetricsF titleMetrics(theme.font(kTitleFont, QFont::Bold, true));
    // The title is at most 72% of the width; paint elides anything longer.
    const double titleWidth = std::min(titleMetrics.horizontalAdvance(m_title) + 8, 0.72 * w);
    put(kTitle, QRectF((w - titleWidth) / 2, kMargin, titleWidth, kButton));
    return layout;
}

void MediaPlaybackScreen::paintPage(QPainter &, const PageLayout &)
{
    // Only the backdrop lies under the picture; the rest is the layer's.
}

void MediaPlaybackScreen::paintFocus(QPainter &painter, const QRectF &rect, double radius)
{
    // A focus plate: the focus fill with a primary-coloured outline at least 2 units wide.
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setPen(QPen(theme.colorScheme.primary, std::max(2.0, theme.outlinedButton.width)));
    painter.setBrush(theme.focusColor);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void MediaPlaybackScreen::paintControl(QPainter &painter, const QString &name, const QRectF &rect, bool enabled)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // Disabled controls are drawn in translucent white.
    const QColor ink = enabled ? QColor(Qt::white) : QColor(255, 255, 255, 90);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const bool focused = m_focus == name;
    // Options is a pill with the icon at the start edge and the label after it.
    if (name == kOptions) {
        const double radius = rect.height() / 2;
        if (focused)
            paintFocus(painter, rect, radius);
        const QRectF icon(rtl ? rect.right() - 16 - kIcon : rect.left() + 16, rect.center().y() - kIcon / 2, kIcon,
                          kIcon);
        icons::settings(painter, icon, ink);
        const QRectF text = rtl ? QRectF(rect.left() + 8, rect.top(), rect.width() - 32 - kIcon, rect.height())
                                : QRectF(icon.right() + 8, rect.top(), rect.right() - icon.right() - 16, rect.height());
        painter.setFont(theme.font(kLabelFont, QFont::DemiBold));
        painter.setPen(ink);
        painter.drawText(text, int(Qt::AlignVCenter | startEdge(rtl)), playerText(QStringLiteral("Options")));
        return;
    }
    if (name == kVolume) {
        // A figure, not a control: it reads as live while the engine is.
        painter.setFont(theme.font(kTimeFont, QFont::DemiBold));
        painter.setPen(usable() ? QColor(Qt::white) : QColor(255, 255, 255, 90));
        const double volume = m_controller ? m_controller->volume() : 0;
        painter.drawText(rect, Qt::AlignCenter, QString::number(std::lround(volume)) + u'%');
        return;
    }
    // The remaining bar buttons are a centred icon, on the focus plate when focused.
    if (focused)
        paintFocus(painter, rect, rect.height() / 2);
    const QRectF icon(rect.center().x() - 14, rect.center().y() - 14, 28, 28);
    if (name == kPlayPause) {
        if (offersPause())
            icons::pause(painter, icon, ink);
        else
            icons::play(painter, icon, ink);
    } else if (name == kRewind || name == kForward) {
        icons::skip(painter, icon, ink, name == kForward);
    } else if (name == kVolumeDown || name == kVolumeUp) {
        icons::volume(painter, icon, ink, name == kVolumeUp);
    }
}

void MediaPlaybackScreen::paintOverVideo(QPainter &painter)
{
    // Items are drawn in order (failure or ring, controls, title, menu, message), so later ones
    // lie on top.
    const PageLayout &layout = pageLayout();
    const PageLayoutInput input = layoutInput();
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = input.direction == Qt::RightToLeft;
    const qint64 now = AnimationClock::instance().now();
    const VideoView *view = m_controller ? videoViewOf(*m_controller) : nullptr;

    // The picture area: the failure column, or the ring (over a dimmed surface while loading).
    if (failed()) {
        ++m_failurePaints;
        painter.setFont(theme.font(kFailureFont, QFont::DemiBold));
        painter.setPen(theme.colorScheme.onSurface);
        const QRectF textRect = layout.rect(kFailureText);
        painter.drawText(textRect, Qt::AlignCenter,
                         QFontMetricsF(painter.font())
                             .elidedText(AppLanguage::translate(QStringLiteral("Channel unavailable")), Qt::ElideRight,
                                         textRect.width()));
        const QRectF retry = layout.rect(kRetry);
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.raisedButton.fill);
        painter.drawRoundedRect(retry, retry.height() / 2, retry.height() / 2);
        painter.restore();
        if (m_focus == kRetry)
            paintFocus(painter, retry, retry.height() / 2);
        const QColor ink = theme.raisedButton.foreground;
        const QRectF icon(rtl ? retry.right() - 18 - kIcon : retry.left() + 18, retry.center().y() - kIcon / 2, kIcon,
                          kIcon);
        icons::refresh(painter, icon, ink);
        painter.setFont(theme.font(kLabelFont, QFont::DemiBold));
        painter.setPen(ink);
        const QRectF label =
            rtl ? QRectF(retry.left(), retry.top(), retry.width() - 26 - kIcon, retry.height())
                : QRectF(icon.right() + 8, retry.top(), retry.right() - icon.right() - 8, retry.height());
        painter.drawText(label, Qt::AlignCenter, AppLanguage::translate(QStringLiteral("Retry")));
    } else if (ringShown()) {
        // The picture is dimmed only once a view exists; before that the ring is drawn over the
        // plain backdrop.
        if (view)
            painter.fillRect(layout.rect(kPicture), QColor(0, 0, 0, 153));
        // The angle follows the clock: 250 ms into a turn gives 90 degrees.
        icons::loadingRing(painter, layout.rect(kRingName), theme.progressColor,
                           double(now % kRingTurnMs) / kRingTurnMs * 360);
    }

    const double opacity = controlsOpacity();
    if (opacity > 0) {
        painter.save();
        // Back and the bar fade together at the controls' opacity.
        painter.setOpacity(opacity);
        const QRectF back = layout.rect(kBack);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 128));
        painter.drawEllipse(back);
        if (m_focus == kBack)
            paintFocus(painter, back, back.height() / 2);
        icons::back(painter, back.adjusted(12, 12, -12, -12), Qt::white, rtl);

        if (m_isLive) {
            const QRectF plate = layout.rect(kOptions);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 150));
            painter.drawRoundedRect(plate, 14, 14);
            paintControl(painter, kOptions, plate, controlEnabled(kOptions));
        } else {
            const QRectF bar = layout.rect(kBar);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 222)); // black at 87 %
            painter.drawRoundedRect(bar, 16, 16);

            painter.setFont(theme.font(kTimeFont));
            painter.setPen(Qt::white);
            painter.drawText(layout.rect(kTime), int(Qt::AlignVCenter | startEdge(rtl)), timeText());

            const QRectF slider = layout.rect(kSlider);
            const bool seekEnabled = controlEnabled(kSlider);
            if (m_focus == kSlider)
                paintFocus(painter, slider, slider.height() / 2);
            const QRectF track = slider.adjusted(8, 0, -8, 0);
            const double duration = durationMs();
            // With an unknown duration, or a failure, the fill is empty and the knob sits at the
            // start edge.
            const double fraction = duration > 0 && !failed() ? shownPositionMs() / duration : 0;
            const double y = track.center().y();
            painter.fillRect(QRectF(track.left(), y - 2, track.width(), 4), QColor(255, 255, 255, 70));
            // Both the knob and the fill run from the start edge.
            const double knobX =
                rtl ? track.right() - fraction * track.width() : track.left() + fraction * track.width();
            const QColor fill = seekEnabled ? theme.colorScheme.primary : QColor(255, 255, 255, 90);
            painter.fillRect(rtl ? QRectF(knobX, y - 2, track.right() - knobX, 4)
                                 : QRectF(track.left(), y - 2, knobX - track.left(), 4),
                             fill);
            // A failed film has no place on the bar to mark.
            if (!failed()) {
                painter.setBrush(seekEnabled ? QColor(Qt::white) : QColor(255, 255, 255, 90));
                painter.drawEllipse(QPointF(knobX, y), 7, 7);
            }

            for (const QString &name : kBarRow)
                paintControl(painter, name, layout.rect(name), controlEnabled(name));
        }
        painter.restore();
    }

    if (titleShown() && !m_title.isEmpty()) {
        const QRectF titleRect = layout.rect(kTitle);
        const QFont font = theme.font(kTitleFont, QFont::Bold, true);
        painter.setFont(font);
        // A light metallic sheen, top to bottom.
        QLinearGradient metal(titleRect.topLeft(), titleRect.bottomLeft());
        metal.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        metal.setColorAt(0.55, QColor(0xC9, 0xD6, 0xE0));
        metal.setColorAt(1, QColor(0xF2, 0xF7, 0xFB));
        const QString shown = QFontMetricsF(font).elidedText(m_title, Qt::ElideRight, titleRect.width());
        // A soft shadow keeps it legible over a bright picture.
        painter.setPen(QColor(0, 0, 0, 110));
        painter.drawText(titleRect.translated(0, 1.5), Qt::AlignCenter, shown);
        painter.setPen(QPen(QBrush(metal), 1));
        painter.drawText(titleRect, Qt::AlignCenter, shown);
    }

    if (const MediaPlaybackQualityPopup *popup = qualityPopup())
        popup->paintOverVideo(painter, input);

    if (!m_message.isEmpty()) {
        const QFont font = theme.font(kLabelFont);
        const QFontMetricsF metrics(font);
        const double width = std::min(input.size.width() - 2 * kMargin, metrics.horizontalAdvance(m_message) + 44);
        // The message sits 12 units above the bar, or 96 above the bottom on live pages.
        const double bottom = m_isLive ? input.size.height() - 96 : layout.rect(kBar).top() - 12;
        const QRectF box((input.size.width() - width) / 2, bottom - metrics.height() - 20, width,
                         metrics.height() + 20);
        painter.save();
        painter.setPen(QPen(theme.dialog.shape.color, 1));
        painter.setBrush(theme.message.background);
        painter.drawRoundedRect(box, 12, 12);
        painter.setFont(font);
        painter.setPen(theme.message.text);
        painter.drawText(box, Qt::AlignCenter, metrics.elidedText(m_message, Qt::ElideRight, box.width() - 24));
        painter.restore();
    }
}

// --- the quality menu ---

MediaPlaybackQualityPopup::MediaPlaybackQualityPopup(MediaPlaybackScreen &page, QList<PlaybackQualityEntry> entries,
                                                     QRectF anchor)
    : m_page(page), m_entries(std::move(entries)), m_anchor(anchor)
{
    // On the saved choice when it can be chosen, else on "Auto".
    const QString saved = MediaPlaybackScreen::presetValue(AppPlayerSettings::videoQuality.get());
    // The last matching entry wins. When none matches, the cursor keeps its initial value.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].value == saved && m_entries[i].enabled)
            m_cursor = i;
    }
}

QRectF MediaPlaybackQualityPopup::frame(const PageLayoutInput &input) const
{
    // The height fits every entry plus padding at the top and bottom.
    const double height = m_entries.size() * MediaPlaybackScreen::qualityRowHeight + 2 * kPopupPadding;
    const bool rtl = input.direction == Qt::RightToLeft;
    // Aligned with the button's end edge: below the live plate, above the bar's button.
    double x = rtl ? m_anchor.left() : m_anchor.right() - kPopupWidth;
    // The max keeps the range valid in a window narrower than the popup and both margins.
    x = std::clamp(x, kMargin, std::max(kMargin, input.size.width() - kMargin - kPopupWidth));
    // An anchor in the top half (the live Options plate) opens the menu below it; the bar's button
    // opens it above. It never rises past the top margin.
    const bool below = m_anchor.center().y() < input.size.height() / 2;
    const double y = below ? m_anchor.bottom() + 8 : m_anchor.top() - 8 - height;
    return QRectF(x, std::max(kMargin, y), kPopupWidth, height);
}

QRectF MediaPlaybackQualityPopup::rowRect(const PageLayoutInput &input, int index) const
{
    const QRectF box = frame(input);
    return QRectF(box.left() + kPopupPadding, box.top() + kPopupPadding + index * MediaPlaybackScreen::qualityRowHeight,
                  box.width() - 2 * kPopupPadding, MediaPlaybackScreen::qualityRowHeight);
}

int MediaPlaybackQualityPopup::rowAt(QPointF point) const
{
    // Returns -1 when the point lies in no row.
    const PageLayoutInput input = m_page.layoutInput();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (rowRect(input, i).contains(point))
            return i;
    }
    return -1;
}

void MediaPlaybackQualityPopup::choose(int index)
{
    // Everything used later is copied into locals before close(); after it only those locals are
    // used.
    const QString value = m_entries[index].value;
    MediaPlaybackScreen &page = m_page;
    close();
    // The guard stops the selection if the page is gone by the time it runs; errors show as a page
    // message.
    page._control([&page, value, guard = QPointer<MediaPlaybackScreen>(&page)]() -> QCoro::Task<void> {
        if (!guard)
            co_return;
        auto select = page._selectQuality(value);
        co_await std::move(select);
    });
    page.m_layer->update();
}

bool MediaPlaybackQualityPopup::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        MediaPlaybackScreen &page = m_page;
        close();
        page.m_layer->update();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int step = key == Qt::Key_Up ? -1 : 1;
        // The cursor skips disabled rows and stays put at either end.
        for (int i = m_cursor + step; i >= 0 && i < m_entries.size(); i += step) {
            if (m_entries[i].enabled) {
                m_cursor = i;
                break;
            }
        }
        return true;
    }
    // Enter chooses only an enabled row under the cursor; the key is taken either way.
    if (isEnterKey(key)) {
        if (m_cursor >= 0 && m_cursor < m_entries.size() && m_entries[m_cursor].enabled)
            choose(m_cursor);
        return true;
    }
    // The menu keeps the cursor keys from the page behind it.
    return key == Qt::Key_Left || key == Qt::Key_Right;
}

bool MediaPlaybackQualityPopup::handleTap(QPointF point)
{
    // Tapping a disabled row does nothing; tapping outside the frame closes the menu. Every tap is
    // taken, so the page behind gets none while the menu is open.
    const int row = rowAt(point);
    if (row >= 0) {
        if (m_entries[row].enabled)
            choose(row);
        return true;
    }
    if (!frame(m_page.layoutInput()).contains(point)) {
        MediaPlaybackScreen &page = m_page;
        close();
        page.m_layer->update();
    }
    return true;
}

void MediaPlaybackQualityPopup::handleHover(QPointF point)
{
    const int row = rowAt(point);
    // Hover moves the cursor only onto enabled rows.
    if (row >= 0 && m_entries[row].enabled && row != m_cursor) {
        m_cursor = row;
        m_page.m_layer->update();
    }
}

void MediaPlaybackQualityPopup::paintOverVideo(QPainter &painter, const PageLayoutInput &input) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = input.direction == Qt::RightToLeft;
    const QRectF box = frame(input);
    painter.save();
    painter.setPen(QPen(theme.dialog.shape.color, 1));
    painter.setBrush(withAlpha(kestrovaColor(KestrovaColors::surface), 0.96));
    painter.drawRoundedRect(box, 14, 14);
    for (int i = 0; i < m_entries.size(); ++i) {
        const PlaybackQualityEntry &entry = m_entries[i];
        const QRectF row = rowRect(input, i);
        if (i == m_cursor && entry.enabled) {
            painter.setPen(QPen(theme.colorScheme.primary, std::max(2.0, theme.outlinedButton.width)));
            painter.setBrush(theme.focusColor);
            painter.drawRoundedRect(row.adjusted(1, 1, -1, -1), 10, 10);
        }
        // The note row is drawn smaller and at normal weight and wraps if long; disabled rows use
        // 40% of the text colour.
        const bool note = entry.value.isEmpty();
        painter.setFont(theme.font(note ? 12 : kLabelFont, note ? QFont::Normal : QFont::DemiBold));
        painter.setPen(entry.enabled ? theme.colorScheme.onSurface : withAlpha(theme.colorScheme.onSurface, 0.4));
        const QRectF text = row.adjusted(16, 0, -16, 0);
        painter.drawText(text, int(Qt::AlignVCenter | startEdge(rtl) | Qt::TextWordWrap), entry.label);
    }
    painter.restore();
}

// --- entry for live channels ---

QCoro::Task<void> openLivePlayback(PageNavigator &navigator, QString title, QString url)
{
    // Pushes a live page and completes only after the page has closed and its controller has
    // finished disposing. The close callback links the two through completeAfter.
    const auto disposed = CompletionSignal::make();
    auto *page =
        new MediaPlaybackScreen(std::move(title), std::move(url), true, [disposed](QCoro::Task<void> disposal) {
            completeAfter(std::move(disposal), disposed);
        });
    navigator.push(page);
    auto closed = navigator.closed(page);
    co_await std::move(closed);
    auto done = disposed->wait();
    co_await done;
}

} // namespace vk
