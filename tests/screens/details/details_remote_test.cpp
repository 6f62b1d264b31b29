// The pages as a remote reaches them: opened by Enter on a page below, as
// the library page opens them, and left with Escape back to it.
#include "details_test_support.h"

#include <QPainter>
#include <QTest>

using namespace vk;
using namespace detailstest;

namespace {

// Stands in for the library page, which lives on another branch for now:
// a page whose Enter press pushes a details page for its highlighted item.
class OpeningPage : public KestrovaPage {
public:
    explicit OpeningPage(std::function<QWidget *()> open) : m_open(std::move(open)) {}
    int opened = 0;

protected:
    PageLayout layoutPage(const PageLayoutInput &) const override { return {}; }
    void paintPage(QPainter &, const PageLayout &) override {}
    bool handleKey(QKeyEvent *event) override
    {
        if (!isEnterKey(event->key()))
            return false;
        ++opened;
        PageNavigator::of(this)->push(m_open());
        return true;
    }

private:
    std::function<QWidget *()> m_open;
};

class DetailsRemote : public DetailsTest {
protected:
    // Enter goes down on the page below and stays down: its repeats reach the details page.
    void holdEnter(QWidget *below, int repeats)
    {
        QTest::sendKeyEvent(QTest::Press, root->windowHandle(), Qt::Key_Return, QString(), Qt::NoModifier);
        ASSERT_TRUE(
            vktest::waitUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget() != below; }));
        for (int i = 0; i < repeats; ++i) {
            repeat(Qt::Key_Return);
            vktest::spin(10ms);
        }
        QTest::sendKeyEvent(QTest::Release, root->windowHandle(), Qt::Key_Return, QString(), Qt::NoModifier);
    }

    QStringList plays;
};

TEST_F(DetailsRemote, AHeldEnterFromThePageBelowPlaysNothingAndEscapeReturnsToIt)
{
    answerSeries(
        200, QJsonDocument(
                 QJsonObject{
                     {"seasons", QJsonArray{QJsonObject{{"season_number", 1}}}},
                     {"episodes",
                      QJsonObject{{"1", QJsonArray{QJsonObject{{"id", "11"}, {"episode_num", 1}, {"title", "One"}}}}}}})
                 .toJson()
                 .toStdString());
    const auto movie = makeItem("Film", "movie", {}, "5", "http://h/film.mkv");
    const auto series = makeItem("Show", "series", {{"series_id", "3"}}, "", "xtream-series:3");
    struct Case {
        const char *name;
        std::function<QWidget *()> open;
    };
    const Case cases[] = {
        {"movie",
         [&] {
             return new MovieDetailsScreen(movie, nullptr, [this](MediaCatalogItemPtr item) -> QCoro::Task<void> {
                 plays << item->url();
                 co_return;
             });
         }},
        {"series",
         [&] {
             return new SeriesDetailsScreen(series, session(), [this](MediaEpisodePtr episode) -> QCoro::Task<void> {
                 plays << episode->url();
                 co_return;
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plays.clear();
        auto *below = push(new OpeningPage(c.open));
        holdEnter(below, 8);
        auto *details = qobject_cast<KestrovaPage *>(navigator().top());
        ASSERT_NE(details, below);
        vktest::waitUntil([&] { return server.totalHits() > 0 || c.name == std::string("movie"); });
        vktest::spin(100ms);
        EXPECT_EQ(below->opened, 1);
        EXPECT_TRUE(plays.isEmpty());
        // A press of its own plays.
        press(Qt::Key_Return);
        vktest::spin(20ms);
        EXPECT_EQ(plays.size(), 1);
        press(Qt::Key_Escape);
        ASSERT_TRUE(vktest::waitUntil([&] { return navigator().top() == below && below->hasFocus(); }));
        navigator().remove(below);
        vktest::waitUntil([&] { return navigator().depth() == 1; });
    }
}

} // namespace
