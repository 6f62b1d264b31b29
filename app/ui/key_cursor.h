#pragma once

#include <Qt>

#include <optional>

class QKeyEvent;

namespace vk {

// Where an arrow key moves a page's focus among `count` items, indices from
// the start edge. A list answers every arrow and stops at its ends; a row
// and a grid follow the screen, so under right to left (the layout is
// mirrored) Left steps on and Right steps back, and a step off their edge
// gives nothing so the page can pass focus elsewhere. A held arrow's auto
// repeat moves like a press, one step per event.
class KeyCursor {
public:
    // A column of rows: Up and Left go back, Down and Right go on, clamped.
    static KeyCursor list(int count);
    // A column moved by Up and Down only.
    static KeyCursor column(int count);
    // A row moved by Left and Right only, by screen position.
    static KeyCursor row(int count, Qt::LayoutDirection direction);
    // Items filled row by row, `columns` to a row: Left and Right one item
    // (by screen position, on into the next row), Up and Down one row.
    static KeyCursor grid(int count, int columns, Qt::LayoutDirection direction);
    // Items filled row by row, moved as the eye goes: Left and Right stay in
    // their row, Up and Down keep the column, and Down onto a shorter last
    // row lands on its nearest item.
    static KeyCursor tiles(int count, int columns, Qt::LayoutDirection direction);
    // Items filled row by row in fixed cells: Left and Right stay in their
    // row (by screen position), Up and Down keep the column and give nothing
    // where the row above or below has no item in it.
    static KeyCursor cells(int count, int columns, Qt::LayoutDirection direction);

    // Up, Down, Left or Right.
    static bool isArrow(int key);

    // The index `key` moves `current` to; nothing for a key this cursor
    // does not move by, for no items, or for a step off an edge that does
    // not clamp. A list's answer may be `current` itself at its ends.
    std::optional<int> target(int key, int current) const;

    // Enter's auto repeat acts only after the page saw that key go down: a
    // held Enter that opened the page (on the page below) never reaches an action.
    class EnterGate {
    public:
        // True when this Enter event may act; false for a repeat without its press.
        bool admit(const QKeyEvent *event);
        void release(const QKeyEvent *event);

    private:
        bool m_pressSeen = false;
    };

private:
    enum class Shape { list, column, row, grid, tiles, cells };
    KeyCursor(Shape shape, int count, int columns, Qt::LayoutDirection direction);

    Shape m_shape;
    int m_count;
    int m_columns;
    Qt::LayoutDirection m_direction;
};

} // namespace vk
