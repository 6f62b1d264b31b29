/*
 * Turns an arrow key and the current index into the index focus should move to, for six layouts of
 * `count` items laid out row by row. Each factory fixes a shape, and target applies that shape's
 * edge rules: lists clamp, while cells and tiles give nothing when they cannot move within their
 * rules. EnterGate holds one flag across key events, set by a real press and cleared by a real
 * release, so an Enter auto repeat acts only after its press.
 */
#include "ui/key_cursor.h"

#include <QKeyEvent>

#include <algorithm>

namespace vk {

KeyCursor::KeyCursor(Shape shape, int count, int columns, Qt::LayoutDirection direction)
    : m_shape(shape), m_count(std::max(0, count)), m_columns(std::max(1, columns)), m_direction(direction)
{
}

KeyCursor KeyCursor::list(int count)
{
    return KeyCursor(Shape::list, count, 1, Qt::LeftToRight);
}

KeyCursor KeyCursor::column(int count)
{
    return KeyCursor(Shape::column, count, 1, Qt::LeftToRight);
}

KeyCursor KeyCursor::row(int count, Qt::LayoutDirection direction)
{
    // A row gets `count` columns, but vertical keys never move it, because the step stays 0 below.
    return KeyCursor(Shape::row, count, count, direction);
}

KeyCursor KeyCursor::grid(int count, int columns, Qt::LayoutDirection direction)
{
    return KeyCursor(Shape::grid, count, columns, direction);
}

bool KeyCursor::isArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

KeyCursor KeyCursor::tiles(int count, int columns, Qt::LayoutDirection direction)
{
    return KeyCursor(Shape::tiles, count, columns, direction);
}

KeyCursor KeyCursor::cells(int count, int columns, Qt::LayoutDirection direction)
{
    return KeyCursor(Shape::cells, count, columns, direction);
}

std::optional<int> KeyCursor::target(int key, int current) const
{
    if (m_count == 0)
        return std::nullopt;
    if (!isArrow(key))
        return std::nullopt;
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    const bool vertical = !horizontal;
    if (m_shape == Shape::list) {
        const int step = (key == Qt::Key_Up || key == Qt::Key_Left) ? -1 : 1;
        // Example: count 5, current 4, Down gives clamp(5, 0, 4) = 4, the same index.
        return std::clamp(current + step, 0, m_count - 1);
    }
    int step = 0;
    // Right in left to right, or Left in right to left, steps +1; the other combination steps -1.
    if (horizontal && m_shape != Shape::column)
        // By screen position: the items are mirrored for right to left.
        step = (key == Qt::Key_Right) != (m_direction == Qt::RightToLeft) ? 1 : -1;
    else if (vertical && m_shape != Shape::row)
        step = key == Qt::Key_Down ? m_columns : -m_columns;
    // A vertical key on a row, or a horizontal key on a column, has no step.
    if (step == 0)
        return std::nullopt;
    if (m_shape == Shape::cells) {
        const int next = current + step;
        if (current < 0 || current >= m_count || next < 0 || next >= m_count)
            return std::nullopt;
        // Example, columns 3: from index 2, Right gives 3, which is in row 1, not row 0, so
        // nothing.
        if (horizontal && next / m_columns != current / m_columns)
            return std::nullopt;
        return next;
    }
    if (m_shape == Shape::tiles) {
        const int row = current / m_columns;
        // Example: count 7, columns 3 gives 3 rows. From index 5, Down gives nextRow 2 and min(8,
        // 6) = 6, the shorter last row's nearest item.
        const int rows = (m_count + m_columns - 1) / m_columns;
        if (horizontal) {
            const int next = current + step;
            if (next < 0 || next >= m_count || next / m_columns != row)
                return std::nullopt;
            return next;
        }
        const int nextRow = row + (step > 0 ? 1 : -1);
        if (current < 0 || current >= m_count || nextRow < 0 || nextRow >= rows)
            return std::nullopt;
        return std::min(current + step, m_count - 1);
    }
    // Grid, row and column: horizontal steps cross into the next row (columns 3, index 2, Right
    // gives 3).
    const int next = current + step;
    if (next < 0 || next >= m_count)
        return std::nullopt;
    return next;
}

bool KeyCursor::EnterGate::admit(const QKeyEvent *event)
{
    // A real press opens the gate and always acts.
    if (!event->isAutoRepeat()) {
        m_pressSeen = true;
        return true;
    }
    return m_pressSeen;
}

void KeyCursor::EnterGate::release(const QKeyEvent *event)
{
    // Only the real release closes the gate; auto repeat release events leave it open.
    if (!event->isAutoRepeat())
        m_pressSeen = false;
}

} // namespace vk
