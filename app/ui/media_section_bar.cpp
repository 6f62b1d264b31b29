/*
 * Draws and drives the bar of three library sections at the top of a hub. The buttons split the
 * bar equally, ordered from the start edge, and a right to left layout mirrors them. The same
 * rectangles are used for painting and for hit tests. The bar keeps the selected section and an
 * optional keyboard cursor. Taps and Enter both report a new section through onSectionChanged, and
 * only when it differs from the selected one. The owner is expected to update `selected` in
 * response. The free functions map sections to their page index, a text name, and back.
 */
#include "ui/media_section_bar.h"

#include "prefs/app_language.h"
#include "ui/canvas_mapper.h"
#include "ui/kestrova_page.h"
#include "ui/kestrova_theme.h"
#include "ui/key_cursor.h"
#include "ui/text_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vk {

int mediaLibrarySectionIndex(MediaLibrarySection section)
{
    // The enumerators are declared in page order, so the underlying values 0, 1 and 2 are the
    // indices.
    return static_cast<int>(section);
}

QString mediaLibrarySectionText(MediaLibrarySection section)
{
    switch (section) {
    case MediaLibrarySection::live:
        return QStringLiteral("MediaLibrarySection.live");
    case MediaLibrarySection::movies:
        return QStringLiteral("MediaLibrarySection.movies");
    case MediaLibrarySection::series:
        return QStringLiteral("MediaLibrarySection.series");
    }
    return {};
}

std::optional<MediaLibrarySection> mediaLibrarySectionAt(int index)
{
    // Only 0 to 2 map to a section, matching the three entries of mediaLibrarySections.
    if (index < 0 || index > 2)
        return std::nullopt;
    return mediaLibrarySections[index];
}

namespace {

constexpr qreal labelSize = 11, padding = 12;

// The theme's fonts already carry its text size: only what `textScale` asks
// beyond it is added, or the words grew by the text size twice and stood
// taller than their buttons.
QFont labelFont(qreal textScale)
{
    const KestrovaTheme &theme = KestrovaTheme::current();
    // Example: the theme's textScale 1.5 and a requested 1.5 give 11 * 1.5 / 1.5 = 11, which
    // theme.font scales once to 16.5. The 0.1 floor keeps a zero theme scale from dividing by
    // zero.
    return theme.font(labelSize * textScale / std::max(0.1, theme.textScale), QFont::Bold);
}

qreal buttonWidth(MediaLibrarySection section, qreal textScale)
{
    const QFontMetricsF metrics(labelFont(textScale));
    // The translated word's width, with the 12 unit padding on each side.
    return metrics.horizontalAdvance(AppLanguage::translate(MediaSectionBar::label(section))) + 2 * padding;
}

} // namespace

QString MediaSectionBar::label(MediaLibrarySection section)
{
    switch (section) {
    case MediaLibrarySection::live:
        return QStringLiteral("LIVE");
    case MediaLibrarySection::movies:
        return QStringLiteral("MOVIES");
    case MediaLibrarySection::series:
        return QStringLiteral("SERIES");
    }
    return {};
}

qreal MediaSectionBar::preferredWidth(qreal textScale)
{
    // The buttons share the bar equally, so the widest word sizes all three.
    qreal widest = 64;
    for (MediaLibrarySection section : mediaLibrarySections)
        widest = std::max(widest, buttonWidth(section, textScale));
    return 2 * gap + 3 * widest;
}

std::array<QRectF, 3> MediaSectionBar::buttons(const QRectF &bar, bool rightToLeft)
{
    // Equal buttons across the bar, in section order from the start edge.
    const qreal w = std::max<qreal>(0, (bar.width() - 2 * gap) / 3);
    std::array<QRectF, 3> out;
    for (int i = 0; i < 3; ++i) {
        QRectF r(i * (w + gap), 0, w, bar.height());
        if (rightToLeft)
            r = CanvasMapper::mirrored(r, bar.width(), Qt::RightToLeft);
        out[size_t(i)] = r.translated(bar.topLeft());
    }
    return out;
}

void MediaSectionBar::paint(QPainter &painter, const QRectF &bar, qreal textScale) const
{
    const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
    // The mirroring comes from the painter's direction here, while tap takes it as an argument;
    // both must agree for taps to hit what was drawn.
    const auto rects = buttons(bar, rtl);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(labelFont(textScale));
    for (MediaLibrarySection section : mediaLibrarySections) {
        const QRectF r = rects[size_t(mediaLibrarySectionIndex(section))];
        const bool isSelected = selected == section;
        const qreal radius = r.height() / 2;
        QPainterPath box;
        // Inset by one unit so the up to two unit stroke stays mostly inside the button rectangle;
        // the radius of half the height gives pill ends.
        box.addRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        painter.fillPath(box, isSelected ? QColor(255, 255, 255, 38) : QColor(255, 255, 255, 10));
        const KestrovaTheme &theme = KestrovaTheme::current();
        // The keyboard cursor's focus outline takes precedence over the selection's accent stroke,
        // which takes precedence over the plain outline.
        if (keyCursor == section)
            painter.setPen(QPen(theme.focusOutline.color, theme.focusWidth()));
        else if (isSelected)
            painter.setPen(QPen(kestrovaColor(KestrovaColors::accent), 2));
        else
            painter.setPen(QPen(kestrovaColor(KestrovaColors::outline, 0.8), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(box);
        painter.setPen(kestrovaColor(KestrovaColors::text, isSelected ? 1.0 : 0.7));
        text::draw(painter, r.adjusted(4, 0, -4, 0), Qt::AlignCenter, AppLanguage::translate(label(section)),
                   text::Role::Chip);
    }
    painter.restore();
}

bool MediaSectionBar::tap(const QRectF &bar, QPointF point, bool rightToLeft) const
{
    const auto rects = buttons(bar, rightToLeft);
    for (MediaLibrarySection section : mediaLibrarySections) {
        // A tap inside a button returns true even when it is the selected one and press does
        // nothing.
        if (rects[size_t(mediaLibrarySectionIndex(section))].contains(point)) {
            press(section);
            return true;
        }
    }
    return false;
}

void MediaSectionBar::press(MediaLibrarySection section) const
{
    // A repeated choice or a missing callback is ignored.
    if (selected == section || !onSectionChanged)
        return;
    onSectionChanged(section);
}

void MediaSectionBar::enterKeyCursor()
{
    // The cursor starts on the selected section, or on live when none is selected.
    keyCursor = selected.value_or(MediaLibrarySection::live);
}

bool MediaSectionBar::handleKey(int key, Qt::LayoutDirection direction)
{
    if (!keyCursor)
        return false;
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // Past the end the cursor stays where it is.
        const int at = mediaLibrarySectionIndex(*keyCursor);
        // A step off either end gives nothing, so value_or keeps the cursor where it is; Up and
        // Down fall through and return false.
        keyCursor = mediaLibrarySectionAt(KeyCursor::row(3, direction).target(key, at).value_or(at));
        return true;
    }
    if (isEnterKey(key)) {
        // Copied first: pressing may rebuild the owner, and this bar with it.
        const MediaLibrarySection section = *keyCursor;
        const auto action = onSectionChanged;
        // Enter is consumed even when it leaves the selection unchanged.
        if (section != selected && action)
            action(section);
        return true;
    }
    return false;
}

} // namespace vk
