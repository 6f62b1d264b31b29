#include "async_test.h"

#include "base/async_guard.h"
#include "base/async_mutex.h"
#include "base/errors.h"
#include "base/observable.h"

#include <QTimer>

#include <QCoroTimer>
#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

namespace {
QCoro::Task<void> delayed(std::chrono::milliseconds d)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(d);
    co_await timer;
}

// A stand-in for a screen: loads twice; only the newest answer may land.
class Screen : public QObject {
public:
    QStringList shown;
    Generation loads;
    QCoro::Task<void> load(QString value, std::chrono::milliseconds d)
    {
        const AsyncGuard guard(this, loads);
        co_await delayed(d);
        if (!guard)
            co_return;
        shown.append(value);
    }
};
} // namespace

TEST(AsyncGuard, StaleAndOrphanedContinuationsStop)
{
    auto screen = std::make_unique<Screen>();
    auto slow = screen->load("old", 80ms);
    auto fast = screen->load("new", 10ms);
    vktest::await(std::move(fast));
    vktest::await(std::move(slow));
    EXPECT_EQ(screen->shown, QStringList{"new"});

    auto orphan = screen->load("late", 30ms);
    Screen *raw = screen.get();
    screen.reset();
    vktest::await(std::move(orphan)); // must not touch the destroyed screen
    (void)raw;
}

TEST(AsyncMutex, HoldersRunInCallOrder)
{
    AsyncMutex lock;
    QStringList order;
    auto step = [&](QString name, std::chrono::milliseconds d) -> QCoro::Task<void> {
        co_await lock.lock();
        const AsyncMutex::Unlocker unlock(lock);
        order.append(name + ">");
        co_await delayed(d);
        order.append("<" + name);
    };
    auto a = step("a", 40ms);
    auto b = step("b", 1ms);
    auto c = step("c", 1ms);
    vktest::await(std::move(a));
    vktest::await(std::move(b));
    vktest::await(std::move(c));
    EXPECT_EQ(order, (QStringList{"a>", "<a", "b>", "<b", "c>", "<c"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(Observable, NotifiesOnChangeUntilItsOwnerIsGone)
{
    Observable<QString> city(QStringLiteral("Valencia"));
    int calls = 0;
    QString seen;
    {
        QObject owner;
        city.subscribe(&owner, [&](const QString &v) {
            ++calls;
            seen = v;
        });
        city.set("Valencia"); // unchanged: no call
        city.set("Madrid");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, "Madrid");
    }
    city.set("Lyon");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(city.get(), "Lyon");
}

TEST(Errors, TextIsTheMessageAndKindIsStable)
{
    const ClientError client("Playlist request failed with HTTP 404.", QUrl("http://h/get.php?password=secret"), 404);
    EXPECT_EQ(errorText(client), "Playlist request failed with HTTP 404.");
    EXPECT_STREQ(client.what(), "Playlist request failed with HTTP 404.");
    EXPECT_EQ(errorKind(client), "ClientException");
    EXPECT_EQ(errorKind(FormatError("x")), "FormatException");
    EXPECT_EQ(errorKind(TimeoutError("x")), "TimeoutException");
    EXPECT_EQ(errorKind(StateError("x")), "StateError");
    EXPECT_EQ(errorKind(ArgumentError("x")), "ArgumentError");
    EXPECT_EQ(errorText(std::runtime_error("http://h/?password=secret")), "Unexpected error");

    EXPECT_EQ(bodySnippet("line1\r\nline2\x01\tend"), "line1line2end");
    EXPECT_EQ(bodySnippet(QByteArray(500, 'a')).size(), 200);
    EXPECT_EQ(bodySnippet("bad \xff utf8"), QString::fromUtf8("bad \xEF\xBF\xBD utf8"));

    // An error page echoing the request keeps none of what the address carried.
    const QUrl request("http://bob:hunter22@h/player_api.php?username=alice&password=p%2Bss%26word&action=x");
    EXPECT_EQ(bodySnippet("Denied: /player_api.php?username=alice&password=p%2Bss%26word, user alice, "
                          "pass p+ss&word, hunter22",
                          request),
              "Denied: /player_api.php?username=***&password=***, user ***, pass ***, ***");
    // A secret straddling the limit is blanked before the cut.
    EXPECT_EQ(bodySnippet(QByteArray(195, 'a') + "alice", request), QString(195, 'a') + "***");
}

TEST(Errors, SnippetsBlankEveryFormAnEchoedSecretTakes)
{
    struct Case {
        const char *request;
        const char *body;
        const char *snippet;
    };
    const Case cases[] = {
        // A literal '+' in the query, read back by a server that decodes it as a form.
        {"http://h/xmltv.php?username=alice&password=my+secret+pw", "No guide for alice (my secret pw)",
         "No guide for *** (***)"},
        {"http://h/xmltv.php?username=alice&password=my+secret+pw", "No guide for my+secret+pw", "No guide for ***"},
        // An HTML error page escapes what it echoes.
        {"http://h/player_api.php?username=alice&password=p%3Cw%3E%26q%22z",
         "<p>Password p&lt;w&gt;&amp;q&quot;z is wrong</p>", "<p>Password *** is wrong</p>"},
        {"http://h/player_api.php?username=alice&password=a+b%3Cc", "<b>a b&lt;c</b>", "<b>***</b>"},
        {"http://h/player_api.php?password=it's-me", "it&#39;s-me, it&#039;s-me, it&#x27;s-me, it's-me",
         "***, ***, ***, ***"},
        {"http://bob:p%3Cq%3E1@h/get.php", "Denied: bob / p&lt;q&gt;1", "Denied: *** / ***"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(bodySnippet(c.body, QUrl(QString::fromLatin1(c.request))), QString::fromLatin1(c.snippet));
    }
}
