/*
 * Draws a channel's logo fitted into a rounded tile. When no logo image is loaded, it draws a dark
 * tile with up to two initials taken from the name instead.
 */
#include "screens/live_tv/image_fallback.h"

#include "ui/kestrova_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace vk {

namespace {

// The word's first character that is not punctuation: "(720p)" gives "7",
// and a word of punctuation alone (a dash between names) gives nothing.
QString firstGrapheme(const QString &word)
{
    // Steps over the word one grapheme cluster at a time, so a letter with combining marks stays
    // whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    qsizetype start = 0;
    while (start < word.size()) {
        qsizetype end = finder.toNextBoundary();
        // Guards against the finder reporting no further boundary, which would otherwise loop
        // forever; the rest of the word becomes the last cluster.
        if (end <= start)
            end = word.size();
        // A cluster starting with a surrogate is kept without the punctuation test, since its
        // first code unit alone cannot be classified.
        if (!QChar::isPunct(word.at(start).unicode()) || QChar::isSurrogate(word.at(start).unicode()))
            return word.mid(start, end - start);
        start = end;
    }
    return {};
}

} // namespace

QString ImageFallback::initials(const QString &name)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // Runs of any whitespace split the words and empty parts are dropped, so leading, trailing or
    // doubled spaces add nothing.
    const QStringList words = name.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    QString result;
    int taken = 0;
    for (qsizetype i = 0; i < words.size() && taken < 2; ++i) {
        const QString first = firstGrapheme(words[i]);
        // Words with no usable character do not count towards the two: "- News 24" gives "N2".
        if (first.isEmpty())
            continue;
        result += first.toUpper();
        ++taken;
    }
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
        // The font size follows the tile height with a floor of 6: a 28-high tile uses 10.08.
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
    // Intersects with any clip already set, so the logo stays inside both that clip and the
    // rounded corners.
    painter.setClipPath(clip, Qt::IntersectClip);
    // Fitted without cropping: a 200×100 logo in a 28×28 box becomes 28×14, centred with empty
    // bands above and below.
    const QSizeF fitted = QSizeF(logo.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(rect.center());
    painter.drawImage(target, logo);
    painter.restore();
}

} // namespace vk
