/*
 * Holds one message and a single-shot timer that clears it after durationMs. show replaces the
 * text and restarts the timer, and hide runs on timeout or on request. box measures the text in
 * the theme font to place a centred box above the canvas bottom, and paint draws that same box, so
 * both need the same canvas and margin. Each visible change repaints the page and emits changed.
 */
#include "ui/transient_message.h"

#include "ui/kestrova_theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

namespace vk {

namespace {

constexpr double kFont = 14;
constexpr double kPadX = 22;
constexpr double kPadY = 10;
constexpr double kSideMargin = 24;

} // namespace

TransientMessage::TransientMessage(QWidget *page) : QObject(page), m_page(page)
{
    // Single-shot and restarted by each show, so a message stays durationMs after the latest show,
    // not the first.
    m_timer.setSingleShot(true);
    m_timer.setInterval(durationMs);
    connect(&m_timer, &QTimer::timeout, this, &TransientMessage::hide);
}

void TransientMessage::show(const QString &text)
{
    m_text = text;
    m_timer.start();
    if (m_page)
        m_page->update();
    Q_EMIT changed();
}

void TransientMessage::hide()
{
    m_timer.stop();
    // Hiding an already hidden message returns here, so a timeout after hide or a repeated hide
    // emits no second changed.
    if (m_text.isEmpty())
        return;
    m_text.clear();
    if (m_page)
        m_page->update();
    Q_EMIT changed();
}

int TransientMessage::remainingMs() const
{
    return m_timer.isActive() ? m_timer.remainingTime() : 0;
}

QRectF TransientMessage::box(QSizeF canvas, double bottomMargin) const
{
    if (m_text.isEmpty())
        return {};
    const QFontMetricsF metrics(KestrovaTheme::current().font(kFont));
    // Width is the text plus padding, capped at the canvas less both side margins: on a 400-wide
    // canvas the cap is 352, and longer text is elided in paint.
    const double width = std::min(canvas.width() - 2 * kSideMargin, metrics.horizontalAdvance(m_text) + 2 * kPadX);
    const double height = metrics.height() + 2 * kPadY;
    return QRectF((canvas.width() - width) / 2, canvas.height() - bottomMargin - height, width, height);
}

void TransientMessage::paint(QPainter &painter, QSizeF canvas, double bottomMargin) const
{
    if (m_text.isEmpty())
        return;
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF rect = box(canvas, bottomMargin);
    const QFont font = theme.font(kFont);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.dialog.shape.color, 1));
    painter.setBrush(theme.message.background);
    painter.drawRoundedRect(rect, 12, 12);
    painter.setFont(font);
    painter.setPen(theme.message.text);
    painter.drawText(rect, Qt::AlignCenter,
                     QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, rect.width() - 2 * kPadX + 4));
    painter.restore();
}

} // namespace vk
