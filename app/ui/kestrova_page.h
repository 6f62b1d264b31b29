#pragma once

#include "ui/canvas_mapper.h"
#include "ui/kestrova_viewport.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QHelpEvent;
class QKeyEvent;

namespace vk {

class KestrovaPage;

// Remote keys: Enter is Return or the keypad's Enter, Back is Escape or the
// remote's Back key.
bool isEnterKey(int key);
bool isBackKey(int key);
// The favourite key: "*" on a remote's number pad, or its Favourites key.
bool isFavouriteKey(int key);
// A key a highlighted text field takes even before it has the keyboard:
// typed text, Backspace, Delete, Home and End.
bool isFieldEditKey(const QKeyEvent *event);

// What a page's layout depends on, and nothing else.
struct PageLayoutInput {
    QSizeF size;                                     // the canvas
    Qt::LayoutDirection direction = Qt::LeftToRight; // right to left for Arabic
    double textScale = 1.0;                          // the accessibility text size
    bool operator==(const PageLayoutInput &) const = default;
};

// Named rectangles in canvas units, in painting order. Hit tests look at the
// last one first, so what is painted on top is hit first.
class PageLayout {
public:
    void set(const QString &name, const QRectF &rect);
    QRectF rect(const QString &name) const;
    bool has(const QString &name) const;
    const std::vector<std::pair<QString, QRectF>> &rects() const { return m_rects; }
    // The name of the topmost rectangle holding `point` whose name starts
    // with `prefix` (all of them when empty), or an empty text.
    QString hitTest(QPointF point, const QString &prefix = {}) const;

private:
    std::vector<std::pair<QString, QRectF>> m_rects;
};

// A popup or menu of a page: page state painted after the page, taking keys
// before it. A modal one swallows every key and pointer press it does not
// handle. Overlays are never QDialogs: they live inside the page.
class PageOverlay {
public:
    virtual ~PageOverlay() = default;

    virtual bool modal() const { return true; }
    // Paints in the page's canvas units (inside the page transform).
    virtual void paint(QPainter &painter, const PageLayoutInput &input) = 0;
    // A key press or repeat; true when handled.
    virtual bool handleKey(QKeyEvent *event) = 0;
    // A pointer press at a canvas point; true when handled.
    virtual bool handleTap(QPointF) { return false; }
    // The pointer moved over a canvas point (hover moves highlights).
    virtual void handleHover(QPointF) {}

    KestrovaPage *page() const { return m_page; }
    // Removes this overlay from its page; it is deleted from the event loop.
    void close();

private:
    friend class KestrovaPage;
    KestrovaPage *m_page = nullptr;
};

// The base of every screen: a pure layout function (size, direction, text
// scale in; named rectangles out), painting from the page's fields, hit
// tests on the same rectangles, overlays, and an optional page transform.
// A restyle (language or accessibility change) keeps the page and its state
// and only lays out and paints again.
class KestrovaPage : public KestrovaCanvasWidget {
    Q_OBJECT
public:
    explicit KestrovaPage(QWidget *parent = nullptr);
    ~KestrovaPage() override;

    PageLayoutInput layoutInput() const;
    // The layout as last computed (it follows size, direction and text scale).
    const PageLayout &pageLayout() const { return m_layout; }
    CanvasMapper mapper() const;

    // Lays out again and repaints: the same page object, the same state.
    virtual void restyle();
    // Lays out again (after a change of the fields the layout reads).
    void relayout();

    void openOverlay(std::unique_ptr<PageOverlay> overlay);
    PageOverlay *topOverlay() const;
    const std::vector<std::unique_ptr<PageOverlay>> &overlays() const { return m_overlays; }

    // "Still shown" for the page's async work (checked after every co_await):
    // inside a navigator, the page, or the page it sits inside (the home in
    // the start-up gate, a library in its hub), is on that navigator's stack;
    // covered counts, left does not. A page inside no navigator counts as on
    // it: it is still being built (the home's restore reaches its first check
    // inside the constructor, before the gate places it) or it is a window of
    // its own, and nothing but deletion ends it there.
    bool onStack() const { return onStack(this); }
    // The same answer for a widget that is no page (the start-up gate).
    static bool onStack(const QWidget *widget);

    // The share of the canvas the page's content fills, centred, with the
    // backdrop around it (the home, settings, live TV and manager pages: 92 %).
    // Layouts stay in full canvas units; the page transform scales them. Set
    // it in the constructor, before the first layout places child widgets.
    void setContentScale(double scale = 0.92);
    double contentScale() const { return m_contentScale; }

    // Answers a QEvent::ToolTip: `textFor` gives the tooltip of the named
    // rectangle under the pointer; an empty text hides a shown tooltip.
    void showTooltip(const QHelpEvent &help, const std::function<QString(const QString &name)> &textFor);

protected:
    // Pure: reads `input` and the page's fields, writes nothing.
    virtual PageLayout layoutPage(const PageLayoutInput &input) const = 0;
    // The transform of everything but the background: the content scale
    // about the canvas centre.
    QTransform pageTransform(QSizeF canvas) const;
    // Under the page transform (the backdrop by default).
    virtual void paintBackground(QPainter &painter, QSizeF canvas);
    virtual void paintPage(QPainter &painter, const PageLayout &layout) = 0;
    // Key presses and repeats the overlays left; true when handled. Unhandled
    // keys are ignored, so they travel on to the root.
    virtual bool handleKey(QKeyEvent *event);
    // A pointer press on the named rectangle (empty when none) at a canvas point.
    virtual void handleTap(const QString &name, QPointF canvasPoint);
    virtual void handleHover(const QString &name, QPointF canvasPoint);
    // Places real child widgets (text fields) after a layout.
    virtual void placeChildren(const CanvasMapper &mapper, const PageLayout &layout);

    void paintCanvas(QPainter &painter, QSizeF size) final;
    void layoutCanvas(QSizeF size) final;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class PageOverlay;
    void removeOverlay(PageOverlay *overlay);

    PageLayout m_layout;
    PageLayoutInput m_layoutFor;
    double m_contentScale = 1.0;
    std::vector<std::unique_ptr<PageOverlay>> m_overlays;
};

} // namespace vk
