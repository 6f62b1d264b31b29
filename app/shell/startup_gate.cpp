#include "shell/startup_gate.h"

#include "base/key_value_store.h"
#include "screens/splash/splash_screen.h"
#include "shell/home_placeholder.h"
#include "ui/kestrova_page.h"
#include "ui/page_navigator.h"
#include "ui/startup_trace.h"

#include <QPointer>
#include <QResizeEvent>

#include <exception>

namespace vk {

namespace {

QCoro::Task<QString> readSavedPlaylistId()
{
    try {
        co_return KeyValueStore::instance().getString(StartupGate::activePlaylistIdKey).value_or(QString());
    } catch (const std::exception &) {
        // An unreadable store is no saved playlist: the home shows none.
        co_return QString();
    }
}

StartupGate::SavedPlaylistReader &reader()
{
    static StartupGate::SavedPlaylistReader r = &readSavedPlaylistId;
    return r;
}

QWidget *makePlaceholder()
{
    return new HomePlaceholder;
}

StartupGate::HomeFactory &homeFactory()
{
    static StartupGate::HomeFactory f = &makePlaceholder;
    return f;
}

} // namespace

void StartupGate::setSavedPlaylistReader(SavedPlaylistReader r)
{
    reader() = r ? std::move(r) : SavedPlaylistReader(&readSavedPlaylistId);
}

void StartupGate::setHomeFactory(HomeFactory factory)
{
    // An empty factory puts the placeholder back, as an empty reader does.
    homeFactory() = factory ? std::move(factory) : HomeFactory(&makePlaceholder);
}

StartupGate::StartupGate(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    startupTrace("gate_start");
    auto *splash = new SplashScreen;
    connect(
        splash, &KestrovaCanvasWidget::painted, this, [] { startupTrace("splash_frame"); }, Qt::SingleShotConnection);
    setContent(splash);

    // A coarse timer may fire up to 5 % early; the two seconds are a minimum.
    m_splashTimer.setSingleShot(true);
    m_splashTimer.setTimerType(Qt::PreciseTimer);
    m_splashTimer.setInterval(minimumSplashMs);
    connect(&m_splashTimer, &QTimer::timeout, this, [this] {
        if (!KestrovaPage::onStack(this))
            return;
        m_minimumSplashElapsed = true;
        rebuild();
    });
    m_splashTimer.start();
    // The read starts without waiting, but after the splash's first frame:
    // on a fresh profile the store's first open costs disk syncs that the
    // first frame need not wait for. Without a frame (a hidden window) soon anyway.
    connect(
        splash, &KestrovaCanvasWidget::painted, this, [this] { QTimer::singleShot(0, this, [this] { startRead(); }); },
        Qt::SingleShotConnection);
    QTimer::singleShot(readWaitMs, this, [this] { startRead(); });
}

void StartupGate::startRead()
{
    if (m_readStarted)
        return;
    m_readStarted = true;
    _checkSavedPlaylist();
}

StartupGate::~StartupGate()
{
    m_splashTimer.stop();
}

QCoro::Task<void> StartupGate::_checkSavedPlaylist()
{
    const QPointer<StartupGate> self(this);
    auto read = reader()();
    const QString id = co_await std::move(read);
    if (!self || !KestrovaPage::onStack(self))
        co_return;
    m_hasSavedPlaylist = !id.isEmpty();
    rebuild();
}

void StartupGate::rebuild()
{
    if (m_homeShown || !m_minimumSplashElapsed || !m_hasSavedPlaylist)
        return;
    m_homeShown = true;
    QWidget *home = homeFactory()();
    if (auto *canvas = qobject_cast<KestrovaCanvasWidget *>(home)) {
        connect(
            canvas, &KestrovaCanvasWidget::painted, this, [] { startupTrace("page_ready"); }, Qt::SingleShotConnection);
    }
    setContent(home);
    Q_EMIT homeShown();
}

void StartupGate::setContent(QWidget *content)
{
    const bool hadFocus = m_content && m_content->hasFocus();
    delete m_content;
    m_content = content;
    m_content->setParent(this);
    m_content->setGeometry(rect());
    setFocusProxy(m_content);
    m_content->show();
    if (hadFocus || (PageNavigator::of(this) && PageNavigator::of(this)->top() == this))
        m_content->setFocus(Qt::OtherFocusReason);
}

void StartupGate::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

} // namespace vk
