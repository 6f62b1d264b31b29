/*
 * Plays one live address in the preview panel, and queues the teardown of every preview controller
 * in the process. Each open first stops the current controller and releases it into a global
 * chain, then waits for the chain to drain. Only then does it read the stream headers and start a
 * fresh controller. A generation counter, bumped by every stop, lets each asynchronous open notice
 * after every await that a later open, a suspend or a close has overtaken it, and give up.
 */
#include "screens/live_tv/inline_preview.h"

#include "playback/multi_player.h"
#include "screens/playback/open_player.h"
#include "services/stream_headers.h"
#include "ui/video_view.h"

#include <QUrl>

#include <QCoroTimer>

namespace vk {

namespace {

using namespace std::chrono_literals;

// Process-wide, so a test that shortens it affects every preview until it is set back.
std::chrono::milliseconds g_settleTime = 250ms;

std::shared_ptr<CompletionSignal> &chainTail()
{
    // The chain starts with an already completed signal, so the first release disposes at once.
    static std::shared_ptr<CompletionSignal> tail = [] {
        auto done = CompletionSignal::make();
        done->complete();
        return done;
    }();
    return tail;
}

QCoro::Task<void> disposeAfter(std::shared_ptr<CompletionSignal> before,
                               std::unique_ptr<MultiPlayerController> controller,
                               std::shared_ptr<CompletionSignal> done)
{
    auto earlier = before->wait();
    co_await earlier;
    // A null controller only passes the turn on, keeping the order intact.
    if (controller) {
        auto dispose = controller->dispose();
        co_await std::move(dispose);
        // Only now: deleted mid-dispose, it would stop waiting for its starts.
        controller.reset();
    }
    // Completing only after the reset lets the next disposal in the chain begin once this
    // controller is gone.
    done->complete();
}

} // namespace

std::shared_ptr<CompletionSignal> PreviewEngineChain::release(std::unique_ptr<MultiPlayerController> controller)
{
    auto done = CompletionSignal::make();
    // The new signal becomes the tail before the disposal starts, so any later release waits for
    // this one.
    auto before = std::exchange(chainTail(), done);
    // The task is not awaited: it runs on alone and outlives the preview that released the
    // controller.
    disposeAfter(std::move(before), std::move(controller), done);
    return done;
}

QCoro::Task<void> PreviewEngineChain::drained()
{
    // Releases may join while we wait: wait until the tail stays completed.
    for (;;) {
        // Re-read each time round: a release during the wait swaps in a new tail, which must also
        // complete.
        std::shared_ptr<CompletionSignal> tail = chainTail();
        if (tail->completed())
            co_return;
        auto wait = tail->wait();
        co_await wait;
    }
}

std::chrono::milliseconds InlinePreview::settleTime()
{
    return g_settleTime;
}

void InlinePreview::setSettleTimeForTests(std::chrono::milliseconds time)
{
    g_settleTime = time;
}

InlinePreview::InlinePreview(QString url, QObject *parent) : QObject(parent), m_url(std::move(url)) {}

InlinePreview::~InlinePreview()
{
    close();
}

bool InlinePreview::isUsableAddress(const QString &url)
{
    // The players' rule; the preview's refusal stays its own quiet text.
    return playableAddress(url);
}

void InlinePreview::start()
{
    _openPreview(false);
}

void InlinePreview::setUrl(QString url)
{
    // Same address: the running preview is left alone.
    if (url == m_url)
        return;
    m_url = std::move(url);
    // While suspended or closed the address is only stored, so resume() opens the latest one.
    if (m_suspended || m_closed)
        return;
    _openPreview(true);
}

QCoro::Task<void> InlinePreview::suspend()
{
    // Set before the stop, so an open waiting in its settle pause or drain sees it is no longer
    // current.
    m_suspended = true;
    _stopPreview();
    Q_EMIT changed();
    auto drained = PreviewEngineChain::drained();
    co_await std::move(drained);
}

void InlinePreview::resume()
{
    // A closed preview never reopens.
    if (m_closed)
        return;
    m_suspended = false;
    _openPreview(false);
}

void InlinePreview::close()
{
    if (m_closed)
        return;
    // Both flags are set, so any pending open and any later setUrl() or resume() stays idle.
    m_closed = true;
    m_suspended = true;
    _stopPreview();
}

std::shared_ptr<CompletionSignal> InlinePreview::_stopPreview()
{
    // Bumping the generation makes every open still in flight fail its current() check at its next
    // step.
    ++m_openGeneration;
    std::unique_ptr<MultiPlayerController> controller = std::move(m_controller);
    // Disconnected so the outgoing controller's signals no longer reach this preview while it is
    // disposed.
    if (controller)
        disconnect(controller.get(), nullptr, this, nullptr);
    return PreviewEngineChain::release(std::move(controller));
}

QCoro::Task<void> InlinePreview::_openPreview(bool settle)
{
    _stopPreview();
    // Captured after the stop, so this open owns the newest generation until the next stop.
    const quint64 generation = m_openGeneration;
    const QPointer<InlinePreview> self(this);
    // self is tested first, so nothing of this object is read once it has been deleted.
    const auto current = [&] { return self && !m_closed && !m_suspended && m_openGeneration == generation; };
    // The channel being started is loading, not failed: the failure of the
    // one before is no longer shown.
    m_invalidAddress = false;
    Q_EMIT changed();
    if (settle) {
        // Only after a highlight change: passing quickly over channels bumps the generation each
        // time, and only the last wait survives its check.
        auto pause = QCoro::sleepFor(g_settleTime);
        co_await std::move(pause);
        if (!current())
            co_return;
    }
    auto drained = PreviewEngineChain::drained();
    // Waits out every earlier disposal, including the one this open has just released.
    co_await std::move(drained);
    if (!current())
        co_return;
    const QString trimmed = m_url.trimmed();
    // A refused address is shown as a failure without a controller ever being created.
    if (!isUsableAddress(trimmed)) {
        m_invalidAddress = true;
        Q_EMIT changed();
        co_return;
    }
    m_invalidAddress = false;
    // Read before the controller exists: one released meanwhile waits in the
    // chain undisposed, and must not start.
    auto reading = StreamHeaders::forActiveService(trimmed);
    HttpHeaders headers = co_await std::move(reading);
    if (!current())
        co_return;
    m_controller = std::make_unique<MultiPlayerController>(trimmed, false);
    m_controller->setLive(true);
    // The controller's changes are forwarded as the preview's own, so the page repaints as loading
    // turns to video or failure.
    connect(m_controller.get(), &MultiPlayerController::changed, this, [this] {
        if (!m_closed)
            Q_EMIT changed();
    });
    m_controller->start(std::move(headers));
    Q_EMIT changed();
}

bool InlinePreview::showsVideo() const
{
    return !m_invalidAddress && m_controller && !m_controller->failed();
}

bool InlinePreview::showsLoading() const
{
    // Failure wins over loading, so the two layers never show together.
    if (showsFailure())
        return false;
    // With no controller, the gap between a stop and the next start shows as loading.
    return !m_controller || m_controller->loading();
}

bool InlinePreview::showsFailure() const
{
    return m_invalidAddress || (m_controller && m_controller->failed());
}

VideoView *InlinePreview::view() const
{
    return m_controller ? videoViewOf(*m_controller) : nullptr;
}

} // namespace vk
