/*
 * Keeps the app's stack of pages as entries that hold a page pointer, a close callback, a
 * completion signal and a pinned flag, and shows only the top page. push, remove, pop and
 * replaceAll change the vector and hide the pages that leave; then showTop shows, raises and
 * focuses the new top and, when animated, starts a PageTransition from grabbed pictures of two
 * pages. Pages that left go through finishLeaving, which schedules their deletion, completes their
 * signals for closed() waiters, runs onClosed and emits pageClosed. When a removal empties the
 * stack, fillIfEmpty installs a pinned page from the factory.
 */
#include "ui/page_navigator.h"

#include "ui/animation_clock.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace vk {

// The zoom between two pages, painted over them from pictures: the incoming
// page grows from 85 % and fades in over the one below, a leaving page
// shrinks and fades out over the one revealed. The real top page lies under
// it with the focus, so keys reach the new page at once.
class PageTransition : public QWidget {
public:
    explicit PageTransition(QWidget *parent) : QWidget(parent)
    {
        // Clicks go through to the real page beneath, and the overlay never takes the focus, so
        // keys keep reaching the top page.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // `belowPage` and `movingPage` are the pages pictured.
    void run(QPixmap below, QWidget *belowPage, QPixmap moving, QWidget *movingPage, bool entering)
    {
        m_below = std::move(below);
        m_moving = std::move(moving);
        m_belowPage = belowPage;
        m_movingPage = movingPage;
        m_entering = entering;
        m_start = AnimationClock::instance().now();
        m_progress = 0;
        // Covers the whole navigator and sits above every page.
        setGeometry(parentWidget()->rect());
        raise();
        show();
        // The tick of an earlier run is dropped before a new subscription, so one callback drives
        // the overlay.
        AnimationClock::instance().unsubscribe(m_tick);
        m_tick = AnimationClock::instance().subscribe(this, [this](qint64 now) {
            // Progress is the elapsed time over transitionMs, clamped to 0..1: 150 ms into a 300
            // ms zoom gives 0.5. Reaching 1 stops and hides the overlay, uncovering the real top
            // page.
            m_progress = std::clamp(double(now - m_start) / PageNavigator::transitionMs, 0.0, 1.0);
            if (m_progress >= 1.0)
                stop();
            else
                update();
        });
    }
    void stop()
    {
        // The pictures are released and the pages forgotten, so no memory is held between zooms.
        AnimationClock::instance().unsubscribe(m_tick);
        m_tick = {};
        hide();
        m_below = QPixmap();
        m_moving = QPixmap();
        m_belowPage = nullptr;
        m_movingPage = nullptr;
    }
    // Running is tracked by visibility, since run shows the overlay and stop hides it.
    bool running() const { return isVisible(); }
    QList<QWidget *> pictured() const
    {
        QList<QWidget *> out;
        // The QPointers turn null for a page already deleted, so only live pages are listed.
        for (const QPointer<QWidget> &page : {m_belowPage, m_movingPage}) {
            if (page)
                out << page.data();
        }
        return out;
    }
    bool pictures(const QWidget *page) const { return page && (m_belowPage == page || m_movingPage == page); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area = rect();
        if (!m_below.isNull())
            painter.drawPixmap(area, m_below, QRectF(m_below.rect()));
        // Ease out: fast at first, settling at the end.
        const double eased = 1 - (1 - m_progress) * (1 - m_progress);
        // Entering, t goes from 0 to 1; leaving, from 1 to 0. At progress 0.5, eased = 1 - 0.25 =
        // 0.75: entering draws at opacity 0.75 and scale 0.85 + 0.15 x 0.75 = 0.9625, leaving at
        // opacity 0.25 and scale 0.8875.
        const double t = m_entering ? eased : 1 - eased;
        const double scale = PageNavigator::transitionStartScale + (1 - PageNavigator::transitionStartScale) * t;
        painter.setOpacity(t);
        // Scaling about the centre makes the picture grow from, or shrink towards, the middle of
        // the area.
        painter.translate(area.center());
        painter.scale(scale, scale);
        painter.translate(-area.center());
        if (!m_moving.isNull())
            painter.drawPixmap(area, m_moving, QRectF(m_moving.rect()));
    }

private:
    QPixmap m_below;
    QPixmap m_moving;
    QPointer<QWidget> m_belowPage;
    QPointer<QWidget> m_movingPage;
    bool m_entering = true;
    qint64 m_start = 0;
    double m_progress = 0;
    QMetaObject::Connection m_tick;
};

PageNavigator::PageNavigator(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_transition = new PageTransition(this);
}

PageNavigator::~PageNavigator()
{
    // Waiters resume (and find their pages gone) rather than wait forever.
    for (Entry &entry : m_entries)
        entry.closed->complete();
}

PageNavigator *PageNavigator::of(const QWidget *widget)
{
    // The widget itself is tried first, then each parent up the chain.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<PageNavigator *>(const_cast<QWidget *>(w)))
            return navigator;
    }
    return nullptr;
}

void PageNavigator::push(QWidget *page, std::function<void()> onClosed)
{
    QPixmap below;
    // The page about to be covered is taken before the new entry changes top().
    QWidget *covered = top();
    // A zoom still running pictures pages that are about to change: it goes.
    m_transition->stop();
    if (covered) {
        // The covered page is pictured only while animating and shown; otherwise the zoom has no
        // picture beneath it.
        if (m_animated && covered->isVisible())
            below = covered->grab();
        covered->hide();
    }
    // Reparenting gives the navigator ownership; the page fills the navigator like every other
    // page.
    page->setParent(this);
    page->setGeometry(rect());
    m_entries.push_back(Entry{page, std::move(onClosed), CompletionSignal::make(), false});
    // The covered page is passed only along with its picture, so pictured() lists it only when it
    // really appears in the zoom.
    showTop(true, below.isNull() ? nullptr : covered, below);
}

void PageNavigator::pop()
{
    if (QWidget *page = top())
        remove(page);
}

void PageNavigator::remove(QWidget *page)
{
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [page](const Entry &entry) { return entry.page == page; });
    // A page that is not on the stack, or is pinned, is left as it is.
    if (found == m_entries.end() || found->pinned)
        return;
    const bool wasTop = found + 1 == m_entries.end();
    QPixmap leaving;
    // Only a leaving top page is pictured, since a lower page is not seen as it goes.
    if (wasTop && m_animated && page->isVisible())
        leaving = page->grab();
    // The entry is moved out before the erase, so its callback and signal survive until
    // finishLeaving runs them once the stack is settled.
    std::vector<Entry> gone;
    gone.push_back(std::move(*found));
    m_entries.erase(found);
    page->hide();
    // A page leaving from under a running zoom takes its picture with it.
    if (m_transition->pictures(page) && !wasTop)
        m_transition->stop();
    // The factory page must be on the stack before showTop, so an emptied stack still shows a
    // page.
    fillIfEmpty();
    if (wasTop) {
        // A zoom in progress is stopped before the leaving zoom starts; removing a covered page
        // does not reach this branch.
        m_transition->stop();
        showTop(false, leaving.isNull() ? nullptr : page, leaving);
    }
    finishLeaving(std::move(gone));
}

void PageNavigator::replaceAll(QWidget *page)
{
    std::vector<Entry> gone = std::move(m_entries);
    // Leaves the moved-from vector in a known empty state before the new page is added.
    m_entries.clear();
    for (Entry &entry : gone) {
        if (entry.page)
            entry.page->hide();
    }
    m_transition->stop();
    page->setParent(this);
    page->setGeometry(rect());
    // The new page gets no close callback and is not pinned.
    m_entries.push_back(Entry{page, {}, CompletionSignal::make(), false});
    // Replacing every page does not animate, since no picture was taken.
    showTop(false, nullptr, {});
    // Last on top first, as pops would have closed them.
    std::reverse(gone.begin(), gone.end());
    finishLeaving(std::move(gone));
}

void PageNavigator::setPinned(QWidget *page, bool pinned)
{
    // Every entry holding the page is set; a page that is not on the stack is ignored.
    for (Entry &entry : m_entries) {
        if (entry.page == page)
            entry.pinned = pinned;
    }
}

bool PageNavigator::isOnStack(const QWidget *page) const
{
    return page &&
           std::any_of(m_entries.begin(), m_entries.end(), [page](const Entry &entry) { return entry.page == page; });
}

QWidget *PageNavigator::top() const
{
    return m_entries.empty() ? nullptr : m_entries.back().page.data();
}

QList<QWidget *> PageNavigator::pages() const
{
    QList<QWidget *> out;
    for (const Entry &entry : m_entries)
        out << entry.page.data();
    return out;
}

QCoro::Task<void> PageNavigator::closed(QWidget *page)
{
    // The shared_ptr keeps the signal alive after the entry leaves the stack, until the wait
    // completes.
    std::shared_ptr<CompletionSignal> signal;
    for (const Entry &entry : m_entries) {
        if (entry.page == page)
            signal = entry.closed;
    }
    // A page that is not on the stack resumes the caller at once.
    if (!signal)
        co_return;
    auto wait = signal->wait();
    co_await wait;
}

bool PageNavigator::transitionRunning() const
{
    return m_transition->running();
}

QList<QWidget *> PageNavigator::picturedPages() const
{
    // No zoom running means no pictured pages, whatever pictures stop left behind.
    return m_transition->running() ? m_transition->pictured() : QList<QWidget *>();
}

void PageNavigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (const Entry &entry : m_entries) {
        if (entry.page)
            entry.page->setGeometry(rect());
    }
    // Pictures taken at the old size would be drawn stretched, so a zoom in progress is dropped.
    m_transition->stop();
}

void PageNavigator::showTop(bool entering, QWidget *other, QPixmap otherPicture)
{
    QWidget *page = top();
    if (!page)
        return;
    page->show();
    page->raise();
    // The new top takes the focus at once, even while the zoom is still drawn above it.
    page->setFocus(Qt::OtherFocusReason);
    // Animates only while the navigator itself is visible. Entering zooms the new top in over the
    // covered picture; leaving zooms the leaving picture out over the new top; a departure without
    // a picture does not animate.
    if (m_animated && isVisible()) {
        if (entering)
            m_transition->run(std::move(otherPicture), other, page->grab(), page, true);
        else if (!otherPicture.isNull())
            m_transition->run(page->grab(), page, std::move(otherPicture), other, false);
    } else {
        m_transition->stop();
    }
    Q_EMIT topChanged(page);
}

void PageNavigator::finishLeaving(std::vector<Entry> leaving)
{
    for (Entry &entry : leaving) {
        QWidget *page = entry.page;
        // Deletion is left to the event loop, because the page may be leaving from inside its own
        // handler.
        if (page)
            page->deleteLater();
        // closed() waiters are completed first, then onClosed runs, then pageClosed gets the page,
        // which still exists or is null if it was deleted earlier.
        entry.closed->complete();
        if (entry.onClosed)
            entry.onClosed();
        Q_EMIT pageClosed(page);
    }
}

void PageNavigator::fillIfEmpty()
{
    if (!m_entries.empty() || !m_makeEmptyStackPage)
        return;
    // The factory page is pinned, so pop and remove cannot take it; only replaceAll replaces it.
    QWidget *page = m_makeEmptyStackPage();
    page->setParent(this);
    page->setGeometry(rect());
    m_entries.push_back(Entry{page, {}, CompletionSignal::make(), true});
}

} // namespace vk
