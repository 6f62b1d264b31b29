/*
 * Lays out and paints the placeholder page: the logo is centred and the version text sits at the
 * bottom of the start edge. layoutPage computes named rectangles. paintPage reads the "version"
 * one to draw the text, and placeChildren reads the "logo" one to position the logo widget. A
 * language change relayouts, because the translated word changes the text's width. The constructor
 * starts the active playlist at once, handing it a callback that asks whether this page is on the
 * stack.
 */
#include "shell/home_placeholder.h"

#include "base/app_version.h"
#include "prefs/app_language.h"
#include "services/active_playlist.h"
#include "ui/brand_logo.h"
#include "ui/kestrova_theme.h"
#include "ui/page_navigator.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vk {

namespace {

constexpr double kMargin = 24;
constexpr double kFooterFont = 12;

} // namespace

HomePlaceholder::HomePlaceholder(QWidget *parent)
    : KestrovaPage(parent), m_logo(new BrandLogo(logoSize, true, this)),
      m_playlist(new ActivePlaylist([this] { return onStack(); }, this))
{
    AppLanguage::dependOn(this, [this] { relayout(); });
    m_playlist->start();
}

QString HomePlaceholder::versionText()
{
    return AppLanguage::translate(QStringLiteral("Version")) + QStringLiteral(" ") + appVersion();
}

PageLayout HomePlaceholder::layoutPage(const PageLayoutInput &input) const
{
    PageLayout layout;
    const QSizeF logo = BrandLogo::naturalSize(logoSize);
    // On a page narrower than the logo, it shrinks to the page width less both margins but keeps
    // its natural height, and stays centred.
    const double logoWidth = std::min(logo.width(), input.size.width() - 2 * kMargin);
    layout.set(QStringLiteral("logo"), QRectF((input.size.width() - logoWidth) / 2,
                                              (input.size.height() - logo.height()) / 2, logoWidth, logo.height()));
    const QFontMetricsF metrics(KestrovaTheme::current().font(kFooterFont));
    const double lineHeight = metrics.height();
    // The measured width plus 2 is capped at half the page, so a long translation cannot reach
    // past the middle.
    const double textWidth = std::min(metrics.horizontalAdvance(versionText()) + 2, input.size.width() / 2);
    // For example, a 1080-high page with a 16-high line puts the text's top at 1080 - 24 - 16 =
    // 1040.
    const QRectF version(kMargin, input.size.height() - kMargin - lineHeight, textWidth, lineHeight);
    // The rectangle is computed from the left and then mirrored for a right-to-left direction, so
    // it lands at the start edge.
    layout.set(QStringLiteral("version"), CanvasMapper::mirrored(version, input.size.width(), input.direction));
    return layout;
}

void HomePlaceholder::paintPage(QPainter &painter, const PageLayout &layout)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    painter.setFont(theme.font(kFooterFont));
    painter.setPen(kestrovaColor(KestrovaColors::fieldLabel));
    // Absolute: a painter on a right-to-left widget would swap left and right again.
    const Qt::Alignment start =
        Qt::AlignAbsolute | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    painter.drawText(layout.rect(QStringLiteral("version")), int(start | Qt::AlignVCenter), versionText());
}

void HomePlaceholder::placeChildren(const CanvasMapper &, const PageLayout &layout)
{
    placeChild(m_logo, m_logo->frameFor(layout.rect(QStringLiteral("logo"))));
}

} // namespace vk
