#pragma once

#include "ui/media_library_section.h"

#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QPainter;

namespace vk {

// The row of three section buttons ("LIVE", "MOVIES", "SERIES") in a library
// toolbar, painted from its fields; its owner hit-tests it on the same
// rectangles. The selected button is highlighted and does nothing when
// pressed. The key cursor, when the owner moves it here, sits on one button
// and carries a white frame.
struct MediaSectionBar {
    std::optional<MediaLibrarySection> selected;
    std::function<void(MediaLibrarySection)> onSectionChanged;
    std::optional<MediaLibrarySection> keyCursor; // none: the key cursor is elsewhere

    static constexpr qreal height = 30;
    static constexpr qreal gap = 6;

    // The untranslated labels, in section order.
    static QString label(MediaLibrarySection section);
    // The width the bar needs at a text scale.
    static qreal preferredWidth(qreal textScale);
    // The buttons in section order; right to left puts "LIVE" at the right.
    static std::array<QRectF, 3> buttons(const QRectF &bar, bool rightToLeft);

    void paint(QPainter &painter, const QRectF &bar, qreal textScale) const;
    // Presses the button at a point; true when a button was hit.
    bool tap(const QRectF &bar, QPointF point, bool rightToLeft) const;
    // Calls onSectionChanged unless the section is the selected one.
    void press(MediaLibrarySection section) const;
    // Puts the key cursor on the selected button (the first when none).
    void enterKeyCursor();
    // With the key cursor here: Left and Right move it to the button drawn on
    // that side (under right to left "LIVE" is the rightmost, no wrap), Enter
    // presses its button; true when handled. Other keys are the owner's.
    bool handleKey(int key, Qt::LayoutDirection direction = Qt::LeftToRight);
};

} // namespace vk
