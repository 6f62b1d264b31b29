/*
 * Lays out, paints and drives the Language page. Its four cards sit in a grid of two columns below
 * compactBelow and three above it, and each card shows a flag, the native and English names, and a
 * check on the selected language. layoutPage computes left-to-right rects for each card, mirrors
 * them for right to left, and stores them under prefixed names. paintCard, handleTap and the
 * tooltip read those rects back. Keyboard focus lives in m_highlighted: arrows go through
 * neighbour, and Tab is caught in event(). A choice awaits AppLanguage::choose and relays the page
 * out only if the page still exists and is on the stack.
 */
#include "screens/settings/account_language_screens.h"

#include "prefs/app_language.h"
#include "screens/settings/settings_list_page.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/page_navigator.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vk {

namespace {

// Layout names are a prefix followed by the card index, e.g. "card:2"; handleTap and hitTest
// depend on these exact prefixes.
const QString kCardPrefix = QStringLiteral("card:");
const QString kFlagPrefix = QStringLiteral("flag:");
const QString kNamesPrefix = QStringLiteral("names:");
const QString kCheckPrefix = QStringLiteral("check:");

// A font shrunk until `text` fits `width` (never grown).
QFont fitted(QFont font, const QString &text, double width)
{
    // Example: an 18 px font whose text measures 200 against a width of 150 becomes floor(18 × 150
    // / 200) = 13 px. The check on advance > 0 avoids dividing by zero for empty text, and the
    // size never drops below 1.
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    if (advance > width && advance > 0)
        font.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * width / advance))));
    return font;
}

} // namespace

// List order gives each card's index, its grid position and its Tab order; nativeName is compared
// with AppLanguage::selected().
const QList<LanguageScreen::Card> &LanguageScreen::cards()
{
    static const QList<Card> list{
        {QStringLiteral("\U0001F1EC\U0001F1E7"), QStringLiteral("English"), QStringLiteral("English")},
        {QStringLiteral("\U0001F1EA\U0001F1F8"), QStringLiteral("Español"), QStringLiteral("Spanish")},
        {QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("Français"), QStringLiteral("French")},
        {QStringLiteral("\U0001F1F8\U0001F1E6"), QStringLiteral("العربية"), QStringLiteral("Arabic")},
    };
    return list;
}

QStringList LanguageScreen::flagFamilies()
{
    // The colour emoji family goes ahead of the theme's families so the flag sequences find glyphs
    // first.
    QStringList families{QStringLiteral("Noto Color Emoji")};
    families += KestrovaTheme::current().fontFamilies;
    return families;
}

QString LanguageScreen::cardName(int index)
{
    return kCardPrefix + QString::number(index);
}

QString LanguageScreen::flagName(int index)
{
    return kFlagPrefix + QString::number(index);
}

LanguageScreen::LanguageScreen(QWidget *parent) : KestrovaPage(parent)
{
    // Registers relayout with AppLanguage so the page is laid out again through that callback.
    AppLanguage::dependOn(this, [this] { relayout(); });
}

int LanguageScreen::currentIndex() const
{
    const QString &selected = AppLanguage::selected().get();
    // Searches by native name; a selected value that matches no card gives index 0.
    for (int i = 0; i < cards().size(); ++i) {
        if (cards()[i].nativeName == selected)
            return i;
    }
    return 0;
}

PageLayout LanguageScreen::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const double w = input.size.width();
    // The header lays itself out first and returns the y where the cards may begin.
    const double headerBottom = SettingsHeader::layout(layout, input);
    const bool compact = w < compactBelow;
    // The cards' rows, as the arrows move through them (neighbour()).
    const int columns = compact ? 2 : 3;
    const double margin = compact ? 12 : SettingsHeader::margin;
    // The body is capped at maxBodyWidth, never negative, and centred by left.
    const double width = std::min(SettingsListPage::maxBodyWidth, std::max(0.0, w - 2 * margin));
    const double left = (w - width) / 2;
    // Example: a width of 600 with three columns and a 14 px gap gives cards (600 − 28) / 3 ≈
    // 190.7 wide and 190.7 / 2.45 ≈ 77.8 tall.
    const double cardWidth = std::max(0.0, (width - cardGap * (columns - 1)) / columns);
    const double cardHeight = cardWidth / cardAspect;
    const double top = headerBottom + (compact ? 14 : 24);
    const double pad = compact ? 10 : 16;
    for (int i = 0; i < cards().size(); ++i) {
        // Card i goes to column i % columns and row i / columns; with three columns, card 3
        // (Arabic) starts the second row.
        const QRectF card(left + (i % columns) * (cardWidth + cardGap), top + (i / columns) * (cardHeight + cardGap),
                          cardWidth, cardHeight);
        const auto put = [&](const QString &prefix, const QRectF &leftToRight) {
            // Every part is stored already mirrored for the input's direction, so hit tests need
            // no direction handling of their own.
            layout.set(prefix + QString::number(i), CanvasMapper::mirrored(leftToRight, w, input.direction));
        };
        put(kCardPrefix, card);
        // The flag is half the card's height, and the check is at most 22 px.
        const double flag = cardHeight * 0.5;
        const double check = std::min(22.0, cardHeight * 0.3);
        const QRectF flagRect(card.left() + pad, card.center().y() - flag / 2, flag, flag);
        const QRectF checkRect(card.right() - pad - check, card.center().y() - check / 2, check, check);
        put(kFlagPrefix, flagRect);
        // The names fill the space from the flag's right plus pad up to 8 px before the check,
        // never negative.
        put(kNamesPrefix, QRectF(flagRect.right() + pad, card.top() + pad / 2,
                                 std::max(0.0, checkRect.left() - 8 - flagRect.right() - pad), card.height() - pad));
        put(kCheckPrefix, checkRect);
    }
    return layout;
}

void LanguageScreen::paintPage(QPainter &painter, const PageLayout &layout)
{
    painter.setRenderHint(QPainter::Antialiasing);
    SettingsHeader::paint(painter, layout, AppLanguage::translate(QStringLiteral("Language")), m_logo, m_logoScale);
    // Uses the same width threshold as layoutPage so the fonts match the grid.
    const bool compact = layoutInput().size.width() < compactBelow;
    for (int i = 0; i < cards().size(); ++i)
        paintCard(painter, i, layout.rect(cardName(i)), compact);
}

void LanguageScreen::paintCard(QPainter &painter, int index, const QRectF &rect, bool compact)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // The flag, names and check rects come from the stored page layout; only the card's own rect
    // is passed in.
    const PageLayout &layout = pageLayout();
    const Card &card = cards()[index];
    const bool current = AppLanguage::selected().get() == card.nativeName;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QString n = QString::number(index);
    painter.save();

    KestrovaPanelDecoration(std::nullopt, std::nullopt, KestrovaCornerRadius::all(16)).paint(painter, rect);
    if (index == m_highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.focusColor);
        painter.drawRoundedRect(rect, 16, 16);
    }
    // The key focus takes the white outline every page's focus has; the
    // current language keeps an accent frame inside it.
    const bool focused = index == m_highlighted;
    // The pen width is the theme's focus width when focused, 2 for the current language, and 1
    // otherwise.
    const double border = focused ? theme.focusWidth() : (current ? 2 : 1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focused   ? theme.focusOutline.color
                        : current ? theme.colorScheme.primary
                                  : kestrovaColor(KestrovaColors::white, 0.12),
                        border));
    // Inset by half the pen width so the stroke stays inside the card.
    painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), 16, 16);
    // A card that is both focused and current also gets a primary-coloured frame 3 px inside the
    // focus outline.
    if (focused && current) {
        const double inset = border + 3;
        painter.setPen(QPen(theme.colorScheme.primary, 2));
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), 13, 13);
    }

    const QRectF flag = layout.rect(kFlagPrefix + n);
    QFont flagFont = theme.font(flag.height() * 0.8);
    flagFont.setFamilies(flagFamilies());
    painter.setFont(flagFont);
    painter.setPen(theme.colorScheme.onSurface);
    // The flag text is drawn in a box 30 % larger than the flag rect on each side and centred on
    // it.
    painter.drawText(flag.adjusted(-flag.width() * 0.3, -flag.height() * 0.3, flag.width() * 0.3, flag.height() * 0.3),
                     Qt::AlignCenter, card.flag);

    const QRectF names = layout.rect(kNamesPrefix + n);
    const Qt::Alignment start = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    const QFont nativeFont = fitted(theme.font(compact ? 14 : 18, QFont::Bold), card.nativeName, names.width());
    const QFont englishFont = fitted(theme.font(compact ? 11 : 13), card.englishName, names.width());
    const double nativeHeight = QFontMetricsF(nativeFont).height();
    const double englishHeight = QFontMetricsF(englishFont).height();
    // The two names are centred together as a block, with a 2 px gap between them.
    const double y = names.center().y() - (nativeHeight + 2 + englishHeight) / 2;
    painter.setFont(nativeFont);
    painter.setPen(theme.colorScheme.onSurface);
    painter.drawText(QRectF(names.left(), y, names.width(), nativeHeight), start | Qt::AlignVCenter, card.nativeName);
    painter.setFont(englishFont);
    painter.setPen(theme.colorScheme.onSurfaceVariant);
    painter.drawText(QRectF(names.left(), y + nativeHeight + 2, names.width(), englishHeight), start | Qt::AlignVCenter,
                     card.englishName);

    if (current) {
        const QRectF check = layout.rect(kCheckPrefix + n);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.colorScheme.primary);
        painter.drawEllipse(check);
        QPainterPath tick;
        // The tick is placed as fractions of the check circle, so it scales with the circle.
        tick.moveTo(check.left() + check.width() * 0.27, check.top() + check.height() * 0.52);
        tick.lineTo(check.left() + check.width() * 0.44, check.top() + check.height() * 0.69);
        tick.lineTo(check.left() + check.width() * 0.74, check.top() + check.height() * 0.34);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.colorScheme.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    painter.restore();
}

int LanguageScreen::neighbour(int key, int from) const
{
    const int columns = layoutInput().size.width() < compactBelow ? 2 : 3;
    // When there is no card in the arrow's direction, the lit card stays where it is.
    return KeyCursor::tiles(int(cards().size()), columns, layoutInput().direction).target(key, from).value_or(from);
}

void LanguageScreen::light(int index)
{
    // Clamped, so Tab on the last card stays on it and Backtab from card 0 (−1) stays on 0.
    m_highlighted = std::clamp(index, 0, int(cards().size()) - 1);
    update();
}

void LanguageScreen::choose(int index)
{
    // The page can be destroyed while choose is awaited; the QPointer turns null in that case.
    const QPointer<LanguageScreen> self(this);
    runQuietly(QStringLiteral("Language not saved"),
               [](QPointer<LanguageScreen> page, QString name) -> QCoro::Task<void> {
                   auto choosing = AppLanguage::choose(name);
                   co_await std::move(choosing);
                   // Skips relayout if the page was deleted or is no longer on the navigator's
                   // stack.
                   if (page && page->onStack())
                       page->relayout();
               }(self, cards()[index].nativeName));
}

void LanguageScreen::close()
{
    // Without a navigator, closing does nothing.
    if (PageNavigator *navigator = PageNavigator::of(this))
        navigator->remove(this);
}

bool LanguageScreen::handleKey(QKeyEvent *event)
{
    const int key = event->key();
    if (isBackKey(key)) {
        close();
        return true;
    }
    // The keys below act and still travel on to the root, which clicks.
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
        // Nothing lit yet: the first arrow moves from the current language's card.
        light(neighbour(key, m_highlighted < 0 ? currentIndex() : m_highlighted));
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && m_highlighted >= 0) {
        // Activation keys do nothing until a card has been lit.
        choose(m_highlighted);
    }
    return false;
}

void LanguageScreen::handleTap(const QString &name, QPointF canvasPoint)
{
    if (name == QStringLiteral("back")) {
        close();
        return;
    }
    // Any point inside a card, including its flag or names, counts as that card; tap names other
    // than back are ignored.
    const QString card = pageLayout().hitTest(canvasPoint, kCardPrefix);
    if (card.isEmpty())
        return;
    // Takes the index after the prefix, so "card:3" gives 3.
    const int index = card.mid(kCardPrefix.size()).toInt();
    choose(index);
}

bool LanguageScreen::event(QEvent *event)
{
    // Keys are left alone while an overlay is on top.
    if (event->type() == QEvent::KeyPress && !topOverlay()) {
        // Tab would move the focus before keyPressEvent sees it.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const bool back = keyEvent->key() == Qt::Key_Backtab ||
                          (keyEvent->key() == Qt::Key_Tab && (keyEvent->modifiers() & Qt::ShiftModifier));
        if ((keyEvent->key() == Qt::Key_Tab || back) &&
            !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // The first Tab or Backtab lights the current language's card without moving. Example:
            // with French current, it lights 2, and the next Tab lights 3.
            light(m_highlighted < 0 ? currentIndex() : m_highlighted + (back ? -1 : 1));
            event->accept();
            return true;
        }
    }
    // Tooltips are looked up through the settings header's names.
    if (event->type() == QEvent::ToolTip) {
        showTooltip(*static_cast<QHelpEvent *>(event), &SettingsHeader::tooltipFor);
        return true;
    }
    return KestrovaPage::event(event);
}

} // namespace vk
