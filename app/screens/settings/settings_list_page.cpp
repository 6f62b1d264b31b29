/*
 * Lays out and paints the settings list pages: a header of logo, title and round Back button, then
 * a centred, clipped body of section titles and rows whose marks (radio dot, switch or chevron)
 * sit at the end edge. layoutPage places every rectangle from the content's own top, picks a
 * scroll that keeps the selected row in view, then shifts and mirrors them all for right to left.
 * paintPage and handleTap find them again by the names "section:N", "row:N" and "mark:N".
 * Subclasses give rows() and activate(), and may add parts per row or below the rows through the
 * layout and paint hooks.
 */
#include "screens/settings/settings_list_page.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "prefs/app_language.h"
#include "ui/brand_logo.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vk {

namespace {

const QString kLogo = QStringLiteral("logo");
const QString kTitle = QStringLiteral("title");
const QString kBack = QStringLiteral("back");
const QString kBody = QStringLiteral("body");
const QString kRowPrefix = QStringLiteral("row:");
const QString kSectionPrefix = QStringLiteral("section:");

// Row and section heights are multiplied by the text scale in layoutPage; the gaps, the row
// padding and the Back button's size are not.
constexpr double kBackSize = 40;
constexpr double kTitleFont = 22;
constexpr double kSectionFont = 12;
constexpr double kRowFont = 16;
constexpr double kRowHeight = 54;
constexpr double kRowGap = 8;
constexpr double kSectionHeight = 26;
constexpr double kSectionGap = 14;
constexpr double kRowPad = 18;
const QString kMarkPrefix = QStringLiteral("mark:");

// The radio mark, switch or chevron at the row's end (left to right).
QRectF markRect(SettingsListPage::RowKind kind, const QRectF &row, double ts)
{
    // An action row's chevron keeps this 18 square. At text scale 1 a toggle on a row whose right
    // edge is 600 spans x 536 to 582, centred on the row's middle.
    QSizeF size(18 * ts, 18 * ts);
    if (kind == SettingsListPage::RowKind::option)
        size = QSizeF(20 * ts, 20 * ts);
    else if (kind == SettingsListPage::RowKind::toggle)
        size = QSizeF(46 * ts, 24 * ts);
    return QRectF(row.right() - kRowPad - size.width(), row.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void paintBackButton(QPainter &painter, const QRectF &rect, bool rightToLeft)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.outlinedButton.color, theme.outlinedButton.width));
    painter.setBrush(kestrovaColor(KestrovaColors::white, 0.06));
    // Inset by 1 so the outline stays inside the button's rectangle.
    painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
    painter.restore();
    icons::back(painter, rect, theme.iconColor, rightToLeft,
                {.shaft = 0.4, .head = 0.18, .penWidth = 2.2, .oneOutline = true});
}

} // namespace

double SettingsHeader::layout(PageLayout &layout, const PageLayoutInput &input)
{
    const double w = input.size.width();
    // Rectangles are given in left-to-right terms and mirrored across the width only when the
    // direction is right to left.
    const auto put = [&](const QString &name, const QRectF &leftToRight) {
        layout.set(name, CanvasMapper::mirrored(leftToRight, w, input.direction));
    };
    const QSizeF logo = BrandLogo::naturalSize(logoSize);
    // The title line grows with the text scale but never below the Back button: at scale 1.5 it is
    // 48.
    const double titleHeight = std::max(kBackSize, 32 * input.textScale);
    const double top = 16;
    const double lineHeight = std::max(kBackSize, logo.height());
    // Back sits a margin from the right edge, centred on the line of logo and button.
    const QRectF back(w - margin - kBackSize, top + (lineHeight - kBackSize) / 2, kBackSize, kBackSize);
    // Wide enough: logo, title and Back share one line as tall as the tallest; Back moves down by
    // half the extra so it stays centred, e.g. a 48 title line over a 40 logo line moves it 4.
    if (w >= oneLineFrom) {
        const double line = std::max(lineHeight, titleHeight);
        put(kLogo, QRectF(margin, top + (line - logo.height()) / 2, logo.width(), logo.height()));
        const double titleLeft = margin + logo.width() + 20;
        // The title fills the gap between logo (plus 20) and Back (less 16), clamped at zero width
        // when they meet.
        put(kTitle, QRectF(titleLeft, top, std::max(0.0, back.left() - 16 - titleLeft), line));
        put(kBack, back.translated(0, (line - lineHeight) / 2));
        return top + line;
    }
    put(kLogo, QRectF(margin, top + (lineHeight - logo.height()) / 2, logo.width(), logo.height()));
    put(kBack, back);
    put(kTitle, QRectF(margin, top + lineHeight + 6, std::max(0.0, w - 2 * margin), titleHeight));
    return top + lineHeight + 6 + titleHeight;
}

void SettingsHeader::paint(QPainter &painter, const PageLayout &layout, const QString &title, QImage &logoCache,
                           double &logoScale)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double scale = paintScale(painter);
    // The logo is rendered again only when BrandLogo reports the cache out of date or the
    // painter's scale changed; the caller keeps both across paints.
    if (!BrandLogo::isCurrent(logoCache) || !qFuzzyCompare(logoScale, scale)) {
        logoCache = BrandLogo::render(logoSize, false, scale);
        logoScale = scale;
    }
    const QRectF logo = layout.rect(kLogo);
    // Pixel size divided by the scale gives the logical size, drawn centred on the logo rectangle.
    const QSizeF image(logoCache.width() / scale, logoCache.height() / scale);
    painter.drawImage(QRectF(logo.center() - QPointF(image.width() / 2, image.height() / 2), image), logoCache);

    const QRectF titleRect = layout.rect(kTitle);
    const QFont font = theme.font(kTitleFont, QFont::Bold);
    painter.save();
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    const bool rtl = AppLanguage::isRtl();
    text::drawWrapped(painter, titleRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute,
                      title, 1);
    painter.restore();

    const QRectF back = layout.rect(kBack);
    // The arrow is flipped when the laid-out Back lies left of the logo, which is the case once
    // the header has been mirrored.
    paintBackButton(painter, back, back.center().x() < logo.center().x());
}

QString SettingsHeader::tooltipFor(const QString &name)
{
    return name == kBack ? AppLanguage::translate(QStringLiteral("Back")) : QString();
}

QRectF SettingsHeader::layoutWithBody(PageLayout &layout, const PageLayoutInput &input, double maxWidth)
{
    const double w = input.size.width(), h = input.size.height();
    const double headerBottom = SettingsHeader::layout(layout, input);
    // The body is at most maxWidth wide and centred: a 1000 wide page whose margins leave more
    // than 720 puts a 720 body at x 140 to 860. It stays unmirrored here.
    const double bodyWidth = std::min(maxWidth, std::max(0.0, w - 2 * margin));
    const double left = (w - bodyWidth) / 2;
    // The body starts 14 below the header and ends 16 above the bottom; its height is never
    // negative.
    return QRectF(left, headerBottom + 14, bodyWidth, std::max(0.0, h - headerBottom - 14 - 16));
}

double centredScroll(double selectedTop, double selectedBottom, double content, double view)
{
    // Content that fits the view never scrolls.
    if (content <= view)
        return 0;
    // Centres the selection, then clamps: top 300, bottom 354, view 200, content 800 give 227; top
    // 0, bottom 54 give -73, clamped to 0.
    const double centred = (selectedTop + selectedBottom) / 2 - view / 2;
    return std::clamp(centred, 0.0, content - view);
}

void runQuietly(QString what, QCoro::Task<void> action)
{
    // Parameters rather than captures: the lambda object is a temporary that dies before the
    // coroutine may resume, while by-value parameters live in the coroutine frame. A failure is
    // logged with its label and the error's kind only, and not rethrown.
    [](QString what, QCoro::Task<void> action) -> QCoro::Task<void> {
        try {
            co_await std::move(action);
        } catch (const std::exception &error) {
            devLog(what + QStringLiteral(": ") + errorKind(error));
        }
    }(std::move(what), std::move(action));
}

// --- SettingsListPage ---

SettingsListPage::SettingsListPage(QString title, QWidget *parent) : KestrovaPage(parent), m_title(std::move(title))
{
    // Labels and direction depend on the language, so a language change lays the page out again.
    AppLanguage::dependOn(this, [this] { relayout(); });
}

QString SettingsListPage::rowName(int row)
{
    return kRowPrefix + QString::number(row);
}

QString SettingsListPage::markName(int row)
{
    return kMarkPrefix + QString::number(row);
}

void SettingsListPage::close()
{
    // A page on no navigator stays where it is.
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(this);
}

void SettingsListPage::select(int row)
{
    // No clamp here; the relayout scrolls from the new selection, and an index with no row leaves
    // the scroll at 0.
    m_selected = row;
    relayout();
}

QString SettingsListPage::pageText(const QString &english) const
{
    return AppLanguage::translate(english);
}

void SettingsListPage::layoutRowParts(const Place &put, int index, const Row &row, const QRectF &rect,
                                      double textScale) const
{
    // Overrides may put more rectangles; anything put is scrolled and mirrored along with the
    // rows.
    put(markName(index), markRect(row.kind, rect, textScale));
}

double SettingsListPage::layoutBelowRows(const Place &, double, double, double, double) const
{
    // The default adds no height below the rows.
    return 0;
}

void SettingsListPage::paintBelowRows(QPainter &, const PageLayout &) const {}

void SettingsListPage::paintHeader(QPainter &painter, const PageLayout &layout)
{
    SettingsHeader::paint(painter, layout, pageText(m_title), m_logo, m_logoScale);
}

PageLayout SettingsListPage::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const double w = input.size.width();
    const QRectF body = SettingsHeader::layoutWithBody(layout, input, maxBodyWidth);
    const double bodyWidth = body.width();
    const double left = body.left();
    layout.set(kBody, CanvasMapper::mirrored(body, w, input.direction));

    // The content from its own top, then scrolled so the selected row is in view.
    const double ts = input.textScale;
    struct Placed {
        QString name;
        QRectF rect;
    };
    std::vector<Placed> placed;
    // Rectangles are collected first because the scroll is known only after every row is placed
    // and the content height is summed.
    const Place put = [&placed](const QString &name, const QRectF &rect) { placed.push_back({name, rect}); };
    const std::vector<Row> all = rows();
    double y = 0;
    QString section;
    int sections = 0;
    double selectedTop = 0, selectedBottom = 0;
    double sectionTop = 0;
    for (int i = 0; i < int(all.size()); ++i) {
        // A title starts wherever the section differs from the previous row's, so non-adjacent
        // rows of one section get two titles; the counter numbers them in the order paintPage
        // repeats.
        if (i == 0 || all[i].section != section) {
            // The section gap goes only between sections, never above the first.
            if (i > 0)
                y += kSectionGap;
            section = all[i].section;
            sectionTop = y;
            placed.push_back(
                {kSectionPrefix + QString::number(sections++), QRectF(left, y, bodyWidth, kSectionHeight * ts)});
            // At scale 1 a section takes 26 plus 6: the first row spans 32 to 86 and the next
            // starts at 94.
            y += kSectionHeight * ts + 6;
        }
        const QRectF row(left, y, bodyWidth, kRowHeight * ts);
        placed.push_back({rowName(i), row});
        layoutRowParts(put, i, all[i], row, ts);
        if (i == m_selected) {
            // The row's heading is kept in view with it while both fit: at
            // the largest text a centred row would push it under the header.
            selectedTop = row.bottom() - sectionTop <= body.height() ? sectionTop : row.top();
            selectedBottom = row.bottom();
        }
        y = row.bottom() + kRowGap;
    }
    y += layoutBelowRows(put, left, y, bodyWidth, ts);
    // Drops the gap after the last row: three rows in one section end at 210 at scale 1, y is 218
    // and content 210; no rows give 0.
    const double content = std::max(0.0, y - kRowGap);
    // A selected index matching no row leaves top and bottom at 0, which clamps the scroll to 0.
    const double offset = centredScroll(selectedTop, selectedBottom, content, body.height());
    for (const Placed &p : placed)
        layout.set(p.name, CanvasMapper::mirrored(p.rect.translated(0, body.top() - offset), w, input.direction));
    return layout;
}

void SettingsListPage::paintPage(QPainter &painter, const PageLayout &layout)
{
    painter.setRenderHint(QPainter::Antialiasing);
    paintHeader(painter, layout);

    const std::vector<Row> all = rows();
    painter.save();
    // The header is painted before this clip; rows scrolled outside the body are cut off instead
    // of painting over it.
    painter.setClipRect(layout.rect(kBody));
    QString section;
    int sections = 0;
    for (int i = 0; i < int(all.size()); ++i) {
        // The same section rule as layoutPage, so each "section:N" name matches its rectangle.
        if (i == 0 || all[i].section != section) {
            section = all[i].section;
            paintSectionTitle(painter, layout.rect(kSectionPrefix + QString::number(sections++)), section);
        }
        paintRow(painter, i, all[i], layout, i == m_selected);
    }
    paintBelowRows(painter, layout);
    painter.restore();
}

void SettingsListPage::paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &english) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QFont font = theme.font(kSectionFont, QFont::Bold);
    // Wide spacing would tear the joined letters of Arabic apart.
    if (!rtl)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurfaceVariant);
    // Inset 6 on each side, and kept to one line.
    const QRectF text = rect.adjusted(6, 0, -6, 0);
    text::drawWrapped(painter, text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute,
                      pageText(english), 1);
}

void SettingsListPage::paintRow(QPainter &painter, int index, const Row &row, const PageLayout &layout,
                                bool focused) const
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF rect = layout.rect(rowName(index));
    const QRectF mark = layout.rect(markName(index));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor accent = theme.colorScheme.primary;
    painter.save();
    const bool highlighted = row.kind == RowKind::option && row.value;
    // A chosen option is tinted with the accent at alpha 38 of 255.
    painter.setBrush(highlighted ? QColor(accent.red(), accent.green(), accent.blue(), 38)
                                 : kestrovaColor(KestrovaColors::white, 0.04));
    const KestrovaTheme &focusTheme = KestrovaTheme::current();
    const double border = focused ? focusTheme.focusWidth() : 1;
    painter.setPen(QPen(focused ? focusTheme.focusOutline.color : kestrovaColor(KestrovaColors::white, 0.12), border));
    // The pen is centred on the path, so insetting by half its width keeps the whole stroke inside
    // the row's rectangle.
    painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), 14, 14);

    // The mark at the end edge (laid out), the label from the start edge.
    const double pad = kRowPad;
    if (row.kind == RowKind::option) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(row.value ? accent : theme.colorScheme.onSurfaceVariant, 2));
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        if (row.value) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            // The dot is inset 27% on each side: a 20 wide mark gives a dot 9.2 wide.
            const double inset = mark.width() * 0.27;
            painter.drawEllipse(mark.adjusted(inset, inset, -inset, -inset));
        }
    } else if (row.kind == RowKind::toggle) {
        paintSwitch(painter, mark, row.value, rtl ? Qt::RightToLeft : Qt::LeftToRight);
    } else {
        const double dir = rtl ? -1 : 1;
        const QPointF c = mark.center();
        // A quarter of the mark's width: an 18 wide mark gives points 4.5 either side of the
        // centre and 9 above and below, and dir turns the tip toward the end edge.
        const double a = mark.width() * 0.25;
        QPainterPath chevron;
        chevron.moveTo(c + QPointF(-dir * a, -2 * a));
        chevron.lineTo(c + QPointF(dir * a, 0));
        chevron.lineTo(c + QPointF(-dir * a, 2 * a));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.colorScheme.onSurfaceVariant, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

    const QFont font = theme.font(kRowFont, QFont::Medium);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    // Under right to left the mark was mirrored to the left, so the label runs from 14 past the
    // mark to the padding on the right; it wraps to at most two lines.
    const QRectF label =
        rtl ? QRectF(mark.right() + 14, rect.top(), rect.right() - pad - mark.right() - 14, rect.height())
            : QRectF(rect.left() + pad, rect.top(), mark.left() - 14 - rect.left() - pad, rect.height());
    text::drawWrapped(painter, label, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute,
                      pageText(row.label), 2);
    painter.restore();
}

bool SettingsListPage::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        close();
        return true;
    }
    if (KeyCursor::isArrow(key)) {
        // Arrows are consumed even when the selection cannot move; the page is laid out again only
        // when it does.
        const std::optional<int> next = KeyCursor::list(int(rows().size())).target(key, m_selected);
        if (next && *next != m_selected) {
            m_selected = *next;
            relayout();
        }
        return true;
    }
    if (isEnterKey(key)) {
        // The selected index goes to activate unchecked; an out-of-range one is left to the
        // subclass.
        activate(m_selected);
        return true;
    }
    return false;
}

void SettingsListPage::handleTap(const QString &name, QPointF canvasPoint)
{
    if (name == kBack) {
        close();
        return;
    }
    // The switch or mark of a row counts as the row.
    const QString hit = pageLayout().hitTest(canvasPoint, kRowPrefix);
    // A row part scrolled under the header or below the body is out of view and ignored.
    if (hit.isEmpty() || !pageLayout().rect(kBody).contains(canvasPoint))
        return;
    bool ok = false;
    // The number after "row:"; a name that does not parse is ignored.
    const int row = hit.mid(kRowPrefix.size()).toInt(&ok);
    if (!ok)
        return;
    // Selecting first shows the tapped row focused while it is activated.
    select(row);
    activate(row);
}

bool SettingsListPage::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        showTooltip(*static_cast<QHelpEvent *>(event), [this](const QString &name) {
            // Only the Back button has a tooltip; the event is consumed either way.
            return name == kBack ? pageText(QStringLiteral("Back")) : QString();
        });
        return true;
    }
    return KestrovaPage::event(event);
}

} // namespace vk
