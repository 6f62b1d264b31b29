/*
 * Draws text into boxes by role: single lines shrink (titles, chips) and then end in an ellipsis,
 * numbers may overflow their box, and wrapped titles shrink step by step before their last line is
 * cut. Text passes through isolated, which holds left-to-right runs of a right-to-left text in
 * bidi isolates, and option, which sets the text's own direction with alignment taken on screen.
 * layOut does the line breaking for draw, drawWrapped and lineCount. While a Recorder lives, draw
 * and drawWrapped report each text with its box and ink in device pixels to the most recently
 * constructed one.
 */
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vk::text {

namespace {

// Set by each Recorder's constructor; a destructor clears it only while it still points at that
// recorder.
Recorder *g_recorder = nullptr;

// Titles and chips shrink this far before anything is cut.
constexpr double kMinTitleScale = 0.7;
// Chips may shrink further than titles: to 60% of the asked size against 70%.
constexpr double kMinChipScale = 0.6;

// Never enlarges. Pixel sizes round down, at least 1: 13 px at 0.7 gives floor(9.1) = 9 px; point
// sizes scale exactly.
QFont scaled(const QFont &font, double factor)
{
    if (factor >= 1.0)
        return font;
    QFont out = font;
    if (font.pixelSize() > 0)
        out.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * factor))));
    else
        out.setPointSizeF(font.pointSizeF() * factor);
    return out;
}

// Lays `text` out in lines of `width`; false when it needs more than
// `maxLines` or a word is wider than a line.
bool layOut(QTextLayout &layout, const QString &text, const QFont &font, const QTextOption &opt, double width,
            int maxLines, double *height)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setTextOption(opt);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    bool fits = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // The line past maxLines is created, so leftover text is detected, but its height is not
        // counted: `height` covers at most maxLines lines.
        if (lines == maxLines) {
            fits = false;
            break;
        }
        // A word too wide for the line leaves a natural width above the line width; the half pixel
        // absorbs rounding. Layout continues so the height is still complete.
        if (line.naturalTextWidth() > width + 0.5)
            fits = false;
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    *height = y;
    return fits;
}

double verticalOrigin(const QRectF &box, Qt::Alignment align, double height)
{
    if (align & Qt::AlignTop)
        return box.top();
    if (align & Qt::AlignBottom)
        return box.bottom() - height;
    // Neither top nor bottom centres: a 16-high text in a 40-high box starts 12 below the top.
    return box.top() + (box.height() - height) / 2;
}

// The union of the first `lines` lines' natural rectangles at `origin`; null when there are none.
QRectF inkOf(const QTextLayout &layout, int lines, QPointF origin)
{
    QRectF ink;
    for (int i = 0; i < std::min(lines, layout.lineCount()); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF r = line.naturalTextRect().translated(origin);
        ink = ink.isNull() ? r : ink.united(r);
    }
    return ink;
}

void record(QPainter &painter, Role role, const QString &text, const QRectF &box, const QRectF &ink, bool elided,
            bool shrunk)
{
    if (!g_recorder)
        return;
    DrawnText drawn;
    drawn.role = role;
    drawn.text = text;
    // Mapped through the painter's transform, so a scaled or translated painter still yields
    // device pixels.
    drawn.ink = painter.transform().mapRect(ink);
    drawn.box = painter.transform().mapRect(box);
    drawn.device = painter.device();
    drawn.onWidget = painter.device()->devType() == QInternal::Widget;
    drawn.elided = elided;
    drawn.shrunk = shrunk;
    g_recorder->add(std::move(drawn));
}

} // namespace

Recorder::Recorder()
{
    g_recorder = this;
}

Recorder::~Recorder()
{
    if (g_recorder == this)
        g_recorder = nullptr;
}

Recorder *Recorder::active()
{
    return g_recorder;
}

Qt::LayoutDirection naturalDirection(const QString &text)
{
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

namespace {

// Only left-to-right letters and European digits start a run or move its end.
bool startsRun(QChar::Direction d)
{
    return d == QChar::DirL || d == QChar::DirEN;
}

// Right-to-left letters, separators and isolate controls end a run, so existing isolates are never
// nested.
bool breaksRun(QChar::Direction d)
{
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirB || d == QChar::DirS || d == QChar::DirLRI ||
           d == QChar::DirRLI || d == QChar::DirFSI || d == QChar::DirPDI;
}

// Every left-to-right run of `text` in an isolate, whatever its own direction.
QString isolateRuns(const QString &text)
{
    constexpr char16_t lri = 0x2066, pdi = 0x2069, ellipsis = 0x2026;
    QString out;
    out.reserve(text.size() + 8);
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto directionAt = [&](qsizetype at, qsizetype *length) {
        char32_t code = text.at(at).unicode();
        *length = 1;
        if (text.at(at).isHighSurrogate() && at + 1 < n && text.at(at + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            *length = 2;
        }
        return QChar::direction(code);
    };
    while (i < n) {
        qsizetype length = 1;
        if (!startsRun(directionAt(i, &length))) {
            out.append(text.mid(i, length));
            i += length;
            continue;
        }
        // The run: on to the last strong or digit before the next
        // right-to-left letter, and an ellipsis right after it.
        qsizetype end = i + length, at = end;
        // Neutrals between strong characters are carried inside, but trailing ones stay outside:
        // an Arabic word, a space, "2018-10-16", a space and another Arabic word isolate just
        // "2018-10-16", leaving both spaces outside.
        while (at < n) {
            const QChar::Direction d = directionAt(at, &length);
            if (breaksRun(d))
                break;
            at += length;
            if (startsRun(d))
                end = at;
        }
        // An ellipsis right after the run joins it, so it stays at the run's end.
        while (end < n && text.at(end) == QChar(ellipsis))
            ++end;
        out.append(QChar(lri));
        out.append(text.mid(i, end - i));
        out.append(QChar(pdi));
        i = end;
    }
    return out;
}

} // namespace

QString isolated(const QString &text)
{
    return naturalDirection(text) == Qt::RightToLeft ? isolateRuns(text) : text;
}

QTextOption option(const QString &text, Qt::Alignment align)
{
    // AlignAbsolute makes AlignRight mean the screen's right even in a right-to-left text.
    QTextOption opt(Qt::AlignAbsolute | (align & Qt::AlignHorizontal_Mask));
    opt.setTextDirection(naturalDirection(text));
    // drawWrapped and lineCount switch this to WordWrap.
    opt.setWrapMode(QTextOption::NoWrap);
    return opt;
}

double width(const QFont &font, const QString &text)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

double lineHeight(const QFont &font, int lines)
{
    const QFontMetricsF metrics(font);
    // Two lines with height 16 and leading 2 give 2*16 + 1*2 = 34; zero lines give 0.
    return lines * metrics.height() + std::max(0, lines - 1) * metrics.leading();
}

QRectF draw(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text, Role role)
{
    if (text.isEmpty())
        return {};
    const QFont asked = painter.font();
    QFont font = asked;
    QString shown = text;
    bool elided = false;
    bool shrunk = false;
    const double needed = width(asked, text);
    // A chip's word shrinks to stand inside its button's height too.
    const double tall = role == Role::Chip ? box.height() / std::max(1.0, lineHeight(asked)) : 1.0;
    // Text needing 200 in a 150 box needs a factor of 0.75.
    const double wide = needed > box.width() + 0.5 ? box.width() / needed : 1.0;
    // Numbers never shrink or elide; Labels skip shrinking and only elide.
    if ((wide < 1.0 || tall < 1.0) && role != Role::Number) {
        if (role == Role::Title || role == Role::Chip) {
            const double floor = role == Role::Title ? kMinTitleScale : kMinChipScale;
            // Titles take max(0.7, wide); chips take max(0.6, min(tall, wide)). A title with wide
            // 0.5 stops at 0.7 and is then still too wide, so it is elided.
            const double factor = std::max(floor, std::min(role == Role::Chip ? tall : 1.0, wide));
            if (factor < 1.0) {
                font = scaled(asked, factor);
                shrunk = true;
            }
        }
        // Measured in the shrunk font, so shrinking alone may make it fit.
        if (width(font, text) > box.width() + 0.5) {
            shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width());
            elided = shown != text;
        }
    }
    // Isolated after eliding, so an ellipsis ending a left-to-right run falls inside its isolate.
    shown = isolated(shown);
    QTextLayout layout;
    QTextOption opt = option(text, align);
    double height = 0;
    // A number wider than its box grows out of it, away from its aligned edge.
    const double lineWidth = std::max(box.width(), role == Role::Number ? width(font, shown) + 1 : 0.0);
    layOut(layout, shown, font, opt, lineWidth, 1, &height);
    double left = box.left();
    // Right-aligned numbers grow to the left, centred ones both ways, left-aligned ones to the
    // right.
    if (lineWidth > box.width()) {
        const Qt::Alignment h = align & Qt::AlignHorizontal_Mask;
        if (h & Qt::AlignRight)
            left = box.right() - lineWidth;
        else if (h & Qt::AlignHCenter)
            left = box.center().x() - lineWidth / 2;
    }
    const QPointF origin(left, verticalOrigin(box, align, height));
    layout.draw(&painter, origin);
    record(painter, role, text, box, inkOf(layout, 1, origin), elided, shrunk);
    return inkOf(layout, 1, origin);
}

void drawLine(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text)
{
    if (text.isEmpty())
        return;
    QTextOption opt = option(text, align);
    // drawText places the line vertically itself, so the vertical flags join the option.
    opt.setAlignment(opt.alignment() | (align & Qt::AlignVertical_Mask));
    painter.drawText(box, isolated(text), opt);
}

QRectF drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text, int maxLines,
                   Role role)
{
    if (text.isEmpty())
        return {};
    const QFont asked = painter.font();
    QTextOption opt = option(text, align);
    opt.setWrapMode(QTextOption::WordWrap);
    // Isolated once and reused for every size tried.
    const QString laidOut = isolated(text);
    QTextLayout layout;
    double height = 0;
    // Full size first, then smaller steps down to the floor.
    double factor = 1.0;
    QFont font = asked;
    bool fits = false;
    for (;;) {
        font = scaled(asked, factor);
        // Fitting needs no extra line, no overwide word and a height within the box.
        fits = layOut(layout, laidOut, font, opt, box.width(), maxLines, &height) && height <= box.height() + 0.5;
        if (fits || factor <= kMinTitleScale)
            break;
        // Tries 1.0, 0.95, 0.90 and so on, the last try always at exactly 0.7.
        factor = std::max(kMinTitleScale, factor - 0.05);
    }
    // The layout may hold one line more than maxLines, the one that signalled overflow.
    const int lines = std::min(maxLines, layout.lineCount());
    if (fits) {
        const QPointF origin(box.left(), verticalOrigin(box, align, height));
        layout.draw(&painter, origin);
        const QRectF ink = inkOf(layout, lines, origin);
        record(painter, role, text, box, ink, false, factor < 1.0);
        return ink;
    }
    // Even the smallest size does not fit: the lines that fit the box, the
    // last of them ending in an ellipsis.
    const QFontMetricsF metrics(font);
    // As many font-height lines as the box holds, from 1 up to the lines laid out: a 40-high box
    // with 16-high lines keeps int(40.5 / 16) = 2.
    const int room = std::clamp(int((box.height() + 0.5) / metrics.height()), 1, std::max(1, lines));
    double used = 0;
    for (int i = 0; i < room; ++i)
        used += layout.lineAt(i).height();
    // Positioned by the heights of the kept lines only.
    const QPointF origin(box.left(), verticalOrigin(box, align, used));
    QRectF ink;
    // Every kept line but the last is drawn as laid out.
    for (int i = 0; i + 1 < room; ++i) {
        const QTextLine line = layout.lineAt(i);
        line.draw(&painter, origin);
        const QRectF r = line.naturalTextRect().translated(origin);
        ink = ink.isNull() ? r : ink.united(r);
    }
    const QTextLine lastLine = layout.lineAt(room - 1);
    // The rest without its isolates, which are laid in again once it is cut.
    QString rest = laidOut.mid(lastLine.textStart()).trimmed();
    rest.remove(QChar(0x2066)).remove(QChar(0x2069));
    QString shown = metrics.elidedText(rest, Qt::ElideRight, box.width());
    // The isolates are laid in again here, after cutting, so the ellipsis ends up inside its run's
    // isolate.
    if (naturalDirection(text) == Qt::RightToLeft)
        shown = isolateRuns(shown);
    QTextLayout last;
    double lastHeight = 0;
    layOut(last, shown, font, option(text, align), box.width(), 1, &lastHeight);
    // Sits where the last kept line stood in the full layout.
    const QPointF lastOrigin(box.left(), origin.y() + lastLine.y());
    last.draw(&painter, lastOrigin);
    const QRectF r = inkOf(last, 1, lastOrigin);
    ink = ink.isNull() ? r : ink.united(r);
    record(painter, role, text, box, ink, true, factor < 1.0);
    return ink;
}

int lineCount(const QFont &font, const QString &text, double width, int maxLines)
{
    if (text.isEmpty())
        return 0;
    QTextOption opt = option(text, Qt::AlignLeft);
    opt.setWrapMode(QTextOption::WordWrap);
    QTextLayout layout;
    double height = 0;
    // Counts the raw text without isolating it; the extra overflow line is capped away below.
    layOut(layout, text, font, opt, width, maxLines, &height);
    return std::min(maxLines, layout.lineCount());
}

} // namespace vk::text
