#include "base/url_util.h"

#include <gtest/gtest.h>

using namespace vk;

TEST(UrlUtil, OriginDropsDefaultPortsAndPaths)
{
    struct Case {
        const char *address;
        const char *origin;
    } cases[] = {
        {"http://example.com/a/b?x=1", "http://example.com"},
        {"http://example.com:80/a", "http://example.com"},
        {"https://example.com:443/a", "https://example.com"},
        {"https://example.com:8443/a", "https://example.com:8443"},
        {"http://example.com:8080", "http://example.com:8080"},
        {"http://user:secret@example.com:81/p", "http://example.com:81"},
        {"rtmp://media.example.com:1935/live", "rtmp://media.example.com:1935"},
        {"http://[::1]:8080/x.ts", "http://[::1]:8080"},
        {"http://[2001:db8::7]/x.ts", "http://[2001:db8::7]"},
        {"/relative/path", ""},
        {"example.com/no-scheme", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url::origin(QUrl(QString::fromUtf8(c.address))), QString::fromUtf8(c.origin)) << c.address;
}

TEST(UrlUtil, QueryValuesArriveAsTyped)
{
    struct Case {
        const char *value;
        const char *encoded;
    } cases[] = {
        {"plain", "plain"}, {"a+b", "a%2Bb"}, {"a b", "a%20b"}, {"p&q=r#s/t", "p%26q%3Dr%23s%2Ft"},
        {"ñ", "%C3%B1"},    {"-._~", "-._~"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url::encodeQueryValue(QString::fromUtf8(c.value)), QByteArray(c.encoded)) << c.value;

    EXPECT_EQ(url::encodeForm({{"name", "a b+c"}, {"k", "&"}}), QByteArray("name=a+b%2Bc&k=%26"));

    // The query set on an address survives into its encoded text unchanged.
    const QUrl withQuery =
        url::withQuery(QUrl("http://h:8080/player_api.php?old=1"), {{"username", "us/er@ #+"}, {"password", "p+w&d"}});
    EXPECT_EQ(url::encodedText(withQuery),
              QString("http://h:8080/player_api.php?username=us%2Fer%40%20%23%2B&password=p%2Bw%26d"));
    EXPECT_EQ(url::encodedText(url::withQuery(QUrl("http://h/x?a=1"), {})), QString("http://h/x"));
}

TEST(UrlUtil, PathDecodingAndSchemeHostCheck)
{
    EXPECT_EQ(url::decodedPath(QUrl("http://h/a%20b/c%2Fd.m3u")), QString("/a b/c/d.m3u"));
    EXPECT_TRUE(url::hasSchemeAndHost(QUrl("http://h")));
    EXPECT_FALSE(url::hasSchemeAndHost(QUrl("http://")));
    EXPECT_FALSE(url::hasSchemeAndHost(QUrl("h/x")));
    EXPECT_FALSE(url::hasSchemeAndHost(QUrl("file:///tmp/x")));
}
