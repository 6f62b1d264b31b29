// Hostile replies to the Xtream reader: the list walker takes exactly what
// the tree reader takes, and a refusal is always a FormatError.
#include "base/errors.h"
#include "sources/xtream_json.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>

using namespace vk;

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VK_FIXTURES_DIR "/xtream/") + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return file.readAll();
}

QByteArray nested(int depth, const QByteArray &inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

const std::string kRead = "read";
const std::string kTooDeep = "The reply is nested too deeply.";
const std::string kNotJson = "The reply is not valid JSON.";

// The refusal's message, or kRead when the reader takes the reply.
template <typename Fn>
std::string outcome(Fn &&read)
{
    try {
        read();
    } catch (const FormatError &error) {
        return error.message().toStdString();
    }
    return kRead;
}

std::string treeOutcome(const QByteArray &body)
{
    return outcome([&] { (void)xtream::readTree(body); });
}

// The walker also hands back the texts it saw, one line per object.
std::string walkOutcome(const QByteArray &body, QStringList *seen = nullptr)
{
    return outcome([&] {
        xtream::JsonNode root;
        xtream::forEachObject(
            body,
            [&](const xtream::FlatObject &object) {
                QStringList texts;
                for (int i = 0; i < object.size(); ++i) {
                    const auto text = object.text(i);
                    texts.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
                }
                if (seen)
                    seen->append(texts.join(u'|'));
            },
            root);
    });
}

} // namespace

TEST(XtreamJson, NestingPastTheLimitIsAFormatErrorInBothReaders)
{
    const QByteArray deep = fixture(QStringLiteral("deep_nesting.json"));
    ASSERT_EQ(deep.size(), 60000);
    const QByteArray deepObjects = QByteArray("{\"a\":").repeated(6000) + "1" + QByteArray(6000, '}');
    const struct {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"lists alone", deep},
        {"inside an object member of a list", "[{\"stream_id\":1,\"name\":\"a\",\"x\":" + deep + "}]"},
        {"a list element after an object", "[{\"stream_id\":1,\"name\":\"a\"}," + deep + "]"},
        {"objects alone", deepObjects},
        {"objects in a list", "[" + deepObjects + "]"},
        {"one level past the limit", nested(xtream::kMaxNesting + 1)},
        {"past the limit inside a member", "[{\"a\":" + nested(xtream::kMaxNesting - 1) + "}]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(treeOutcome(c.body), kTooDeep) << c.name;
        EXPECT_EQ(walkOutcome(c.body), kTooDeep) << c.name;
    }

    // At the limit both read it, and a member keeps its compact text.
    EXPECT_EQ(treeOutcome(nested(xtream::kMaxNesting)), kRead);
    EXPECT_EQ(walkOutcome(nested(xtream::kMaxNesting)), kRead);
    const QByteArray member = nested(xtream::kMaxNesting - 2, "7");
    QStringList seen;
    EXPECT_EQ(walkOutcome("[{\"a\":" + member + "}]", &seen), kRead);
    EXPECT_EQ(seen, QStringList{QString::fromLatin1(member)});
    const xtream::JsonNode tree = xtream::readTree("{\"a\":" + member + "}");
    EXPECT_EQ(xtream::textOf(tree.member("a")), QString::fromLatin1(member));
}

TEST(XtreamJson, TheListWalkerRefusesWhatTheTreeReaderRefuses)
{
    // Past a megabyte a list is cut at its next comma (found by fuzzing with small slices).
    const QByteArray megabyte(1 << 20, ' ');
    const struct {
        const char *name;
        QByteArray body;
        std::string outcome;
        const char *texts; // the walker's objects, one a line
    } cases[] = {
        // A malformed byte makes the slice be decoded again; the byte order
        // mark between the elements must survive that.
        {"byte order mark before an element", fixture(QStringLiteral("bom_before_element.json")), kNotJson, ""},
        {"byte order mark before the list", "\xef\xbb\xbf[{\"a\":\"\xff\"}]", kNotJson, ""},
        {"byte order mark before a valid element", "[\xef\xbb\xbf{\"a\":\"b\"}]", kNotJson, ""},
        {"byte order mark inside a string", "[{\"a\":\"\xef\xbb\xbf\xff\"}]", kRead, "\xef\xbb\xbf\xef\xbf\xbd"},
        // A backslash outside a string.
        {"escaped quotes outside strings", fixture(QStringLiteral("backslash_outside_string.json")), kNotJson, ""},
        {"backslash between elements", "[{\"a\":1},\\{\"b\":2}]", kNotJson, ""},
        {"backslash before a quote", "[\\\"a\"]", kNotJson, ""},
        // White space alone before a cut, taken for an empty slice.
        {"no element before the first comma", "[" + megabyte + ",{\"a\":1}]", kNotJson, ""},
        {"no element between two commas", "[\"" + megabyte + "\"," + megabyte + ",{\"a\":2}]", kNotJson, ""},
        {"white space before the comma after a big element", "[{\"a\":\"" + megabyte + "\"}" + megabyte + ",2]", kRead,
         ""},
        {"backslashes inside strings", "[{\"a\":\"\\\\\",\"b\":\"\\\"]\"}]", kRead, "\\|\"]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(treeOutcome(c.body), c.outcome) << c.name;
        QStringList seen;
        EXPECT_EQ(walkOutcome(c.body, &seen), c.outcome) << c.name;
        if (c.outcome == kRead) {
            EXPECT_EQ(seen.join(u'\n'), QString::fromUtf8(c.texts)) << c.name;
        }
    }
}
