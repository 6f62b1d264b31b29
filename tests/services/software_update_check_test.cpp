/*
 * Tests SoftwareUpdateCheck, which asks the endpoint named by VK_PORTAL_ENDPOINT for the latest
 * update and parses the reply. Each fixture test loads the app version, then points that variable
 * at a local TestServer. TearDown removes the variable and restores the 15 s request limit.
 * failure() runs one fetchLatest and turns an AppError into its kind and message, so table cases
 * compare outcomes as values. compareVersions is tested separately, each pair in both orders.
 */
#include "async_test.h"
#include "test_server.h"

#include "base/app_version.h"
#include "base/errors.h"
#include "services/software_update_check.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vk;
using namespace std::chrono_literals;

namespace {

class SoftwareUpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded first because RepliesAndTheirOutcomes expects replies without a version to fall
        // back to this app version.
        vktest::await(loadAppVersion());
        qputenv("VK_PORTAL_ENDPOINT", server.url(QStringLiteral("/api.php")).toString().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("VK_PORTAL_ENDPOINT");
        SoftwareUpdateCheck::setRequestLimit(15s);
    }

    // The failure of one check: its kind and message, or nothing when it succeeded.
    std::optional<std::pair<std::string, QString>> failure(std::optional<LatestUpdate> *result = nullptr)
    {
        // result may be null when only the outcome matters. On success it receives the parsed
        // reply and nullopt is returned.
        try {
            LatestUpdate latest = vktest::await(SoftwareUpdateCheck::fetchLatest());
            if (result)
                *result = latest;
            return std::nullopt;
        } catch (const AppError &error) {
            // Only AppError is caught, so any other exception still fails the test.
            return std::make_pair(std::string(error.kind()), error.message());
        }
    }

    vktest::TestServer server;
};

} // namespace

TEST(SoftwareUpdateVersions, ComparePartByPartByValue)
{
    struct Case {
        QString a;
        QString b;
        int order;
    };
    // order is the expected sign of compareVersions(a, b). Parts compare as whole numbers, missing
    // parts count as 0, spaces around a part and a plus sign are dropped, and a minus sign makes a
    // part negative. A part that is not a whole number, such as 1-beta, a, + or - 2, counts as 0,
    // so 1.1.1-beta equals 1.1.0.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"2", "1.9.9", 1},
        {"1.1.1-beta", "1.1.0", 0},
        {"1.1.1-beta", "1.1.1", -1},
        {"", "0", 0},
        {" 2 ", "2", 0},
        {"1. 3 .0", "1.3", 0},
        {"+3", "3", 0},
        {"-1", "0", -1},
        {"-1", "-2", 1},
        {"-0", "0", 0},
        {"1.a", "1.0", 0},
        {"1.+", "1.0", 0},
        {"1.- 2", "1.0", 0},
        {"007.1", "7.1", 0},
        {"1.1.2", "1.1.1", 1},
        {"1.1", "1.1.1", -1},
        // Far past any integer type: neither a throw nor a wrap.
        {"1.1234567890123456789012345", "1.1234567890123456789012344", 1},
        {"1.1234567890123456789012345", "1.99", 1},
        {"-1234567890123456789012345", "-99", -1},
        {"99999999999999999999999999", "1", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SoftwareUpdateCheck::compareVersions(c.a, c.b), c.order)
            << c.a.toStdString() << " / " << c.b.toStdString();
        // Checking the swapped pair expects the negated order, which tests antisymmetry for every
        // row.
        EXPECT_EQ(SoftwareUpdateCheck::compareVersions(c.b, c.a), -c.order)
            << c.b.toStdString() << " / " << c.a.toStdString();
    }
}

TEST_F(SoftwareUpdateCheckTest, AsksThePortalWithTheExactQueryAndNoHeadersOfOurs)
{
    // The reply is fixed, and the test then checks the request's method, its exact query, and that
    // none of the listed headers was sent.
    server.fixed("/api.php", 200, R"({"ok":true,"version":"1.2","download_url":"https://dl.example/v.exe"})",
                 "application/json");
    std::optional<LatestUpdate> latest;
    ASSERT_EQ(failure(&latest), std::nullopt);
    EXPECT_EQ(latest->version, QStringLiteral("1.2"));
    EXPECT_EQ(latest->downloadUrl, QStringLiteral("https://dl.example/v.exe"));
    ASSERT_EQ(server.hits("/api.php"), 1);
    const auto request = server.last("/api.php");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api.php?action=get_latest_update&platform=windows");
    for (const char *header : {"referer", "origin", "authorization", "cookie"})
        EXPECT_FALSE(request.hasHeader(header)) << header;
}

TEST_F(SoftwareUpdateCheckTest, RepliesAndTheirOutcomes)
{
    // The fallback rows expect 1.1.1 when the reply has no version, so the loaded app version must
    // be exactly that.
    ASSERT_EQ(appVersion(), QStringLiteral("1.1.1"));
    struct Case {
        int status;
        const char *body;
        const char *version; // null: fails
        const char *download;
        const char *kind;
        const char *message;
    };
    // Any 2xx status with a top-level object whose ok is the boolean true succeeds. A missing or
    // null version falls back to the app version, a missing download URL becomes empty, and
    // numbers become text, e.g. 1.2 to "1.2". Other statuses fail as StateError reading HTTP and
    // the code. Bodies that are not such an object fail as FormatException.
    const Case cases[] = {
        {200, R"({"ok":true,"version":"1.1.1","download_url":"https://d/x"})", "1.1.1", "https://d/x", "", ""},
        {201, R"({"ok":true,"version":"1.1","download_url":"https://d/x"})", "1.1", "https://d/x", "", ""},
        {200, R"({"ok":true})", "1.1.1", "", "", ""},
        {200, R"({"ok":true,"version":null,"download_url":null})", "1.1.1", "", "", ""},
        {200, R"({"ok":true,"version":"1.1.2"})", "1.1.2", "", "", ""},
        {299, R"({"ok":true,"version":1.2,"download_url":"http://d/y"})", "1.2", "http://d/y", "", ""},
        {200, R"({"ok":true,"version":7,"download_url":5})", "7", "5", "", ""},
        {404, R"({"ok":true,"version":"9"})", nullptr, nullptr, "StateError", "HTTP 404"},
        {500, "down", nullptr, nullptr, "StateError", "HTTP 500"},
        {300, R"({"ok":true})", nullptr, nullptr, "StateError", "HTTP 300"},
        {200, "<html>not json</html>", nullptr, nullptr, "FormatException", nullptr},
        {200, R"([{"ok":true,"version":"9"}])", nullptr, nullptr, "FormatException", "Invalid update response"},
        {200, R"({"ok":"true","version":"9"})", nullptr, nullptr, "FormatException", "Invalid update response"},
        {200, R"({"ok":1,"version":"9"})", nullptr, nullptr, "FormatException", "Invalid update response"},
        {200, R"({"ok":false,"version":"9"})", nullptr, nullptr, "FormatException", "Invalid update response"},
        {200, R"({"version":"9"})", nullptr, nullptr, "FormatException", "Invalid update response"},
        {200, R"("ok")", nullptr, nullptr, "FormatException", "Invalid update response"},
    };
    for (const Case &c : cases) {
        server.fixed("/api.php", c.status, c.body, "application/json");
        std::optional<LatestUpdate> latest;
        const auto failed = failure(&latest);
        // A null version marks a failing row, and a null message skips the message comparison.
        if (c.version) {
            ASSERT_EQ(failed, std::nullopt) << c.body;
            EXPECT_EQ(latest->version, QString::fromUtf8(c.version)) << c.body;
            EXPECT_EQ(latest->downloadUrl, QString::fromUtf8(c.download)) << c.body;
        } else {
            ASSERT_TRUE(failed) << c.body;
            EXPECT_EQ(failed->first, c.kind) << c.body;
            if (c.message) {
                EXPECT_EQ(failed->second, QString::fromUtf8(c.message)) << c.body;
            }
        }
    }
}

TEST_F(SoftwareUpdateCheckTest, ASlowBodyAndAClosedPortFail)
{
    // The limit covers the body to its last byte, not only the headers.
    SoftwareUpdateCheck::setRequestLimit(300ms);
    // The body is about 57 bytes, so four-byte chunks every 60 ms take some 15 chunks and well
    // over 300 ms. Only a limit covering the whole body can fail it.
    server.trickle("/api.php", R"({"ok":true,"version":"9.9.9","download_url":"https://d/x"})", 4, 60ms,
                   "application/json");
    const auto slow = failure();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->first, "TimeoutException");

    std::optional<QString> closed;
    {
        // The server is destroyed when this block ends, so its address is expected to refuse
        // connections.
        vktest::TestServer gone;
        closed = gone.url(QStringLiteral("/api.php")).toString();
    }
    qputenv("VK_PORTAL_ENDPOINT", closed->toUtf8());
    // Raised from 300 ms so that a refusal is not reported as a timeout.
    SoftwareUpdateCheck::setRequestLimit(5s);
    const auto refused = failure();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, "ClientException");
}
