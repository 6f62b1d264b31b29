#include "screens/live_tv/image_fallback.h"

#include "ui/kestrova_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace vk {

namespace {

QString firstGrapheme(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return word.left(end > 0 ? end : word.size());
}

} // namespace

QString ImageFallback::initials(const QString &name)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    QString result;
    for (qsizetype i = 0; i < words.size() && i < 2; ++i)
        result += firstGrapheme(words[i]).toUpper();
    return result;
}

void ImageFallback::paint(QPainter &painter, const QRectF &rect, const QString &name, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.fillPath(tile, QColor(0x1c, 0x22, 0x2e));
    const QString text = initials(name);
    if (!text.isEmpty()) {
        painter.setFont(KestrovaTheme::current().font(std::max<qreal>(6, rect.height() * 0.36), QFont::Bold));
        painter.setPen(QColor(255, 255, 255, 220));
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    painter.restore();
}

void ImageFallback::paintLogo(QPainter &painter, const QRectF &rect, const QImage &logo, const QString &name,
                              qreal cornerRadius)
{
    if (logo.isNull()) {
        paint(painter, rect, name, cornerRadius);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    const QSizeF fitted = QSizeF(logo.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(rect.center());
    painter.drawImage(target, logo);
    painter.restore();
}

} // namespace vk
