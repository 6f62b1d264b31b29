#include "shell/velmora_app.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "playback/mpv_library.h"
#include "prefs/app_accessibility_settings.h"
#include "prefs/app_buffer_length.h"
#include "prefs/app_clock_format.h"
#include "prefs/app_clock_weather.h"
#include "prefs/app_density.h"
#include "prefs/app_language.h"
#include "prefs/app_parental_controls.h"
#include "prefs/app_player_settings.h"
#include "screens/splash/splash_screen.h"
#include "services/playlist_services.h"
#include "shell/data_reset.h"
#include "shell/startup_gate.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/kestrova_page.h"
#include "ui/kestrova_viewport.h"
#include "ui/page_navigator.h"
#include "ui/transient_message.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace vk {

namespace {

// The window's message bar: drawn over every page in canvas units, never
// taking a key or a press.
class MessageBar : public QWidget {
public:
    explicit MessageBar(QWidget *parent) : QWidget(parent), m_message(new TransientMessage(this))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        connect(m_message, &TransientMessage::changed, this, [this] {
            setVisible(m_message->visible());
            raise();
            update();
        });
    }
    TransientMessage *message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KestrovaViewport::Metrics metrics = KestrovaViewport::metricsFor(size());
        if (metrics.empty)
            return;
        QPainter painter(this);
        painter.scale(metrics.scale, metrics.scale);
        m_message->paint(painter, metrics.canvas);
    }

private:
    TransientMessage *m_message;
};

} // namespace

VelmoraApp::VelmoraApp(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setPalette(QPalette(kestrovaColor(KestrovaColors::background)));
    m_themeTo = themeForSettings();
    KestrovaTheme::install(m_themeTo);
    qApp->installEventFilter(this);
    auto *bar = new MessageBar(this);
    m_messageBar = bar;
    m_message = bar->message();
    m_dataReset = new DataReset(this);

    // Settings that cannot be kept are told: once when the store opens, then
    // at every write that fails. The store may call from any thread.
    const QPointer<VelmoraApp> self(this);
    KeyValueStore::setWriteFailureListener([self](KeyValueStore::WriteProblem problem) {
        QMetaObject::invokeMethod(
            qApp,
            [self, problem] {
                if (self)
                    self->showStoreProblem(problem);
            },
            Qt::QueuedConnection);
    });
    if (const auto problem = KeyValueStore::takeStartProblem(); problem != KeyValueStore::WriteProblem::None)
        QTimer::singleShot(0, this, [this, problem] { showStoreProblem(problem); });
}

void VelmoraApp::showStoreProblem(KeyValueStore::WriteProblem problem)
{
    // Found while the splash shows: told with the first page after it,
    // which the user is looking at, in the language read meanwhile.
    if (!m_pastSplash) {
        m_pendingStoreProblem = problem;
        return;
    }
    // A page that told its own failure already is not talked over.
    if (m_message->visible())
        return;
    showWindowMessage(AppLanguage::translate(KeyValueStore::writeProblemText(problem)));
}

VelmoraApp::~VelmoraApp()
{
    KeyValueStore::setWriteFailureListener(nullptr);
    qApp->removeEventFilter(this);
    AnimationClock::instance().unsubscribe(m_blendTick);
}

KestrovaTheme VelmoraApp::themeForSettings()
{
    KestrovaTheme theme = KestrovaTheme::create(AppAccessibilitySettings::highContrast.get());
    const bool larger = AppAccessibilitySettings::largerFocus.get();
    theme.focusColor = kestrovaColor(KestrovaColors::white, larger ? 0.45 : 0.12);
    theme.outlinedButton.color = kestrovaColor(KestrovaColors::white, larger ? 0.9 : 0.3);
    theme.outlinedButton.width = larger ? 3 : 1;
    theme.focusOutline.width = larger ? 4 : 2;
    theme.textScale = AppAccessibilitySettings::textSize.get().scaleFactor();
    return theme;
}

namespace {

// The saved services against the keyring, once a start: a list lost with a
// damaged settings store comes back from the records, and records no list
// names (a save killed halfway) go.
QCoro::Task<void> checkSavedServices(QPointer<VelmoraApp> app)
{
    int recovered = 0;
    try {
        auto checking = PlaylistServices::checkRecordsAtStart();
        recovered = co_await std::move(checking);
        if (recovered > 0) {
            // Told in the chosen language, which may not have been read yet.
            auto language = AppLanguage::initialize();
            co_await std::move(language);
        }
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Saved services could not be checked at start: ") + errorKind(error));
    }
    if (recovered <= 0 || !app)
        co_return;
    const QString text =
        PlaylistServices::serviceText(QStringLiteral("Saved playlists recovered from the keyring: %1")).arg(recovered);
    // A lost list comes with the home's own word that the settings were
    // reset, in the same place: this one follows it. A timer of the app's,
    // so nothing waits on past the app's end.
    QTimer::singleShot(TransientMessage::durationMs + 2000, app.data(), [app, text] {
        if (app)
            app->showWindowMessage(text);
    });
}

} // namespace

void VelmoraApp::start()
{
    if (started())
        return;
    m_navigator = new PageNavigator;
    m_navigator->setEmptyStackPage([this] { return makeGate(); });
    m_viewport = new KestrovaViewport(m_navigator, this);
    m_viewport->setGeometry(rect());
    m_messageBar->setGeometry(rect());
    m_messageBar->raise();
    QWidget *gate = makeGate();
    m_navigator->push(gate);
    // The gate is never popped; only a data reset's replaceAll takes it (an
    // emptied stack gets a new, pinned one).
    m_navigator->setPinned(gate, true);
    m_viewport->show();

    // The language, then the five accessibility values: each restyles the shell.
    AppLanguage::dependOn(this, [this] { restyle(true); });
    for (auto *value : {&AppAccessibilitySettings::uiSounds, &AppAccessibilitySettings::highContrast,
                        &AppAccessibilitySettings::reduceMotion, &AppAccessibilitySettings::largerFocus}) {
        value->subscribe(this, std::function<void()>([this] { restyle(true); }));
    }
    AppAccessibilitySettings::textSize.subscribe(this, std::function<void()>([this] { restyle(true); }));
    restyle(false);

    // After the first frame (or soon, should none be painted): the settings
    // models, not waited for (their defaults show until they have read), and
    // the media engine's preparation for players. Nothing on the first frame
    // depends on them, and a fresh store costs its schema's disk syncs.
    auto once = std::make_shared<bool>(false);
    const auto afterFirstFrame = [once, self = QPointer<VelmoraApp>(this)] {
        if (*once)
            return;
        *once = true;
        checkSavedServices(self);
        // In this order; a task let go of runs on by itself.
        auto language = AppLanguage::initialize();
        auto density = AppDensity::initialize();
        auto clock = AppClock::initialize();
        auto clockWeather = AppClockWeatherSettings::initialize();
        auto buffer = AppBufferSettings::initialize();
        auto player = AppPlayerSettings::initialize();
        auto accessibility = AppAccessibilitySettings::initialize();
        auto parental = AppParentalControls::initialize();
        MpvLibrary::prepareForPlayers();
    };
    connect(this, &VelmoraApp::firstFrame, this, [afterFirstFrame] { QTimer::singleShot(0, afterFirstFrame); });
    QTimer::singleShot(firstFrameWaitMs, this, afterFirstFrame);
}

QWidget *VelmoraApp::makeGate()
{
    auto *gate = new StartupGate;
    connect(gate, &StartupGate::homeShown, this, [this] {
        m_pastSplash = true;
        if (m_pendingStoreProblem != KeyValueStore::WriteProblem::None)
            showStoreProblem(std::exchange(m_pendingStoreProblem, KeyValueStore::WriteProblem::None));
    });
    if (!m_firstFrameSent) {
        if (auto *splash = qobject_cast<SplashScreen *>(gate->content())) {
            connect(
                splash, &KestrovaCanvasWidget::painted, this,
                [this] {
                    if (!m_firstFrameSent) {
                        m_firstFrameSent = true;
                        Q_EMIT firstFrame();
                    }
                },
                Qt::SingleShotConnection);
        }
    }
    return gate;
}

void VelmoraApp::restyle(bool animate)
{
    const KestrovaTheme target = themeForSettings();
    setLayoutDirection(AppLanguage::isRtl() ? Qt::RightToLeft : Qt::LeftToRight);
    if (m_navigator)
        m_navigator->setAnimated(!AppAccessibilitySettings::reduceMotion.get());

    const auto repaint = [this] {
        update();
        for (QWidget *widget : findChildren<QWidget *>())
            widget->update();
    };
    const auto relayoutPages = [this] {
        for (KestrovaPage *page : findChildren<KestrovaPage *>())
            page->restyle();
    };

    AnimationClock::instance().unsubscribe(m_blendTick);
    m_blendTick = {};
    if (!animate || AppAccessibilitySettings::reduceMotion.get() || target == m_themeTo) {
        m_themeTo = target;
        KestrovaTheme::install(target);
        relayoutPages();
        repaint();
        return;
    }
    // Colours and border widths blend linearly from what is shown now; the
    // text scale is the target's at once, so pages lay out once.
    m_themeFrom = KestrovaTheme::current();
    m_themeTo = target;
    m_blendStart = AnimationClock::instance().now();
    KestrovaTheme::install(KestrovaTheme::blend(m_themeFrom, m_themeTo, 0));
    relayoutPages();
    repaint();
    m_blendTick = AnimationClock::instance().subscribe(this, [this, repaint, relayoutPages](qint64 now) {
        const double t = std::clamp(double(now - m_blendStart) / themeBlendMs, 0.0, 1.0);
        KestrovaTheme::install(t >= 1 ? m_themeTo : KestrovaTheme::blend(m_themeFrom, m_themeTo, t));
        if (t >= 1) {
            AnimationClock::instance().unsubscribe(m_blendTick);
            m_blendTick = {};
            // Pictures the pages kept during the blend hold its first colours
            // and widths: the end of the blend restyles once more.
            relayoutPages();
        }
        repaint();
    });
}

void VelmoraApp::keyPressEvent(QKeyEvent *event)
{
    // Only what no page handled arrives here; it goes on unconsumed.
    if (AppAccessibilitySettings::uiSounds.get())
        ClickSound::play();
    event->ignore();
}

bool VelmoraApp::eventFilter(QObject *watched, QEvent *event)
{
    // A press reaches the window once before it travels through the widgets.
    if (event->type() == QEvent::MouseButtonPress && AppAccessibilitySettings::uiSounds.get()) {
        auto *window = qobject_cast<QWindow *>(watched);
        if (window && window == this->window()->windowHandle())
            ClickSound::play();
    }
    return false;
}

void VelmoraApp::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_viewport)
        m_viewport->setGeometry(rect());
    m_messageBar->setGeometry(rect());
}

void VelmoraApp::showWindowMessage(const QString &text)
{
    m_message->show(text);
}

QCoro::Task<void> VelmoraApp::resetAllData(QString doneMessage)
{
    auto reset = m_dataReset->run(std::move(doneMessage));
    co_await std::move(reset);
}

} // namespace vk
