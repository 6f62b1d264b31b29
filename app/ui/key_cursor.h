#pragma once

#include <QTimer>
#include <Qt>

#include <functional>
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
    // The same column standing beside others: Up goes back and Down on, and
    // Left and Right by screen position (under right to left, Left goes on).
    static KeyCursor list(int count, Qt::LayoutDirection direction);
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
    // `key` as a page written from its start edge reads it: under right to
    // left, where the layout is mirrored, Left and Right trade places, so
    // "towards the start" stays Left whatever the direction and every arrow
    // still moves to what is drawn on its side. Other keys pass unchanged.
    static int fromScreen(int key, Qt::LayoutDirection direction);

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

    // OK as a remote's two actions: pressed and let go it presses, held
    // (holdMs, or until the key starts to repeat) it holds, and its release
    // then does nothing. The page starts a press with begin() on OK's
    // key-down and asks finish() on its key-up; a repeat or key-up whose
    // key-down this page did not see (a held OK that opened it) does nothing.
    // Once held, every OK event is part of the hold until a key-up that no
    // key-down follows within letGoMs: some platforms send a held key's
    // repeats as plain key-ups and key-downs.
    class EnterHold {
    public:
        static constexpr int holdMs = 600;
        static constexpr int letGoMs = 120;
        // `onHold` runs once per hold, from the timer or the first repeat.
        explicit EnterHold(std::function<void()> onHold);

        // OK's key-down or its repeat.
        void begin(const QKeyEvent *event);
        // OK's key-up: true when it ends a press that did not become a hold.
        bool finish(const QKeyEvent *event);
        // Forgets a press in progress (the cursor moved, the page went away).
        void cancel();
        // OK is down, or held and not yet let go for good.
        bool active() const { return m_down || m_held; }

    private:
        void hold();

        std::function<void()> m_onHold;
        QTimer m_timer;
        QTimer m_letGo;
        bool m_down = false;
        bool m_held = false;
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
