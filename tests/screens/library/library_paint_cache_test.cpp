// What the page keeps between paints (tiles drawn ahead of a scroll, the
// layers it lays down) must look exactly like a paint from nothing.
#include "library_page_support.h"
#include "ui/poster_card.h"

#include <QLineEdit>

#include <functional>

using namespace vk;
using namespace libtest;

namespace {

QList<MediaCatalogItemPtr> longList(int count)
{
    QList<MediaCatalogItemPtr> out;
    for (int i = 0; i < count; ++i) {
        out << std::make_shared<MediaCatalogItem>(QStringLiteral("Film %1").arg(i), QString(), itemUrl(i),
                                                  QStringLiteral("Westerns"), QStringLiteral("movie"),
                                                  QList<MediaEpisodePtr>{}, AttributeMap{}, QString());
    }
    return out;
}

// The page as it paints now, and as it paints with everything it kept dropped.
std::pair<QImage, QImage> keptAndFresh(MediaLibraryScreen *page)
{
    const QImage kept = page->grab().toImage();
    page->restyle();
    const QImage fresh = page->grab().toImage();
    return {kept, fresh};
}

// Where two pictures of the same size differ, and by how much at most.
std::string difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return "sizes differ";
    QRect box;
    int most = 0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (p[col] == q[col])
                continue;
            box |= QRect(col, row, 1, 1);
            most = std::max({most, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                             std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
        }
    }
    if (box.isNull())
        return "same";
    return QStringLiteral("differ in %1,%2 %3x%4 by up to %5")
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height())
        .arg(most)
        .toStdString();
}

} // namespace

class LibraryPaintCacheTest : public LibraryPageTest {
protected:
    void TearDown() override
    {
        AnimationClock::instance().unfreeze();
        LibraryPageTest::TearDown();
    }
};

TEST_F(LibraryPaintCacheTest, ScrolledGridLooksAsPaintedAfresh)
{
    for (const QSize window : {QSize(1280, 720), QSize(1920, 1080)}) {
        SCOPED_TRACE(window.width());
        root->resize(window);
        ASSERT_TRUE(vktest::waitUntil([&] { return root->size() == window; }));
        MediaLibraryScreen *page = open(true, longList(40), {QStringLiteral("Westerns")});
        AnimationClock::instance().freeze(0);
        press(Qt::Key_Right);
        // Down through the list and back up: every move scrolls by a row, and
        // the rows drawn ahead while the loop was idle are the ones shown.
        const Qt::Key walk[] = {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up,
                                Qt::Key_Up,   Qt::Key_Up,   Qt::Key_Down, Qt::Key_Right};
        for (const Qt::Key key : walk) {
            press(key);
            AnimationClock::instance().step(PosterCard::framePeriodMs);
            QCoreApplication::processEvents();
            const auto [kept, fresh] = keptAndFresh(page);
            ASSERT_EQ(difference(kept, fresh), "same") << "after key " << key << " at cursor " << page->gridIndex();
        }
        EXPECT_EQ(page->gridIndex(), 7);
        navigator().remove(page);
        AnimationClock::instance().unfreeze();
    }
}

TEST_F(LibraryPaintCacheTest, SidebarAndToolbarChangesShowOverTheKeptBackdrop)
{
    root->resize(1920, 1080);
    ASSERT_TRUE(vktest::waitUntil([&] { return root->size() == QSize(1920, 1080); }));
    MediaLibraryScreen *page = open(true, longList(40), {QStringLiteral("Westerns")});
    AnimationClock::instance().freeze(0);
    // Each step changes what the sidebar or the toolbar shows, which the page
    // keeps laid over its backdrop: the new look must show at once.
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"into the grid", [&] { press(Qt::Key_Right); }},
        {"onto the section bar", [&] { press(Qt::Key_Up); }},
        {"back to the grid", [&] { press(Qt::Key_Down); }},
        {"a favourite", [&] { page->toggleFavourite(page->visibleItems().at(0)); }},
        {"into the sidebar", [&] { press(Qt::Key_Left); }},
        {"next row selected", [&] { press(Qt::Key_Down); }},
        {"the search field focused", [&] { page->searchField()->setFocus(); }},
    };
    QImage before = page->grab().toImage();
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        AnimationClock::instance().step(PosterCard::framePeriodMs);
        QCoreApplication::processEvents();
        const auto [kept, fresh] = keptAndFresh(page);
        EXPECT_NE(difference(kept, before), "same");
        EXPECT_EQ(difference(kept, fresh), "same");
        before = fresh;
    }
}

// Back from the details page: the first picture of the page is whole (its
// sidebar, toolbar and section bar), not only the grid until the next key.
// With the zoom on: the navigator pictures the page as it goes and comes.
TEST_F(LibraryPageTest, BackFromTheDetailsPaintsThePageWholeAtOnce)
{
    navigator().setAnimated(true);
    for (bool movies : {true, false}) {
        SCOPED_TRACE(movies ? "movies" : "series");
        MediaLibraryScreen *page = open(movies);
        press(Qt::Key_Right);
        press(Qt::Key_Return);
        ASSERT_TRUE(vktest::waitUntil([&] { return dynamic_cast<DetailsStandIn *>(navigator().top()) != nullptr; }));
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
        press(Qt::Key_Escape);
        ASSERT_EQ(navigator().top(), page);
        ASSERT_TRUE(vktest::waitUntil([&] { return !navigator().transitionRunning(); }));
        const QImage first = root->grab().toImage();
        if (movies)
            harness->screenshot("library-back-from-details");
        // A key there and back lays the sidebar and toolbar down afresh.
        press(Qt::Key_Left);
        press(Qt::Key_Right);
        page->repaint();
        const QImage settled = root->grab().toImage();
        // The chrome: the band above the grid and the sidebar beside it.
        const QRectF grid = page->pageLayout().rect(QStringLiteral("grid"));
        const QRectF sidebar = page->pageLayout().rect(QStringLiteral("sidebar"));
        for (const QRectF &canvas : {QRectF(0, 0, page->layoutInput().size.width(), grid.top() - 2), sidebar}) {
            const QRect area(harness->toWindow(canvas.topLeft()), harness->toWindow(canvas.bottomRight()));
            EXPECT_EQ(first.copy(area), settled.copy(area)) << area.x() << "," << area.y();
        }
        navigator().remove(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
