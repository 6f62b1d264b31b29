#include "sources/xtream_json.h"

#include "base/errors.h"
#include "base/json_writer.h"

#include <QChar>
#include <QStringDecoder>

#include <simdjson.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vk::xtream {

namespace od = simdjson::ondemand;

namespace {

[[noreturn]] void invalidJson()
{
    throw FormatError(QStringLiteral("The reply is not valid JSON."));
}

void check(simdjson::error_code error)
{
    if (error != simdjson::SUCCESS)
        invalidJson();
}

// Malformed UTF-8 replaced as QString::fromUtf8 does, except that a byte
// order mark at the start is kept: to JSON it is no white space, and
// whether it is accepted must not hang on a malformed byte elsewhere.
QByteArray withMalformedReplaced(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    return text.toUtf8();
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimTrailingAscii(std::string_view s)
{
    while (!s.empty() && isJsonSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Decodes the code point at s[i] (valid UTF-8, checked by the parser) and its length.
char32_t codePointAt(std::string_view s, size_t i, size_t &len)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + n > s.size())
        n = s.size() - i;
    char32_t cp = n == 4 ? (b0 & 0x07) : n == 3 ? (b0 & 0x0F) : (b0 & 0x1F);
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return cp;
}

// White space as QString::trimmed sees it, and the byte-order mark: a
// decoder drops a leading one, so a text kept with it would look empty.
bool isTrimmed(char32_t cp)
{
    return QChar::isSpace(cp) || cp == 0xFEFF;
}

// Trims white space and byte-order marks on UTF-8 text.
std::string_view trimUtf8(std::string_view s)
{
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = 1;
        const char32_t cp = codePointAt(s, begin, len);
        if (!isTrimmed(cp))
            break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        size_t len = 1;
        const char32_t cp = codePointAt(s, start, len);
        if (!isTrimmed(cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool readHex4(std::string_view s, size_t at, char32_t &out)
{
    if (at + 4 > s.size())
        return false;
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int v = hexValue(s[at + k]);
        if (v < 0)
            return false;
        out = (out << 4) | char32_t(v);
    }
    return true;
}

// Appends the content of a JSON string (between its quotes) unescaped.
void appendUnescaped(std::string &out, std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const size_t slash = s.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(s.data() + i, s.size() - i);
            return;
        }
        out.append(s.data() + i, slash - i);
        if (slash + 1 >= s.size())
            invalidJson();
        const char e = s[slash + 1];
        i = slash + 2;
        switch (e) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '/':
            out.push_back('/');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            char32_t cp = 0;
            if (!readHex4(s, i, cp))
                invalidJson();
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00) {
                char32_t low = 0;
                if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' && readHex4(s, i + 2, low) && low >= 0xDC00 &&
                    low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
                cp = 0xFFFD;
            }
            appendUtf8(out, cp);
            break;
        }
        default:
            invalidJson();
        }
    }
}

// The content of a string token: the token starts at its opening quote and
// may carry white space after the closing one.
std::string_view stringContent(std::string_view token)
{
    token = trimTrailingAscii(token);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        invalidJson();
    return token.substr(1, token.size() - 2);
}

// The content of a key: raw points just after its opening quote.
std::string_view keyContent(const char *raw)
{
    const char *p = raw;
    while (*p != '"') {
        if (*p == '\\')
            ++p;
        ++p;
    }
    return std::string_view(raw, size_t(p - raw));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks the JSON number grammar; tells whether it is a plain integer.
bool validNumber(std::string_view t, bool &integer)
{
    size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i >= t.size() || !isDigit(t[i]))
        return false;
    if (t[i] == '0') {
        ++i;
    } else {
        while (i < t.size() && isDigit(t[i]))
            ++i;
    }
    integer = true;
    if (i < t.size() && t[i] == '.') {
        integer = false;
        ++i;
        if (i >= t.size() || !isDigit(t[i]))
            return false;
        while (i < t.size() && isDigit(t[i]))
            ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        integer = false;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (i >= t.size() || !isDigit(t[i]))
            return false;
        while (i < t.size() && isDigit(t[i]))
            ++i;
    }
    return i == t.size();
}

// Integers as written (however long); other numbers in their shortest
// decimal form, so 1.7356896E9 reads 1735689600 and 7.50 reads 7.5.
void appendNumber(std::string &out, std::string_view token)
{
    token = trimTrailingAscii(token);
    bool integer = false;
    if (!validNumber(token, integer))
        invalidJson();
    if (integer) {
        out.append(token);
        return;
    }
    double value = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    char buf[64];
    if (parsed.ec == std::errc()) {
        const auto written = std::to_chars(buf, buf + sizeof buf, value);
        if (written.ec == std::errc()) {
            out.append(buf, size_t(written.ptr - buf));
            return;
        }
    }
    out.append(token); // out of the double range: keep it as written
}

void appendCompact(std::string &out, const JsonNode &node)
{
    switch (node.type) {
    case JsonNode::Type::null:
        out.append("null");
        break;
    case JsonNode::Type::boolean:
    case JsonNode::Type::number:
        out.append(node.scalar);
        break;
    case JsonNode::Type::string:
        appendJsonQuoted(out, node.scalar);
        break;
    case JsonNode::Type::array:
        out.push_back('[');
        for (size_t i = 0; i < node.items.size(); ++i) {
            if (i)
                out.push_back(',');
            appendCompact(out, node.items[i]);
        }
        out.push_back(']');
        break;
    case JsonNode::Type::object:
        out.push_back('{');
        for (size_t i = 0; i < node.members.size(); ++i) {
            if (i)
                out.push_back(',');
            appendJsonQuoted(out, node.members[i].name);
            out.push_back(':');
            appendCompact(out, node.members[i].value);
        }
        out.push_back('}');
        break;
    }
}

// Appends the trimmed text form of a node.
void appendText(std::string &out, const JsonNode &node)
{
    switch (node.type) {
    case JsonNode::Type::null:
        break;
    case JsonNode::Type::string:
        out.append(trimUtf8(node.scalar));
        break;
    case JsonNode::Type::boolean:
    case JsonNode::Type::number:
        out.append(node.scalar);
        break;
    case JsonNode::Type::array:
    case JsonNode::Type::object:
        appendCompact(out, node);
        break;
    }
}

// A scalar from its token; the literals are checked by their spelling.
JsonNode scalarNode(od::json_type type, std::string_view token)
{
    JsonNode node;
    const std::string_view word = trimTrailingAscii(token);
    switch (type) {
    case od::json_type::number:
        node.type = JsonNode::Type::number;
        appendNumber(node.scalar, token);
        break;
    case od::json_type::string:
        node.type = JsonNode::Type::string;
        appendUnescaped(node.scalar, stringContent(token));
        break;
    case od::json_type::boolean:
        if (word != "true" && word != "false")
            invalidJson();
        node.type = JsonNode::Type::boolean;
        node.scalar = std::string(word);
        break;
    case od::json_type::null:
        if (word != "null")
            invalidJson();
        break;
    default:
        invalidJson();
    }
    return node;
}

[[noreturn]] void tooDeep()
{
    throw FormatError(QStringLiteral("The reply is nested too deeply."));
}

// depth: the lists and objects around this value, itself not counted.
JsonNode nodeOf(od::value value, int depth)
{
    od::json_type type;
    check(value.type().get(type));
    if ((type == od::json_type::array || type == od::json_type::object) && depth >= kMaxNesting)
        tooDeep();
    if (type == od::json_type::array) {
        JsonNode node;
        node.type = JsonNode::Type::array;
        od::array array;
        check(value.get_array().get(array));
        for (auto element : array) {
            od::value v;
            check(element.get(v));
            node.items.push_back(nodeOf(v, depth + 1));
        }
        return node;
    }
    if (type == od::json_type::object) {
        JsonNode node;
        node.type = JsonNode::Type::object;
        od::object object;
        check(value.get_object().get(object));
        for (auto member : object) {
            od::field field;
            check(std::move(member).get(field));
            JsonMember entry;
            appendUnescaped(entry.name, keyContent(field.key().raw()));
            entry.value = nodeOf(field.value(), depth + 1);
            node.members.push_back(std::move(entry));
        }
        return node;
    }
    return scalarNode(type, value.raw_json_token());
}

// Holds a body with the padding simdjson reads past its end, after
// replacing malformed UTF-8 the way a tolerant decoder does.
class Document {
public:
    explicit Document(QByteArray body) : m_body(std::move(body))
    {
        // The parser checks UTF-8 as it indexes; only a body that fails is
        // decoded with replacement characters and indexed again.
        simdjson::error_code error = start();
        if (error == simdjson::UTF8_ERROR) {
            m_body = withMalformedReplaced(m_body);
            error = start();
        }
        check(error);
        const qsizetype size = m_body.size();
        // Nothing but white space may follow the value. A list or an object is
        // skipped once to find its end; a bare scalar is checked in root().
        bool scalar = false;
        check(m_doc.is_scalar().get(scalar));
        if (!scalar) {
            std::string_view raw;
            check(m_doc.raw_json().get(raw));
            const char *end = m_body.constData() + size;
            for (const char *p = raw.data() + raw.size(); p < end; ++p)
                if (!isJsonSpace(*p))
                    invalidJson();
            m_doc.rewind();
        }
    }

    od::document &doc() { return m_doc; }

private:
    simdjson::error_code start()
    {
        const qsizetype size = m_body.size();
        m_body.reserve(size + qsizetype(simdjson::SIMDJSON_PADDING) + 1);
        std::memset(m_body.data() + size, 0, simdjson::SIMDJSON_PADDING);
        const simdjson::padded_string_view view(m_body.constData(), size_t(size), size_t(m_body.capacity()));
        return m_parser.iterate(view).get(m_doc);
    }

public:
    JsonNode root()
    {
        bool scalar = false;
        check(m_doc.is_scalar().get(scalar));
        if (!scalar) {
            od::value value;
            check(m_doc.get_value().get(value));
            return nodeOf(value, 0);
        }
        // A bare scalar is read as the only element of a list, so that
        // anything after it is noticed.
        QByteArray wrapped;
        wrapped.reserve(m_body.size() + 2);
        wrapped.append('[').append(m_body.constData(), m_body.size()).append(']');
        Document inner(std::move(wrapped));
        od::array array;
        check(inner.doc().get_array().get(array));
        JsonNode node;
        int count = 0;
        for (auto element : array) {
            od::value value;
            check(element.get(value));
            node = nodeOf(value, 0);
            ++count;
        }
        if (count != 1)
            invalidJson();
        return node;
    }

private:
    QByteArray m_body;
    od::parser m_parser;
    od::document m_doc;
};

// Appends the text form of one member value to the object's arena.
void appendValueText(std::string &out, od::value value, int depth)
{
    od::json_type type;
    check(value.type().get(type));
    switch (type) {
    case od::json_type::string: {
        const size_t start = out.size();
        appendUnescaped(out, stringContent(value.raw_json_token()));
        const std::string_view all(out.data() + start, out.size() - start);
        const std::string_view trimmed = trimUtf8(all);
        if (trimmed.size() != all.size()) {
            const size_t offset = size_t(trimmed.data() - all.data());
            const size_t len = trimmed.size();
            std::memmove(out.data() + start, out.data() + start + offset, len);
            out.resize(start + len);
        }
        break;
    }
    case od::json_type::number:
        appendNumber(out, value.raw_json_token());
        break;
    case od::json_type::boolean:
        out.append(scalarNode(type, value.raw_json_token()).scalar);
        break;
    case od::json_type::null:
        (void)scalarNode(type, value.raw_json_token());
        break;
    case od::json_type::array:
    case od::json_type::object:
        appendCompact(out, nodeOf(value, depth));
        break;
    }
}

bool equalsNullIgnoringCase(std::string_view t)
{
    return t.size() == 4 && (t[0] | 0x20) == 'n' && (t[1] | 0x20) == 'u' && (t[2] | 0x20) == 'l' &&
           (t[3] | 0x20) == 'l';
}

} // namespace

const JsonNode *JsonNode::member(std::string_view name) const
{
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->name == name)
            return &it->value;
    return nullptr;
}

QString textOf(const JsonNode *node)
{
    if (!node || node->isNull())
        return {};
    std::string out;
    appendText(out, *node);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

bool isUsable(std::string_view text)
{
    return !text.empty() && !equalsNullIgnoringCase(text);
}

QString firstString(std::initializer_list<const JsonNode *> nodes)
{
    for (const JsonNode *node : nodes) {
        const QString text = textOf(node);
        if (!text.isEmpty() && text.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0)
            return text;
    }
    return {};
}

JsonNode readTree(QByteArray body)
{
    Document document(std::move(body));
    return document.root();
}

std::string_view FlatObject::key(int i) const
{
    const Entry &e = m_entries[size_t(i)];
    return std::string_view(m_arena.data() + e.keyOff, e.keyLen);
}

std::string_view FlatObject::text(int i) const
{
    const Entry &e = m_entries[size_t(i)];
    return std::string_view(m_arena.data() + e.textOff, e.textLen);
}

std::string_view FlatObject::text(std::string_view name) const
{
    for (size_t i = m_entries.size(); i-- > 0;) {
        const Entry &e = m_entries[i];
        if (std::string_view(m_arena.data() + e.keyOff, e.keyLen) == name)
            return std::string_view(m_arena.data() + e.textOff, e.textLen);
    }
    return {};
}

std::string_view FlatObject::firstUsable(std::initializer_list<std::string_view> names) const
{
    for (std::string_view name : names) {
        const std::string_view t = text(name);
        if (isUsable(t))
            return t;
    }
    return {};
}

void FlatObject::clear()
{
    m_arena.clear();
    m_entries.clear();
}

void FlatObject::add(size_t keyOff, size_t keyLen, size_t textOff, size_t textLen)
{
    m_entries.push_back({keyOff, keyLen, textOff, textLen});
}

namespace {

// Calls fn for every object among the elements of a parsed list.
void walkList(od::array array, FlatObject &flat, const std::function<void(const FlatObject &)> &fn)
{
    for (auto element : array) {
        od::value value;
        check(element.get(value));
        od::json_type type;
        check(value.type().get(type));
        if (type != od::json_type::object) {
            (void)nodeOf(value, 1); // read (and so checked) but not used
            continue;
        }
        flat.clear();
        od::object object;
        check(value.get_object().get(object));
        for (auto member : object) {
            od::field field;
            check(std::move(member).get(field));
            std::string &arena = flat.arena();
            const size_t keyOff = arena.size();
            appendUnescaped(arena, keyContent(field.key().raw()));
            const size_t keyLen = arena.size() - keyOff;
            const size_t textOff = arena.size();
            appendValueText(arena, field.value(), 2);
            flat.add(keyOff, keyLen, textOff, arena.size() - textOff);
        }
        fn(flat);
    }
}

// Where the quotes, backslashes, brackets and commas lie in 64 bytes, one bit a byte.
struct Marks {
    std::uint64_t quote = 0, backslash = 0, open = 0, close = 0, comma = 0;
};

Marks marksOf(const char *p, size_t n)
{
    Marks m;
#ifdef __SSE2__
    if (n == 64) {
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(',');
        const __m128i lower = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
        auto bits = [](__m128i hit, int k) { return std::uint64_t(std::uint16_t(_mm_movemask_epi8(hit))) << (16 * k); };
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            // '[' and ']' differ from '{' and '}' by the 0x20 bit alone.
            const __m128i folded = _mm_or_si128(v, lower);
            m.quote |= bits(_mm_cmpeq_epi8(v, quote), k);
            m.backslash |= bits(_mm_cmpeq_epi8(v, slash), k);
            m.comma |= bits(_mm_cmpeq_epi8(v, comma), k);
            m.open |= bits(_mm_cmpeq_epi8(folded, open), k);
            m.close |= bits(_mm_cmpeq_epi8(folded, close), k);
        }
        return m;
    }
#endif
    for (size_t k = 0; k < n; ++k) {
        const std::uint64_t bit = std::uint64_t(1) << k;
        switch (p[k]) {
        case '"':
            m.quote |= bit;
            break;
        case '\\':
            m.backslash |= bit;
            break;
        case ',':
            m.comma |= bit;
            break;
        case '{':
        case '[':
            m.open |= bit;
            break;
        case '}':
        case ']':
            m.close |= bit;
            break;
        default:
            break;
        }
    }
    return m;
}

// Bit i tells whether an odd number of the bits 0..i are set.
std::uint64_t prefixParity(std::uint64_t x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// A big list is parsed in slices of whole elements of about this size, so
// the parser's index stays small and warm instead of growing with the reply.
constexpr size_t kSliceBytes = 1 << 20;

} // namespace

bool forEachObject(QByteArray body, const std::function<void(const FlatObject &)> &fn, JsonNode &root)
{
    const char *data = body.constData();
    const size_t size = size_t(body.size());
    size_t open = 0;
    while (open < size && isJsonSpace(data[open]))
        ++open;
    if (open >= size || data[open] != '[') {
        Document document(std::move(body));
        root = document.root();
        return false;
    }

    od::parser parser;
    QByteArray slice;
    FlatObject flat;
    // Each slice is read as a list of its own; the commas it was cut at lie
    // between elements at the outer level, so no UTF-8 sequence spans two
    // slices, and a slice the parser refuses for its UTF-8 is decoded with
    // replacement characters alone, as decoding the whole body would.
    auto parseSlice = [&](size_t from, size_t to) {
        auto start = [&](QByteArrayView content) {
            slice.clear();
            slice.reserve(content.size() + 2 + qsizetype(simdjson::SIMDJSON_PADDING));
            slice.append('[').append(content).append(']');
            const qsizetype length = slice.size();
            std::memset(slice.data() + length, 0, simdjson::SIMDJSON_PADDING);
            od::document doc;
            const auto error =
                parser
                    .iterate(simdjson::padded_string_view(slice.constData(), size_t(length), size_t(slice.capacity())))
                    .get(doc);
            return std::make_pair(error, std::move(doc));
        };
        const QByteArrayView content(data + from, qsizetype(to - from));
        auto [error, doc] = start(content);
        if (error == simdjson::UTF8_ERROR) {
            const QByteArray decoded = withMalformedReplaced(content);
            std::tie(error, doc) = start(decoded);
        }
        check(error);
        od::array array;
        check(doc.get_array().get(array));
        walkList(array, flat, fn);
    };

    // Brackets are counted outside strings to find the outer commas and the
    // list's end; the slices themselves are checked by the parser. The bytes
    // are looked at 64 at a time: a block without backslashes has its
    // strings found from the parity of its quotes, and its brackets are only
    // counted unless the list could end or be cut there; a block with
    // backslashes is read byte by byte.
    size_t depth = 0;
    bool cut = false;
    bool inString = false;
    size_t escaped = 0; // bytes before this one were taken by an escape
    size_t sliceStart = open + 1;
    auto blank = [&](size_t from, size_t to) {
        while (from < to && isJsonSpace(data[from]))
            ++from;
        return from == to;
    };
    // A bracket or comma outside strings; true at the list's end.
    auto structural = [&](size_t i, char c) {
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0)
                invalidJson();
            --depth;
        } else if (c == ']') {
            if (depth > 0) {
                --depth;
                return false;
            }
            const bool empty = blank(sliceStart, i);
            if (empty && cut)
                invalidJson(); // a comma before the closing bracket
            if (!empty)
                parseSlice(sliceStart, i);
            for (size_t j = i + 1; j < size; ++j)
                if (!isJsonSpace(data[j]))
                    invalidJson();
            return true;
        } else if (c == ',' && depth == 0 && i - sliceStart >= kSliceBytes) {
            // White space alone would read as an empty list: an element is missing.
            if (blank(sliceStart, i))
                invalidJson();
            parseSlice(sliceStart, i);
            sliceStart = i + 1;
            cut = true;
        }
        return false;
    };
    for (size_t base = open + 1; base < size; base += 64) {
        const size_t n = std::min<size_t>(64, size - base);
        const Marks m = marksOf(data + base, n);
        if (m.backslash == 0 && escaped <= base) {
            const std::uint64_t inside = prefixParity(m.quote) ^ (inString ? ~std::uint64_t(0) : 0);
            inString = (inside >> 63) & 1;
            const std::uint64_t opens = m.open & ~inside, closes = m.close & ~inside, commas = m.comma & ~inside;
            const bool mayEnd = size_t(std::popcount(closes)) > depth;
            const bool mayCut = commas && base + 64 - sliceStart > kSliceBytes;
            if (!mayEnd && !mayCut) {
                depth += size_t(std::popcount(opens));
                depth -= size_t(std::popcount(closes));
                continue;
            }
            for (std::uint64_t bits = opens | closes | commas; bits; bits &= bits - 1) {
                const size_t i = base + size_t(std::countr_zero(bits));
                if (structural(i, data[i])) {
                    body = QByteArray();
                    return true;
                }
            }
            continue;
        }
        for (size_t i = std::max(base, escaped); i < base + n; ++i) {
            const char c = data[i];
            if (inString) {
                if (c == '\\') {
                    escaped = i + 2;
                    ++i;
                } else if (c == '"') {
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '\\') {
                // Only a string may hold one; the parser would take it as an
                // escape and see other strings than this scan.
                invalidJson();
            } else if ((c == '{' || c == '}' || c == '[' || c == ']' || c == ',') && structural(i, c)) {
                body = QByteArray();
                return true;
            }
        }
    }
    invalidJson(); // the list never closes
}

} // namespace vk::xtream
