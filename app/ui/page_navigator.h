#pragma once

#include "base/completion_signal.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace vk {

class PageTransition;

// The page stack of the app. The top page is shown and has the focus; pages
// below are hidden but still there. "Still shown" for a page's async work
// means on the stack (KestrovaPage::onStack), never isVisible(): a covered
// page is invisible yet alive. A page that leaves the stack is hidden at once and
// deleted from the event loop (it may be leaving from its own key handler).
class PageNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int transitionMs = 300;
    static constexpr double transitionStartScale = 0.85;

    explicit PageNavigator(QWidget *parent = nullptr);
    ~PageNavigator() override;

    // The navigator a widget lies in, or null.
    static PageNavigator *of(const QWidget *widget);

    // Takes ownership; `onClosed` runs once the page has left the stack.
    void push(QWidget *page, std::function<void()> onClosed = {});
    // The top page leaves, unless it is pinned (the start-up gate).
    void pop();
    // `page` leaves wherever it is on the stack, unless it is pinned.
    void remove(QWidget *page);
    // Every page leaves, pinned ones too; `page` is then the only one.
    void replaceAll(QWidget *page);
    // A pinned page is never popped or removed (only replaceAll takes it).
    void setPinned(QWidget *page, bool pinned);

    bool isOnStack(const QWidget *page) const;
    QWidget *top() const;
    int depth() const { return int(m_entries.size()); }
    QList<QWidget *> pages() const;

    // Resumes once `page` has left the stack (at once when it is not on it).
    // A covered page has not left.
    QCoro::Task<void> closed(QWidget *page);

    // Makes the page for an emptied stack (the root's start-up gate): the
    // window is never left without a page.
    void setEmptyStackPage(std::function<QWidget *()> make) { m_makeEmptyStackPage = std::move(make); }

    // Whether pushes and pops animate (off with reduce motion).
    void setAnimated(bool animated) { m_animated = animated; }
    bool animated() const { return m_animated; }
    bool transitionRunning() const;
    // The pages the running zoom shows pictures of: the top page and the one
    // it covers or that is leaving it, never another.
    QList<QWidget *> picturedPages() const;

Q_SIGNALS:
    void topChanged(QWidget *top);
    void pageClosed(QWidget *page);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        std::function<void()> onClosed;
        std::shared_ptr<CompletionSignal> closed;
        bool pinned = false;
    };
    // `other` is the covered page (entering) or the leaving one, pictured in `otherPicture`.
    void showTop(bool entering, QWidget *other, QPixmap otherPicture);
    void finishLeaving(std::vector<Entry> leaving);
    void fillIfEmpty();

    std::vector<Entry> m_entries;
    std::function<QWidget *()> m_makeEmptyStackPage;
    bool m_animated = true;
    PageTransition *m_transition = nullptr;
};

} // namespace vk
