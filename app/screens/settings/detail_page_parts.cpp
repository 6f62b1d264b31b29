/*
 * Shared layout and painting helpers for the settings detail pages. Column stacks rows from
 * kBodyTop downwards, scales their heights by textScale and mirrors each rect for right to left.
 * addFrame then records the back, title, body and content rects, which scrollToShow uses to clamp
 * the scroll offset. The paint functions draw the header, section titles, info, action, switch and
 * button rows, and error text over the common row frame. Their alignments carry AlignAbsolute so a
 * right-to-left painter does not swap them a second time.
 */
#include "screens/settings/detail_page_parts.h"

#include "prefs/app_language.h"
#include "ui/animation_clock.h"
#include "ui/icons.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"
#include "ui/text_painter.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace vk::detail_page {

namespace {

// Point sizes and padding shared by every row painter; kRowFont − 1 is the size of the error text.
constexpr double kTitleFont = 22;
constexpr double kSectionFont = 12;
constexpr double kRowFont = 14;
constexpr double kRowPadding = 16;
constexpr double kRadius = 12;

int startAlign(Qt::LayoutDirection direction)
{
    // Absolute: a painter on a right-to-left widget would swap the sides again.
    return int(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

// The opposite side from startAlign, used for values in info rows.
int endAlign(Qt::LayoutDirection direction)
{
    return int(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

// A chevron pointing forward (right, or left for right to left); `back` turns it round.
void paintChevron(QPainter &painter, const QRectF &box, const QColor &color, bool pointsRight)
{
    // The chevron is 28 % of the box wide and half its height; dir flips its tip.
    const double w = box.width() * 0.28;
    const double h = box.height() * 0.5;
    const QPointF c = box.center();
    const double dir = pointsRight ? 1 : -1;
    QPainterPath path;
    path.moveTo(c + QPointF(-dir * w / 2, -h / 2));
    path.lineTo(c + QPointF(dir * w / 2, 0));
    path.lineTo(c + QPointF(-dir * w / 2, h / 2));
    painter.save();
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace

// Removes the page through its navigator; with no navigator, nothing happens.
void closePage(QWidget *page)
{
    if (PageNavigator *navigator = PageNavigator::of(page))
        navigator->remove(page);
}

// Shows backText only over the back button and hides any tooltip elsewhere.
void showBackTooltip(QWidget *page, const QString &name, const QString &backText)
{
    if (name == kBack)
        QToolTip::showText(QCursor::pos(), backText, page);
    else
        QToolTip::hideText();
}

Column::Column(const PageLayoutInput &input, double maxWidth, double scroll) : m_input(input), m_scroll(scroll)
{
    // Keeps a 24 px margin on each side, caps the width at maxWidth, and never goes negative.
    // Example: a canvas 1000 wide with maxWidth 920 gives width 920 and left 40.
    m_width = std::max(0.0, std::min(maxWidth, input.size.width() - 48));
    m_left = (input.size.width() - m_width) / 2;
}

QRectF Column::next(double height)
{
    // Heights given here are scaled by textScale; nextMeasured takes heights that are already
    // measured. Example: next(48) at a scale of 1.25 reserves 60.
    return nextMeasured(height * m_input.textScale);
}

QRectF Column::nextMeasured(double height)
{
    // m_y is the running height without scroll; only the returned rect is shifted by m_scroll.
    const QRectF logical(m_left, kBodyTop + m_y - m_scroll, m_width, height);
    m_y += logical.height();
    // Mirrored after m_y advances, so mirroring never affects the stacking.
    return CanvasMapper::mirrored(logical, m_input.size.width(), m_input.direction);
}

void Column::skip(double height)
{
    // Reserves a scaled gap without producing a rect.
    m_y += height * m_input.textScale;
}

void Column::addFrame(PageLayout &layout) const
{
    const double w = m_input.size.width();
    // The header grows with textScale × 0.85 but never below kHeaderHeight; a scale of 1.5 gives a
    // factor of 1.275.
    const double height = kHeaderHeight * std::max(1.0, m_input.textScale * 0.85);
    layout.set(kBack, CanvasMapper::mirrored(QRectF(24, kHeaderTop, height, height), w, m_input.direction));
    // The title gets equal margins on both sides, leaving room for the back button's width on each
    // side.
    layout.set(kTitle, CanvasMapper::mirrored(QRectF(24 + height + 12, kHeaderTop, w - 2 * (24 + height + 12), height),
                                              w, m_input.direction));
    layout.set(kBody, QRectF(0, kBodyTop, w, std::max(0.0, m_input.size.height() - kBodyTop - kBodyBottomMargin)));
    // content() reads m_y, so addFrame must come after the last row or the content height will be
    // too short.
    layout.set(kContent, content());
}

QRectF Column::content() const
{
    // Unscrolled: its height is the total stacked height that scrollToShow clamps against.
    return QRectF(m_left, kBodyTop, m_width, m_y);
}

double scrollToShow(const PageLayout &layout, const QRectF &row, double scroll)
{
    const QRectF body = layout.rect(kBody);
    const double margin = 8;
    // Example: with the body starting at 100 and a row top at 90, scroll decreases by 100 − 82 =
    // 18, which brings the row 8 px below the body's top.
    if (row.top() - margin < body.top())
        scroll -= body.top() - (row.top() - margin);
    else if (row.bottom() + margin > body.bottom())
        scroll += row.bottom() + margin - body.bottom();
    // The largest scroll is the content height minus the body height, and 0 when everything fits.
    const double most = std::max(0.0, layout.rect(kContent).height() - body.height());
    return std::clamp(scroll, 0.0, most);
}

QString leftToRight(const QString &text)
{
    // A left-to-right embedding: inside it the colons and dots between the
    // digits no longer take the line's direction.
    return QChar(0x202A) + text + QChar(0x202C);
}

void paintHeader(QPainter &painter, const PageLayout &layout, const QString &title, Qt::LayoutDirection direction)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    const QRectF back = layout.rect(kBack);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A round outlined button; its radius is half its height.
    KestrovaPanelDecoration(std::nullopt, KestrovaBorder{kestrovaColor(KestrovaColors::outline), 1},
                            KestrovaCornerRadius::all(back.height() / 2))
        .paint(painter, back);
    // The back chevron points left for left to right and right for right to left.
    paintChevron(painter, back.adjusted(6, 6, -6, -6), theme.colorScheme.onSurface, direction == Qt::RightToLeft);
    const QRectF titleRect = layout.rect(kTitle);
    const QFont font = theme.font(kTitleFont, QFont::Bold);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    text::drawWrapped(painter, titleRect, Qt::Alignment(startAlign(direction)), title, 1);
    painter.restore();
}

void paintSectionTitle(QPainter &painter, const QRectF &rect, const QString &text, Qt::LayoutDirection direction)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    QFont font = theme.font(kSectionFont, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    painter.setFont(font);
    painter.setPen(kestrovaColor(KestrovaColors::accent));
    // The text is bottom-aligned instead of vertically centred, so the title sits just above the
    // rows that follow it.
    text::drawWrapped(painter, rect.adjusted(4, 0, -4, 0),
                      Qt::Alignment(int(startAlign(direction) & ~Qt::AlignVCenter) | Qt::AlignBottom), text, 1);
    painter.restore();
}

// filled draws the surface fill; selected swaps the faint outline for the theme's focus outline
// and width.
void paintRowFrame(QPainter &painter, const QRectF &rect, bool selected, bool filled)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kestrovaColor(KestrovaColors::surface, 0.82));
        painter.drawRoundedRect(rect, kRadius, kRadius);
    }
    painter.setBrush(Qt::NoBrush);
    const KestrovaTheme &theme = KestrovaTheme::current();
    const double width = selected ? theme.focusWidth() : 1;
    if (selected)
        painter.setPen(QPen(theme.focusOutline.color, width));
    else
        painter.setPen(QPen(kestrovaColor(KestrovaColors::white, 0.14), 1));
    // Inset by half the pen width so a thicker focus stroke stays inside rect.
    const double inset = width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
    painter.restore();
}

void paintInfoRow(QPainter &painter, const QRectF &rect, const QString &label, const QString &value,
                  const QColor &valueColor, bool selected, Qt::LayoutDirection direction)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    paintRowFrame(painter, rect, selected);
    const QRectF inner = rect.adjusted(kRowPadding, 0, -kRowPadding, 0);
    const QFont labelFont = theme.font(kRowFont);
    const QFont valueFont = theme.font(kRowFont, QFont::Bold);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF valueMetrics(valueFont);
    // The value keeps what it needs up to 60 %; the label gets the rest.
    const double valueWidth = std::min(inner.width() * 0.6, valueMetrics.horizontalAdvance(value) + 2);
    const double labelWidth = std::max(0.0, inner.width() - valueWidth - 12);
    const bool rtl = direction == Qt::RightToLeft;
    // For right to left, the label moves to the right and the value to the left.
    const QRectF labelRect = rtl ? QRectF(inner.right() - labelWidth, inner.top(), labelWidth, inner.height())
                                 : QRectF(inner.left(), inner.top(), labelWidth, inner.height());
    const QRectF valueRect = rtl ? QRectF(inner.left(), inner.top(), valueWidth, inner.height())
                                 : QRectF(inner.right() - valueWidth, inner.top(), valueWidth, inner.height());
    painter.save();
    painter.setFont(labelFont);
    painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
    text::draw(painter, labelRect, Qt::Alignment(startAlign(direction)), label);
    painter.setFont(valueFont);
    painter.setPen(valueColor);
    text::drawWrapped(painter, valueRect, Qt::Alignment(endAlign(direction)), value, 1);
    painter.restore();
}

void paintActionRow(QPainter &painter, const QRectF &rect, const QString &label, bool selected,
                    Qt::LayoutDirection direction)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    paintRowFrame(painter, rect, selected);
    const bool rtl = direction == Qt::RightToLeft;
    // The arrow box is at most 22 px and 12 px shorter than the row.
    const double arrow = std::min(rect.height() - 12, 22.0);
    const QRectF inner = rect.adjusted(kRowPadding, 0, -kRowPadding, 0);
    const QRectF arrowRect = rtl ? QRectF(inner.left(), rect.center().y() - arrow / 2, arrow, arrow)
                                 : QRectF(inner.right() - arrow, rect.center().y() - arrow / 2, arrow, arrow);
    // The label leaves room for the arrow plus a 12 px gap on the arrow's side.
    const QRectF labelRect = rtl ? inner.adjusted(arrow + 12, 0, 0, 0) : inner.adjusted(0, 0, -arrow - 12, 0);
    const QFont font = theme.font(kRowFont, QFont::DemiBold);
    painter.save();
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    text::drawWrapped(painter, labelRect, Qt::Alignment(startAlign(direction)), label, 1);
    // The chevron points toward the row's end side: right for left to right, left for right to
    // left.
    paintChevron(painter, arrowRect, kestrovaColor(KestrovaColors::accent), !rtl);
    painter.restore();
}

void paintButton(QPainter &painter, const QRectF &rect, const QString &label, bool selected, bool enabled, bool busy)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button dims its fill, but the opacity returns to 1 so the frame and focus outline
    // are drawn at full strength.
    painter.setOpacity(enabled ? 1 : 0.55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.raisedButton.fill);
    painter.drawRoundedRect(rect, kRadius, kRadius);
    painter.setOpacity(1);
    paintRowFrame(painter, rect, selected, false);
    const QFont font = theme.font(kRowFont + 1, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    // When busy, a spinner of up to 18 px and a 10 px gap go before the label.
    const double spinner = busy ? std::min(rect.height() - 20, 18.0) : 0;
    const double gap = busy ? 10 : 0;
    const double textWidth = std::min(metrics.horizontalAdvance(label) + 2, rect.width() - 24 - spinner - gap);
    // Centres spinner, gap and text as one group. Example: a 200 px button centred at x = 100 with
    // a text width of 80 and no spinner starts the label at 60.
    const double left = rect.center().x() - (spinner + gap + textWidth) / 2;
    if (busy) {
        icons::loadingRing(painter, QRectF(left, rect.center().y() - spinner / 2, spinner, spinner),
                           theme.progressColor, icons::loadingRingDegrees(AnimationClock::instance().now()), 2.2);
    }
    painter.setFont(font);
    painter.setPen(theme.raisedButton.foreground);
    // Dims the label again for a disabled button after the frame was drawn at full opacity.
    painter.setOpacity(enabled ? 1 : 0.55);
    text::draw(painter, QRectF(left + spinner + gap, rect.top(), textWidth, rect.height()), Qt::AlignCenter, label,
               text::Role::Chip);
    painter.restore();
}

void paintSwitchRow(QPainter &painter, const QRectF &rect, const QString &label, bool on, bool enabled, bool selected,
                    Qt::LayoutDirection direction)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    paintRowFrame(painter, rect, selected);
    const bool rtl = direction == Qt::RightToLeft;
    const QRectF inner = rect.adjusted(kRowPadding, 0, -kRowPadding, 0);
    // The 40 × 22 track sits at the row's end, and the label leaves room for it plus 12 px.
    const QSizeF track(40, 22);
    const QRectF trackRect(rtl ? inner.left() : inner.right() - track.width(), rect.center().y() - track.height() / 2,
                           track.width(), track.height());
    const QRectF labelRect =
        rtl ? inner.adjusted(track.width() + 12, 0, 0, 0) : inner.adjusted(0, 0, -track.width() - 12, 0);
    const QFont font = theme.font(kRowFont);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(theme.colorScheme.onSurface);
    text::drawWrapped(painter, labelRect, Qt::Alignment(startAlign(direction)), label, 2);
    // Only the switch is dimmed when disabled; restore brings the opacity back afterwards.
    painter.setOpacity(enabled ? 1 : 0.45);
    paintSwitch(painter, trackRect, on, direction);
    painter.restore();
}

double errorTextHeight(const QString &text, double width)
{
    const QFontMetricsF metrics(KestrovaTheme::current().font(kRowFont - 1));
    // Uses the same font and the same 8 px of insets as paintErrorText, so the measured height
    // matches what is drawn; 10000 only serves as an unlimited height.
    const QRectF bound =
        metrics.boundingRect(QRectF(0, 0, std::max(1.0, width - 8), 10000), int(Qt::TextWordWrap), text);
    return bound.height() + 8;
}

void paintErrorText(QPainter &painter, const QRectF &rect, const QString &text, Qt::LayoutDirection direction)
{
    painter.save();
    painter.setFont(KestrovaTheme::current().font(kRowFont - 1));
    painter.setPen(kestrovaColor(KestrovaColors::error));
    // Insets of 4 px on each side match the 8 px that errorTextHeight adds and subtracts.
    painter.drawText(rect.adjusted(4, 4, -4, -4),
                     int(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                         Qt::AlignTop | Qt::TextWordWrap),
                     text);
    painter.restore();
}

} // namespace vk::detail_page
