/*
 * Lays a canvas page out as named rectangles, paints it with its overlays, and routes keys, taps
 * and hovers to the named area under the pointer. Any overlays on top take input first. The layout
 * is rebuilt when its input (canvas size, direction, text scale) changes, and paintCanvas checks
 * that input again before painting. Pointer positions reach canvas units through mapper(), which
 * includes the zoom about the centre from pageTransform. The page owns its overlays; a removed one
 * is deleted on a later turn of the event loop.
 */
#include "ui/kestrova_page.h"

#include "prefs/app_accessibility_settings.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace vk {

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isFavouriteKey(int key)
{
    return key == Qt::Key_Asterisk || key == Qt::Key_Favorites;
}

// Editing keys count whatever the modifiers. Otherwise, a Ctrl, Alt or Meta chord is left for
// shortcuts, and a key counts only if all the text it types is printable.
bool isFieldEditKey(const QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Home || key == Qt::Key_End)
        return true;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

bool isBackKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

// Names are unique. Setting an existing name replaces its rectangle in place, keeping its place in
// the order; a new name goes to the end. Each lookup is a linear scan.
void PageLayout::set(const QString &name, const QRectF &rect)
{
    for (auto &[n, r] : m_rects) {
        if (n == name) {
            r = rect;
            return;
        }
    }
    m_rects.emplace_back(name, rect);
}

QRectF PageLayout::rect(const QString &name) const
{
    for (const auto &[n, r] : m_rects) {
        if (n == name)
            return r;
    }
    // An unknown name gives a null rectangle.
    return {};
}

bool PageLayout::has(const QString &name) const
{
    return std::any_of(m_rects.begin(), m_rects.end(), [&](const auto &entry) { return entry.first == name; });
}

// Searches from the last entry set back to the first, so where rectangles overlap the later one
// wins. An empty prefix matches every name, and a miss returns an empty string.
QString PageLayout::hitTest(QPointF point, const QString &prefix) const
{
    for (auto it = m_rects.rbegin(); it != m_rects.rend(); ++it) {
        if (it->first.startsWith(prefix) && it->second.contains(point))
            return it->first;
    }
    return {};
}

void PageOverlay::close()
{
    if (m_page)
        m_page->removeOverlay(this);
}

KestrovaPage::KestrovaPage(QWidget *parent) : KestrovaCanvasWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

KestrovaPage::~KestrovaPage() = default;

PageLayoutInput KestrovaPage::layoutInput() const
{
    return PageLayoutInput{
        .size = canvasSize(),
        .direction = layoutDirection(),
        .textScale = AppAccessibilitySettings::textSize.get().scaleFactor(),
    };
}

CanvasMapper KestrovaPage::mapper() const
{
    const PageLayoutInput input = layoutInput();
    return CanvasMapper(canvasScale(), input.size, input.direction, pageTransform(input.size));
}

void KestrovaPage::restyle()
{
    relayout();
}

void KestrovaPage::relayout()
{
    m_layoutFor = layoutInput();
    m_layout = layoutPage(m_layoutFor);
    placeChildren(mapper(), m_layout);
    update();
}

void KestrovaPage::layoutCanvas(QSizeF)
{
    relayout();
}

bool KestrovaPage::onStack(const QWidget *widget)
{
    const PageNavigator *navigator = PageNavigator::of(widget);
    // Without a navigator, any non-null widget counts as shown.
    if (!navigator)
        return widget != nullptr;
    // Walks up the parents as far as the navigator, so a widget nested inside a stacked page
    // counts as on the stack too.
    for (const QWidget *w = widget; w && w != navigator; w = w->parentWidget()) {
        if (navigator->isOnStack(w))
            return true;
    }
    return false;
}

void KestrovaPage::setContentScale(double scale)
{
    m_contentScale = scale;
    update();
}

QTransform KestrovaPage::pageTransform(QSizeF canvas) const
{
    // A scale of exactly 1 needs no transform at all.
    if (m_contentScale == 1.0)
        return {};
    // Scales about the canvas centre: with 0.5 on an 800×600 canvas, (0,0) maps to (-400·0.5+400,
    // -300·0.5+300) = (200,150).
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    QTransform transform;
    transform.translate(centre.x(), centre.y());
    transform.scale(m_contentScale, m_contentScale);
    transform.translate(-centre.x(), -centre.y());
    return transform;
}

void KestrovaPage::showTooltip(const QHelpEvent &help, const std::function<QString(const QString &name)> &textFor)
{
    // The text is asked for with the name under the pointer, or an empty name over no area. An
    // empty answer hides any tooltip already shown.
    const QString text = textFor(m_layout.hitTest(mapper().toCanvas(QPointF(help.pos()))));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help.globalPos(), text, this);
}

void KestrovaPage::paintBackground(QPainter &painter, QSizeF canvas)
{
    KestrovaBackdropDecoration().paint(painter, QRectF(QPointF(0, 0), canvas));
}

void KestrovaPage::paintCanvas(QPainter &painter, QSizeF size)
{
    // A direction or text size that changed since the last layout (a restyle
    // not yet delivered) is laid out before it is painted.
    if (!(layoutInput() == m_layoutFor)) {
        m_layoutFor = layoutInput();
        m_layout = layoutPage(m_layoutFor);
        placeChildren(mapper(), m_layout);
    }
    paintBackground(painter, size);
    painter.save();
    // Combined with the painter's current transform, so the backdrop stays unscaled while the page
    // and its overlays zoom.
    painter.setTransform(pageTransform(size), true);
    paintPage(painter, m_layout);
    // Overlays paint in the order they were opened, so the newest one lies on top.
    for (const auto &overlay : m_overlays) {
        text::Recorder::nextLayer();
        overlay->paint(painter, m_layoutFor);
    }
    painter.restore();
}

bool KestrovaPage::handleKey(QKeyEvent *)
{
    return false;
}

void KestrovaPage::handleTap(const QString &, QPointF) {}

void KestrovaPage::handleHover(const QString &, QPointF) {}

void KestrovaPage::placeChildren(const CanvasMapper &, const PageLayout &) {}

void KestrovaPage::openOverlay(std::unique_ptr<PageOverlay> overlay)
{
    // The back pointer lets close() find the page. The newest overlay goes last and becomes
    // topOverlay().
    overlay->m_page = this;
    m_overlays.push_back(std::move(overlay));
    update();
}

PageOverlay *KestrovaPage::topOverlay() const
{
    return m_overlays.empty() ? nullptr : m_overlays.back().get();
}

void KestrovaPage::removeOverlay(PageOverlay *overlay)
{
    const auto found = std::find_if(m_overlays.begin(), m_overlays.end(),
                                    [overlay](const auto &entry) { return entry.get() == overlay; });
    if (found == m_overlays.end())
        return;
    // The overlay may be closing itself from inside its own handler.
    PageOverlay *released = found->release();
    m_overlays.erase(found);
    released->m_page = nullptr;
    // Deleting later lets a handler that closed its own overlay return through a live object.
    // Because m_page is already cleared, a second close() does nothing.
    QTimer::singleShot(0, [released] { delete released; });
    // A field of the overlay may have held the keys: they come back to the
    // page when nothing still shown inside it has them.
    const QWidget *focus = QApplication::focusWidget();
    // Focus also returns when it sits in another window.
    if (isVisible() && (!focus || (isAncestorOf(focus) && !focus->isVisible()) || focus->window() != window()))
        setFocus(Qt::OtherFocusReason);
    update();
}

void KestrovaPage::keyPressEvent(QKeyEvent *event)
{
    if (PageOverlay *overlay = topOverlay()) {
        const bool modal = overlay->modal();
        // A modal overlay swallows every key, handled or not, so none of them reaches the page.
        if (overlay->handleKey(event) || modal) {
            event->accept();
            update();
            return;
        }
    }
    // Unhandled keys are ignored, which lets Qt pass them on to the parent widget.
    if (handleKey(event))
        event->accept();
    else
        event->ignore();
}

void KestrovaPage::keyReleaseEvent(QKeyEvent *event)
{
    // Key-up never acts.
    event->ignore();
}

void KestrovaPage::mousePressEvent(QMouseEvent *event)
{
    const QPointF point = mapper().toCanvas(event->position());
    if (PageOverlay *overlay = topOverlay()) {
        const bool modal = overlay->modal();
        // Taps follow the same rule. Hovers, below, always stop at the top overlay, modal or not.
        if (overlay->handleTap(point) || modal) {
            update();
            return;
        }
    }
    handleTap(m_layout.hitTest(point), point);
}

void KestrovaPage::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = mapper().toCanvas(event->position());
    if (PageOverlay *overlay = topOverlay()) {
        overlay->handleHover(point);
        update();
        return;
    }
    handleHover(m_layout.hitTest(point), point);
}

bool KestrovaPage::event(QEvent *event)
{
    // A change of direction lays the page out again at once, before the base class handles the
    // event.
    if (event->type() == QEvent::LayoutDirectionChange)
        relayout();
    return KestrovaCanvasWidget::event(event);
}

} // namespace vk
