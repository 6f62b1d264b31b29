/*
 * Tests the error helpers. errorText returns a ClientError's message but turns a plain
 * std::runtime_error into a generic line. errorKind gives each error type a fixed name.
 * bodySnippet cuts a server reply to a short printable excerpt and replaces every form of the
 * request's credentials with ***.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vk;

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

    // CR, LF and other control characters are dropped, not replaced, so the tab after \x01 goes
    // too.
    EXPECT_EQ(bodySnippet("line1\r\nline2\x01\tend"), "line1line2end");
    // A 500-byte body is cut to 200 characters.
    EXPECT_EQ(bodySnippet(QByteArray(500, 'a')).size(), 200);
    // The invalid byte 0xFF decodes to U+FFFD, the replacement character, rather than failing.
    EXPECT_EQ(bodySnippet("bad \xff utf8"), QString::fromUtf8("bad \xEF\xBF\xBD utf8"));

    // An error page echoing the request keeps none of what the address carried.
    const QUrl request("http://bob:hunter22@h/player_api.php?username=alice&password=p%2Bss%26word&action=x");
    // The user name, the percent-decoded password and the user-info password are all blanked,
    // whether echoed raw or as they were encoded in the query.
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
    // Each case pairs a request address, the error page it drew and the expected snippet. The
    // secrets come back decoded with '+' read as a space, or HTML-escaped in any of the usual
    // forms.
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
