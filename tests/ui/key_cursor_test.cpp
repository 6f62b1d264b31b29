/*
 * Checks KeyCursor, which maps an arrow key and the current index to the next index for six layout
 * shapes: list, column, row, grid, tiles and cells. It also checks EnterGate, which decides
 * whether a held Enter may act. An empty optional means the key is not taken or has nowhere to go.
 */
#include "ui/key_cursor.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vk;

namespace {

constexpr Qt::LayoutDirection ltr = Qt::LeftToRight;
constexpr Qt::LayoutDirection rtl = Qt::RightToLeft;

// One table row: the cursor, the key, the index before the press and the index expected after it,
// empty when the cursor should not move.
struct Case {
    std::string what;
    KeyCursor cursor;
    int key;
    int current;
    std::optional<int> expected;
};

// Indices follow row order from the start in every direction; right to left changes only what Left
// and Right mean.
TEST(KeyCursorTest, MovesByShapeDirectionAndEdges)
{
    // In a list, a stale index is clamped after the move: Up from 7 in a list of 3 gives 6, which
    // is clamped to 2. A grid wraps across row ends, so Right from 3 gives 4, and Down needs an
    // item below: 5 goes to 9, but 6 would need 10, which does not exist. Tiles keep Left and
    // Right inside a row, and Down onto the short row lands on its item. Cells keep the column
    // strictly: Down from 1 in a set of 5 finds no item.
    const Case cases[] = {
        // A list answers every arrow, Left as Up whatever the direction, and clamps.
        {"list down", KeyCursor::list(5), Qt::Key_Down, 2, 3},
        {"list right is down", KeyCursor::list(5), Qt::Key_Right, 2, 3},
        {"list up", KeyCursor::list(5), Qt::Key_Up, 2, 1},
        {"list left is up", KeyCursor::list(5), Qt::Key_Left, 2, 1},
        {"list clamps at the top", KeyCursor::list(5), Qt::Key_Up, 0, 0},
        {"list clamps at the bottom", KeyCursor::list(5), Qt::Key_Down, 4, 4},
        {"list of one stays", KeyCursor::list(1), Qt::Key_Down, 0, 0},
        {"empty list", KeyCursor::list(0), Qt::Key_Down, 0, std::nullopt},
        {"list ignores other keys", KeyCursor::list(5), Qt::Key_Return, 2, std::nullopt},
        {"list brings a stale index back inside", KeyCursor::list(3), Qt::Key_Up, 7, 2},

        // A column: Up and Down only, nothing past its ends.
        {"column down", KeyCursor::column(3), Qt::Key_Down, 0, 1},
        {"column stops at the bottom", KeyCursor::column(3), Qt::Key_Down, 2, std::nullopt},
        {"column stops at the top", KeyCursor::column(3), Qt::Key_Up, 0, std::nullopt},
        {"column ignores Right", KeyCursor::column(3), Qt::Key_Right, 0, std::nullopt},
        {"column of one", KeyCursor::column(1), Qt::Key_Down, 0, std::nullopt},

        // A row follows the screen: mirrored under right to left.
        {"row right", KeyCursor::row(4, ltr), Qt::Key_Right, 1, 2},
        {"row left", KeyCursor::row(4, ltr), Qt::Key_Left, 1, 0},
        {"row rtl right goes back", KeyCursor::row(4, rtl), Qt::Key_Right, 1, 0},
        {"row rtl left goes on", KeyCursor::row(4, rtl), Qt::Key_Left, 1, 2},
        {"row stops at the start", KeyCursor::row(4, ltr), Qt::Key_Left, 0, std::nullopt},
        {"row stops at the end", KeyCursor::row(4, ltr), Qt::Key_Right, 3, std::nullopt},
        {"row rtl stops at the end", KeyCursor::row(4, rtl), Qt::Key_Left, 3, std::nullopt},
        {"row ignores Down", KeyCursor::row(4, ltr), Qt::Key_Down, 1, std::nullopt},
        {"row of one", KeyCursor::row(1, rtl), Qt::Key_Left, 0, std::nullopt},
        {"empty row", KeyCursor::row(0, ltr), Qt::Key_Right, 0, std::nullopt},

        // A grid of 10 in rows of 4: 0-3, 4-7, 8-9.
        {"grid right", KeyCursor::grid(10, 4, ltr), Qt::Key_Right, 5, 6},
        {"grid right runs into the next row", KeyCursor::grid(10, 4, ltr), Qt::Key_Right, 3, 4},
        {"grid left runs back a row", KeyCursor::grid(10, 4, ltr), Qt::Key_Left, 4, 3},
        {"grid rtl left goes on", KeyCursor::grid(10, 4, rtl), Qt::Key_Left, 5, 6},
        {"grid rtl right goes back", KeyCursor::grid(10, 4, rtl), Qt::Key_Right, 5, 4},
        {"grid down a row", KeyCursor::grid(10, 4, ltr), Qt::Key_Down, 1, 5},
        {"grid down into the short row", KeyCursor::grid(10, 4, ltr), Qt::Key_Down, 5, 9},
        {"grid down past the short row", KeyCursor::grid(10, 4, ltr), Qt::Key_Down, 6, std::nullopt},
        {"grid up a row", KeyCursor::grid(10, 4, rtl), Qt::Key_Up, 9, 5},
        {"grid up off the first row", KeyCursor::grid(10, 4, ltr), Qt::Key_Up, 2, std::nullopt},
        {"grid left off the first item", KeyCursor::grid(10, 4, ltr), Qt::Key_Left, 0, std::nullopt},
        {"grid right off the last item", KeyCursor::grid(10, 4, ltr), Qt::Key_Right, 9, std::nullopt},
        {"grid of one", KeyCursor::grid(1, 4, ltr), Qt::Key_Down, 0, std::nullopt},
        {"empty grid", KeyCursor::grid(0, 4, ltr), Qt::Key_Right, 0, std::nullopt},
        {"grid ignores Enter", KeyCursor::grid(10, 4, ltr), Qt::Key_Enter, 0, std::nullopt},

        // Tiles of 4 in rows of 3: 0-2, 3.
        {"tiles right", KeyCursor::tiles(4, 3, ltr), Qt::Key_Right, 0, 1},
        {"tiles right stays in the row", KeyCursor::tiles(4, 3, ltr), Qt::Key_Right, 2, std::nullopt},
        {"tiles left stays in the row", KeyCursor::tiles(4, 3, ltr), Qt::Key_Left, 3, std::nullopt},
        {"tiles rtl left goes on", KeyCursor::tiles(4, 3, rtl), Qt::Key_Left, 0, 1},
        {"tiles rtl right stays in the row", KeyCursor::tiles(4, 3, rtl), Qt::Key_Right, 0, std::nullopt},
        {"tiles down keeps the column", KeyCursor::tiles(4, 3, ltr), Qt::Key_Down, 0, 3},
        {"tiles down onto the short row", KeyCursor::tiles(4, 3, rtl), Qt::Key_Down, 2, 3},
        {"tiles down off the last row", KeyCursor::tiles(4, 3, ltr), Qt::Key_Down, 3, std::nullopt},
        {"tiles up keeps the column", KeyCursor::tiles(4, 3, ltr), Qt::Key_Up, 3, 0},
        {"tiles up off the first row", KeyCursor::tiles(4, 3, ltr), Qt::Key_Up, 1, std::nullopt},
        {"tiles full rows", KeyCursor::tiles(4, 2, ltr), Qt::Key_Down, 1, 3},
        {"tiles of one", KeyCursor::tiles(1, 3, ltr), Qt::Key_Right, 0, std::nullopt},
        {"empty tiles", KeyCursor::tiles(0, 3, ltr), Qt::Key_Down, 0, std::nullopt},
        {"cells right", KeyCursor::cells(5, 4, ltr), Qt::Key_Right, 0, 1},
        {"cells rtl left goes on", KeyCursor::cells(5, 4, rtl), Qt::Key_Left, 0, 1},
        {"cells rtl right off the row", KeyCursor::cells(5, 4, rtl), Qt::Key_Right, 0, std::nullopt},
        {"cells right stays in the row", KeyCursor::cells(5, 4, ltr), Qt::Key_Right, 3, std::nullopt},
        {"cells down keeps the column", KeyCursor::cells(5, 4, ltr), Qt::Key_Down, 0, 4},
        {"cells down to no item", KeyCursor::cells(5, 4, ltr), Qt::Key_Down, 1, std::nullopt},
        {"cells up", KeyCursor::cells(5, 4, rtl), Qt::Key_Up, 4, 0},
    };
    // target is called on a const cursor, so each result depends only on the key and the index
    // given.
    for (const Case &c : cases)
        EXPECT_EQ(c.cursor.target(c.key, c.current), c.expected) << c.what;
}

// Enter repeats are admitted only between a press this gate saw and the matching real release, so
// a key already held when events start reaching the gate does nothing.
TEST(KeyCursorTest, EnterRepeatActsOnlyAfterThePageSawThePress)
{
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Qt marks an auto-repeat through the argument after the text; repeats come with their own
    // releases, which carry the mark too.
    const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    const QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QString(), true);
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);

    KeyCursor::EnterGate gate;
    // Held down on the page below: the repeats that arrive here do nothing.
    EXPECT_FALSE(gate.admit(&repeat));
    // A press without the repeat mark opens the gate and acts itself.
    EXPECT_TRUE(gate.admit(&press));
    EXPECT_TRUE(gate.admit(&repeat));
    // A repeat's own release keeps the key held.
    gate.release(&repeatRelease);
    EXPECT_TRUE(gate.admit(&repeat));
    // Only a release without the repeat mark closes the gate again.
    gate.release(&release);
    EXPECT_FALSE(gate.admit(&repeat));
}

} // namespace
