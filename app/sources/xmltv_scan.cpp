/*
 * Implements the tolerant XMLTV scan helpers by working directly on the raw byte pointers, with no
 * state shared between calls. spaceLength recognises ASCII and several Unicode spaces in UTF-8;
 * trimmed, readProgrammeAttributes and parseTimeMs build on it. detail::nextElement finds an
 * opening tag by its case-folded name, then that tag's '>', then the first matching closing tag
 * through findClosingTag. elementContent is nextElement started at offset 0. parseTimeMs turns the
 * 14 leading digits into a day count through daysFromCivil, then adds the time of day and applies
 * any offset.
 */
#include "sources/xmltv_scan.h"

#include <cstring>

namespace vk::xmltv {

namespace {
inline unsigned char byteAt(const char *p)
{
    return static_cast<unsigned char>(*p);
}

inline char lowerAscii(char c)
{
    // Adding 32 maps only 'A' to 'Z' onto 'a' to 'z'; every other byte, including UTF-8 lead and
    // continuation bytes, is returned unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// name is ASCII lower case.
inline bool startsWithIgnoringCase(const char *p, const char *end, std::string_view name)
{
    // Fails early when fewer bytes remain than the name has, so the loop never reads past end.
    if (static_cast<size_t>(end - p) < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (lowerAscii(p[i]) != name[i])
            return false;
    }
    return true;
}

inline bool isWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool equalsIgnoringCase(std::string_view text, std::string_view lowerName)
{
    // Comparing the sizes first makes this whole-text equality: "Start" matches "start", but
    // "starts" does not.
    return text.size() == lowerName.size() && startsWithIgnoringCase(text.data(), text.data() + text.size(), lowerName);
}

// Start and end (past '>') of the first closing tag of that name at or after from.
struct Span {
    size_t begin;
    size_t end;
};
std::optional<Span> findClosingTag(std::string_view text, size_t from, std::string_view name)
{
    const char *base = text.data();
    const char *end = base + text.size();
    const char *p = base + from;
    while (p < end) {
        const char *lt = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!lt)
            return std::nullopt;
        const char *q = lt + 1;
        // The name must follow "</" at once; after it only ASCII white space may come before '>'.
        // So "</programme >" matches, while "</programmes>" does not, because 's' is not '>'.
        if (q < end && *q == '/' && startsWithIgnoringCase(q + 1, end, name)) {
            q += 1 + name.size();
            while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
                ++q;
            if (q < end && *q == '>')
                return Span{static_cast<size_t>(lt - base), static_cast<size_t>(q + 1 - base)};
        }
        p = lt + 1;
    }
    return std::nullopt;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // Division in C++ truncates toward zero, so one is subtracted when there is a remainder and
    // the signs differ. For example, floorDiv(-1, 12) gives 0 - 1 = -1, while floorDiv(13, 12)
    // gives 1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the shifted year.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Days before the month in a year that starts in March: March gives (0 + 2) / 5 = 0, and
    // January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years. For 1970-01-01 the code gives era 4,
    // yoe 369 and doe 135080, which adds up to 719468, so that date yields 0.
    return era * 146097 + doe - 719468;
}

int digitsValue(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}
} // namespace

size_t spaceLength(const char *p, const char *end)
{
    if (p >= end)
        return 0;
    const unsigned char c = byteAt(p);
    // The range 0x09 to 0x0d covers tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d))
        return 1;
    // Remaining ASCII bytes, continuation bytes and the lead bytes 0xc0 and 0xc1 never start a
    // space.
    if (c < 0xc2)
        return 0;
    const size_t left = static_cast<size_t>(end - p);
    if (c == 0xc2)
        return left >= 2 && (byteAt(p + 1) == 0x85 || byteAt(p + 1) == 0xa0) ? 2 : 0;
    if (left < 3)
        return 0;
    const unsigned char c1 = byteAt(p + 1);
    const unsigned char c2 = byteAt(p + 2);
    switch (c) {
    case 0xe1: // U+1680
        return c1 == 0x9a && c2 == 0x80 ? 3 : 0;
    case 0xe2:
        if (c1 == 0x80) // U+2000..U+200A, U+2028, U+2029, U+202F
            return (c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf ? 3 : 0;
        return c1 == 0x81 && c2 == 0x9f ? 3 : 0; // U+205F
    case 0xe3:                                   // U+3000
        return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
    case 0xef: // U+FEFF
        return c1 == 0xbb && c2 == 0xbf ? 3 : 0;
    default:
        return 0;
    }
}

std::string_view trimmed(std::string_view text)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    while (const size_t n = spaceLength(begin, end))
        begin += n;
    while (end > begin) {
        // The end is tried at widths 1, 2 and 3. For example, 'x', 0xc2, 0xa0 fails at width 1
        // because 0xa0 is below 0xc2, then drops 2 bytes.
        if (spaceLength(end - 1, end) == 1)
            end -= 1;
        else if (end - begin >= 2 && spaceLength(end - 2, end) == 2)
            end -= 2;
        else if (end - begin >= 3 && spaceLength(end - 3, end) == 3)
            end -= 3;
        else
            break;
    }
    return {begin, static_cast<size_t>(end - begin)};
}

ProgrammeAttributes readProgrammeAttributes(std::string_view text)
{
    // Each occurrence is: name, optional space, "=", optional space, then a
    // double-quoted, single-quoted or unquoted value; anything else between
    // occurrences is passed over.
    ProgrammeAttributes out;
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end) {
        // A stray '=' is skipped so that a name never begins with one.
        if (*p == '=') {
            ++p;
            continue;
        }
        if (const size_t n = spaceLength(p, end)) {
            p += n;
            continue;
        }
        const char *nameBegin = p;
        while (p < end && *p != '=' && !spaceLength(p, end))
            ++p;
        const std::string_view name(nameBegin, static_cast<size_t>(p - nameBegin));
        const char *q = p;
        while (const size_t n = spaceLength(q, end))
            q += n;
        // A name with no '=' after it is dropped; the scan goes on from the end of the name.
        if (q >= end || *q != '=')
            continue;
        ++q;
        while (const size_t n = spaceLength(q, end))
            q += n;
        if (q >= end)
            break;
        std::string_view value;
        bool found = false;
        if (*q == '"' || *q == '\'') {
            // If there is no closing quote, the value is read unquoted from the quote itself, so
            // it keeps the opening quote.
            const char *close = static_cast<const char *>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
            if (close) {
                value = std::string_view(q + 1, static_cast<size_t>(close - q - 1));
                p = close + 1;
                found = true;
            }
        }
        if (!found) {
            const char *valueEnd = q;
            while (valueEnd < end && !spaceLength(valueEnd, end))
                ++valueEnd;
            value = std::string_view(q, static_cast<size_t>(valueEnd - q));
            p = valueEnd;
        }
        // Names match in any letter case, and each later assignment replaces an earlier one.
        if (equalsIgnoringCase(name, "channel"))
            out.channel = value;
        else if (equalsIgnoringCase(name, "start"))
            out.start = value;
        else if (equalsIgnoringCase(name, "stop"))
            out.stop = value;
    }
    return out;
}

std::optional<int64_t> parseTimeMs(std::string_view text)
{
    const std::string_view t = trimmed(text);
    // The text needs the fields YYYYMMDDhhmmss.
    if (t.size() < 14)
        return std::nullopt;
    const char *p = t.data();
    for (int i = 0; i < 14; ++i) {
        if (!isDigit(p[i]))
            return std::nullopt;
    }
    // Out-of-range fields carry over (month 13 is January of the next year).
    int64_t year = digitsValue(p, 4);
    // With month "00", month0 is -1, so the year drops by one and the month becomes -1 + 12 + 1 =
    // 12.
    const int64_t month0 = digitsValue(p + 4, 2) - 1;
    year += floorDiv(month0, 12);
    const int64_t month = month0 - floorDiv(month0, 12) * 12 + 1;
    // The day is added as an offset from the first of the month, so day 32 carries into the next
    // month and day 00 is the last day of the previous month.
    const int64_t days = daysFromCivil(year, month, 1) + digitsValue(p + 6, 2) - 1;
    int64_t seconds =
        days * 86400 + digitsValue(p + 8, 2) * 3600 + digitsValue(p + 10, 2) * 60 + digitsValue(p + 12, 2);

    const char *end = t.data() + t.size();
    const char *q = p + 14;
    while (const size_t n = spaceLength(q, end))
        q += n;
    // Only a sign followed by four digits counts as an offset; otherwise the time stays UTC.
    if (end - q >= 5 && (*q == '+' || *q == '-') && isDigit(q[1]) && isDigit(q[2]) && isDigit(q[3]) && isDigit(q[4])) {
        const int64_t offset = digitsValue(q + 1, 2) * 3600 + digitsValue(q + 3, 2) * 60;
        // Local time minus its offset gives UTC: "20240101120000 +0200" gives 10:00 UTC.
        seconds += *q == '+' ? -offset : offset;
    }
    return seconds * 1000;
}

namespace detail {
std::optional<Element> nextElement(std::string_view text, size_t from, std::string_view name)
{
    const char *base = text.data();
    const char *end = base + text.size();
    const char *p = base + from;
    while (p < end) {
        const char *lt = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!lt)
            return std::nullopt;
        const char *nameEnd = lt + 1 + name.size();
        // The byte after the name must not be a letter, digit or '_', so searching for "programme"
        // skips "<programmes".
        if (startsWithIgnoringCase(lt + 1, end, name) && (nameEnd == end || !isWordByte(*nameEnd))) {
            // Once an opening tag lacks its '>' or its closing tag, no later one has them either.
            const char *gt = static_cast<const char *>(std::memchr(nameEnd, '>', static_cast<size_t>(end - nameEnd)));
            if (!gt)
                return std::nullopt;
            // The attributes are the bytes between the name and '>', and the content starts just
            // after '>'.
            const size_t contentBegin = static_cast<size_t>(gt + 1 - base);
            // The element ends at the first closing tag of its name after the content starts.
            const auto close = findClosingTag(text, contentBegin, name);
            if (!close)
                return std::nullopt;
            // end lies past the closing '>', so forEachProgramme resumes there.
            return Element{std::string_view(nameEnd, static_cast<size_t>(gt - nameEnd)),
                           text.substr(contentBegin, close->begin - contentBegin), close->end};
        }
        p = lt + 1;
    }
    return std::nullopt;
}
} // namespace detail

std::optional<std::string_view> elementContent(std::string_view content, std::string_view name)
{
    // The search starts at offset 0, so this returns the first match at any depth.
    const auto element = detail::nextElement(content, 0, name);
    if (!element)
        return std::nullopt;
    return element->content;
}

} // namespace vk::xmltv
