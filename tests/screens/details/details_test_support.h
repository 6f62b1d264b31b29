#pragma once

// The details pages in the real app root, their actions wired as the home
// wires them, over an Xtream server on loopback.
#include "async_test.h"
#include "screen_harness.h"
#include "test_profile.h"
#include "test_server.h"

#include "base/key_value_store.h"
#include "players_gone.h"
#include "png_bytes.h"
#include "prefs/app_language.h"
#include "prefs/app_media_settings.h"
#include "screens/details/movie_details_screen.h"
#include "screens/details/series_details_screen.h"
#include "screens/playback/media_playback_screen.h"
#include "services/playlist_session.h"
#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/click_sound.h"
#include "ui/page_navigator.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>

namespace detailstest {

using namespace std::chrono_literals;

inline const QString kCredentials = QStringLiteral("us@er:p:ss");

// A picture served on loopback: one colour, PNG.
inline std::string pngBytes(QRgb colour, QSize size = QSize(60, 90))
{
    return vktest::pngBytes(size, QColor::fromRgb(colour));
}

inline vk::MediaCatalogItemPtr makeItem(const QString &title, const QString &type,
                                        std::initializer_list<std::pair<QString, QString>> attributes,
                                        QString rating = {}, QString url = {}, QString poster = {},
                                        QList<vk::MediaEpisodePtr> episodes = {})
{
    vk::AttributeMap::Builder builder;
    for (const auto &[key, value] : attributes)
        builder.set(key, value);
    return std::make_shared<const vk::MediaCatalogItem>(title, std::move(poster), std::move(url), QStringLiteral("G"),
                                                        type, std::move(episodes), builder.build(), std::move(rating));
}

class DetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vk::KeyValueStore::reopen(vktest::TestProfile::freshStorePath("details.sqlite"));
        vktest::await(vk::AppMediaSettings::initialize());
        server.route("/player_api.php", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string action = req.get_param_value("action");
            Reply reply;
            {
                std::lock_guard lock(mutex);
                reply = action == "get_vod_info" ? vodReply : seriesReply;
            }
            if (reply.delay.count() > 0)
                server.sleepUnlessStopping(reply.delay);
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
            // The shared client would keep the connection, and the server's stop would wait for it.
            res.set_header("Connection", "close");
        });
        root = std::make_unique<vk::VelmoraApp>();
        harness.emplace(*root, QSize(1280, 720));
        root->start();
        vk::ClickSound::setPlayerForTests([this] { ++clicks; });
    }
    void TearDown() override
    {
        vk::AnimationClock::instance().unfreeze();
        vk::ClickSound::setPlayerForTests({});
        harness.reset();
        root.reset();
        EXPECT_TRUE(vktest::waitForPlayersGone());
        vktest::await(vk::AppLanguage::choose(QStringLiteral("English")));
        vktest::await(vk::AppMediaSettings::setAutoResume(true));
        vk::KeyValueStore::reopen();
    }

    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::chrono::milliseconds delay{0};
    };
    void answerVod(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        std::lock_guard lock(mutex);
        vodReply = {status, std::move(body), delay};
    }
    void answerSeries(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        std::lock_guard lock(mutex);
        seriesReply = {status, std::move(body), delay};
    }

    // The playlist the pages load their details through: this server (none:
    // no valid address, so a load fails), the test's credentials.
    static vk::PlaylistSessionPtr session(QString serverUrl)
    {
        return std::make_shared<const vk::PlaylistSession>(nullptr, std::move(serverUrl), kCredentials);
    }
    vk::PlaylistSessionPtr session() const { return session(base()); }
    QString base() const { return server.base(); }
    vk::PageNavigator &navigator() const { return *root->navigator(); }

    template <typename Page>
    Page *push(Page *page)
    {
        navigator().push(page);
        EXPECT_TRUE(vktest::waitUntil([&] { return page->hasFocus(); }));
        return page;
    }
    void press(Qt::Key key) const { harness->press(key); }
    // A key going down (and staying down), or its auto repeat, straight to the focused widget.
    static void keyDown(Qt::Key key, bool autoRepeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    static void repeat(Qt::Key key) { keyDown(key, true); }
    static void keyUp(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    // Plays on the playback page and completes when it closed, as the home does.
    std::function<QCoro::Task<void>(QString, QString)> openPlayer()
    {
        QPointer<vk::PageNavigator> nav = root->navigator();
        return [nav](QString title, QString url) -> QCoro::Task<void> {
            if (!nav)
                co_return;
            auto *page = new vk::MediaPlaybackScreen(title, url, false);
            nav->push(page);
            auto closing = nav->closed(page);
            co_await std::move(closing);
        };
    }
    vk::MediaPlaybackScreen *playbackOnTop() const
    {
        return qobject_cast<vk::MediaPlaybackScreen *>(navigator().top());
    }
    // Escape on a page still waiting for its one reply, which comes later:
    // the page is gone and the reply lands on nothing.
    void escapeBeforeTheReply(QWidget *page)
    {
        const QPointer<QWidget> alive(page);
        press(Qt::Key_Escape);
        EXPECT_FALSE(navigator().isOnStack(page));
        ASSERT_TRUE(vktest::waitUntil([&] { return server.hits("/player_api.php") == 1; }));
        vktest::spin(600ms);
        EXPECT_TRUE(alive.isNull());
        EXPECT_EQ(navigator().depth(), 1);
    }

    vktest::TestServer server;
    std::mutex mutex;
    Reply vodReply;
    Reply seriesReply;
    std::unique_ptr<vk::VelmoraApp> root;
    std::optional<vktest::ScreenHarness> harness;
    int clicks = 0;
};

} // namespace detailstest
