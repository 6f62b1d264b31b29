#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <QTimer>

class QPainter;
class QWidget;

namespace vk {

// A short message at the bottom of a page, in the theme's message colours,
// for four seconds. A new message replaces the shown one at once, so
// messages never queue. The page paints it last (`paint`); the message
// repaints the widget it was made for when it appears or goes.
class TransientMessage : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 4000;

    explicit TransientMessage(QWidget *page);

    void show(const QString &text);
    void hide();
    bool visible() const { return !m_text.isEmpty(); }
    const QString &text() const { return m_text; }
    // Milliseconds left on screen (0 when hidden).
    int remainingMs() const;

    // The message's box for a canvas, in canvas units (empty when hidden).
    QRectF box(QSizeF canvas, double bottomMargin = 40) const;
    void paint(QPainter &painter, QSizeF canvas, double bottomMargin = 40) const;

Q_SIGNALS:
    void changed();

private:
    QWidget *m_page;
    QString m_text;
    QTimer m_timer;
};

} // namespace vk
