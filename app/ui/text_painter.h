#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextOption>

#include <vector>

class QPainter;
class QPaintDevice;

namespace vk::text {

// What a text is to the reader decides what may be given up to fit it.
enum class Role {
    Label,  // a name: may end in an ellipsis
    Title,  // wraps, then shrinks; an ellipsis is a fault
    Number, // counts, times, digits: always whole, past its box if need be
    Chip,   // one word on a button: shrinks to fit
};

// One text as drawn, for tests: the ink's box in the device's pixels.
struct DrawnText {
    Role role = Role::Label;
    QString text;
    QRectF ink;
    QRectF box;                           // the box it was given, in the same pixels
    const QPaintDevice *device = nullptr; // compared only, never read: it may be gone
    bool onWidget = false;                // drawn straight on a widget, not a kept picture
    int layer = 0;                        // a page's overlays paint over it in layers of their own
    bool elided = false;                  // an ellipsis or a part left off
    bool shrunk = false;                  // drawn smaller than asked
};

// While one lives, every text drawn through this painter is recorded (one at
// a time; tests read it to find cut titles and texts drawn over each other).
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    const std::vector<DrawnText> &drawn() const { return m_drawn; }
    void clear() { m_drawn.clear(); }
    static Recorder *active();
    void add(DrawnText text)
    {
        text.layer = m_layer;
        m_drawn.push_back(std::move(text));
    }
    // What is drawn from now on lies over what was drawn before.
    static void nextLayer()
    {
        if (Recorder *recorder = active())
            ++recorder->m_layer;
    }

private:
    std::vector<DrawnText> m_drawn;
    int m_layer = 0;
};

// The text's own direction (its first strong character; none reads left to
// right), so a Latin name, a time or a temperature keeps its order in an
// Arabic page and an Arabic name keeps its own in a Latin one.
Qt::LayoutDirection naturalDirection(const QString &text);
// Layout options for `text`: its natural direction, `align` taken as on screen.
QTextOption option(const QString &text, Qt::Alignment align);
// `text` with each left-to-right run inside a right-to-left text (a Latin
// title, a date, a version) held in a bidi isolate, so the run keeps its
// own order ("2018-10-16", "100 Greatest ...") and an ellipsis that ends it
// stays at its end. A text that reads left to right comes back unchanged.
QString isolated(const QString &text);

// The width of `text` on one line in `font` (boxes of numbers are sized from it).
double width(const QFont &font, const QString &text);
// The height of `lines` lines of `font`.
double lineHeight(const QFont &font, int lines = 1);

// One line in the painter's font, aligned in `box` (horizontal alignment is
// on screen, as the page computed it). Returns the ink's box.
QRectF draw(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text, Role role = Role::Label);
// One line already cut to its box by its caller, drawn in its own direction
// (with its runs isolated) and nothing more: not recorded, never changed.
void drawLine(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text);
// At most `maxLines` lines broken at words, shrunk until they fit `box`; an
// ellipsis only when even the smallest size does not fit (reported).
QRectF drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment align, const QString &text, int maxLines = 2,
                   Role role = Role::Title);
// How many lines (up to `maxLines`) `text` takes at `width` in `font`.
int lineCount(const QFont &font, const QString &text, double width, int maxLines);

} // namespace vk::text
