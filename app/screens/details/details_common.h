#pragma once

#include "ui/network_image_loader.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;
class QWidget;

namespace vk {

// What the movie and series details pages share.
namespace details {

inline constexpr double chipHeight = 26;
inline constexpr double chipFont = 12;
inline constexpr double chipPadding = 10;
inline constexpr double chipGap = 8;

// The width of an information chip holding `text`.
double chipWidth(const QString &text);
// Lays out chips in rows from (left, top) inside `width`; answers each chip's
// rectangle (left to right) and sets `bottom` to the last row's bottom.
std::vector<QRectF> layoutChips(const QStringList &texts, double left, double top, double width, double &bottom);
// A small panel with curved corners and a thin light frame, the text in a
// small light type.
void paintMetaChip(QPainter &painter, const QRectF &rect, const QString &text);

// A picture of a details page: the downloaded picture scaled to cover its
// rounded box, the title placeholder while it loads, when it fails and when
// there is no address.
void paintPicture(QPainter &painter, const QRectF &rect, const NetworkImageLoader::Viewer *viewer, const QString &title,
                  double radius);
// A viewer for a picture drawn at `rect` canvas units, at `scale` device
// pixels a unit; null for an empty address.
NetworkImageLoader::ViewerPtr loadPicture(const QString &address, const QRectF &rect, double scale);

// An indeterminate ring in `box`; `now` from the animation clock.
void paintSpinner(QPainter &painter, const QRectF &box, qint64 now);

// Line icons of the pages.
void paintCamera(QPainter &painter, const QRectF &box, const QColor &color);
void paintBackArrow(QPainter &painter, const QRectF &box, const QColor &color, bool rightToLeft);
void paintChevronDown(QPainter &painter, const QRectF &box, const QColor &color);
// The highlight of the control under a page's key cursor.
void paintFocusRing(QPainter &painter, const QRectF &rect, double radius);

// Alignment at the start edge; absolute, so a right-to-left painter keeps it.
int startAlignment(bool rightToLeft);
// Text from a server in its own direction (an English plot on an Arabic page
// keeps its full stop at the end), placed by `alignment`.
void drawText(QPainter &painter, const QRectF &rect, const QString &text, int alignment, bool wrap = false);

// Pictures of painted parts kept in device pixels and drawn again one to one,
// so a frame that only scrolls or moves a highlight paints little anew.
// Entries outlive the frame that drew them (a highlight moving back, a row
// scrolling back) up to a budget in bytes; the least recently drawn go first.
class PaintCache {
public:
    static constexpr qint64 defaultBudgetBytes = 24 * 1024 * 1024;

    explicit PaintCache(qint64 budgetBytes = defaultBudgetBytes) : m_budget(budgetBytes) {}

    // Draws `rect` (canvas units) from the picture kept under `key`, making
    // it with `draw` first when there is none for this key, size and scale.
    // An opaque part (one `draw` covers wholly) may be kept without alpha, and is copied faster.
    void paint(QPainter &painter, const QRectF &rect, const QString &key, const std::function<void(QPainter &)> &draw,
               QImage::Format format = QImage::Format_ARGB32_Premultiplied);
    // Makes the picture `paint` would draw under the last frame's painter,
    // without drawing it; false when it was there already (or no frame was painted).
    bool prepare(const QRectF &rect, const QString &key, const std::function<void(QPainter &)> &draw);
    // Whether `paint` would draw `rect` under `key` without making it anew.
    bool has(const QRectF &rect, const QString &key) const;
    void endFrame();
    // Lets go at once of the pictures whose key starts with `prefix` (parts that cannot come back).
    void forget(const QString &prefix);
    void clear()
    {
        m_entries.clear();
        m_bytes = 0;
    }
    qsizetype size() const { return m_entries.size(); }
    qint64 bytes() const { return m_bytes; }

private:
    struct Entry {
        QImage image;
        quint64 lastFrame = 0;
    };
    struct Target {
        QTransform world;
        double ratio = 1.0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QPainter::RenderHints hints;
    };
    QString fullKey(const Target &target, const QRectF &rect, const QString &key, QPoint &origin, QSize &size) const;
    // The entry for `rect` under `target`, made when missing; null when empty.
    Entry *entryFor(const Target &target, const QRectF &rect, const QString &key,
                    const std::function<void(QPainter &)> &draw, QPoint &origin, bool *made = nullptr,
                    QImage::Format format = QImage::Format_ARGB32_Premultiplied);
    QHash<QString, Entry> m_entries;
    qint64 m_budget;
    qint64 m_bytes = 0;
    quint64 m_frame = 1;
    std::optional<Target> m_last;
};

// `preferred`, or `fallback` when it is empty.
inline QString nonEmpty(const QString &preferred, const QString &fallback)
{
    return preferred.isEmpty() ? fallback : preferred;
}

// Repaints `page` on every animation frame while `on` (a spinner turning);
// `frames` holds the subscription.
void repaintEachFrame(QWidget *page, QMetaObject::Connection &frames, bool on);

// Runs an action without waiting; its failure is the action's own business.
// The action is kept until its task ends (a coroutine lambda's captures live
// in the lambda, which may belong to a page that closes meanwhile).
void runDetached(std::function<QCoro::Task<void>()> action);

} // namespace details
} // namespace vk
