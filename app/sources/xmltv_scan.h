// A tolerant scan over the raw UTF-8 bytes of an XMLTV guide. Guides are
// large and often not well-formed, so nothing here parses XML strictly, and
// nothing is copied or decoded until a text is kept. The structure the scan
// relies on ('<', '>', quotes, white space) is ASCII, which UTF-8 never hides
// inside a multi-byte sequence, so byte positions match the decoded text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vk::xmltv {

// Byte length of the white space character at p (ASCII or a Unicode space in
// UTF-8), 0 when p holds none.
size_t spaceLength(const char *p, const char *end);
std::string_view trimmed(std::string_view text);

// The values of the three programme attributes, as raw bytes (entities not
// decoded); a later occurrence of a name replaces an earlier one.
struct ProgrammeAttributes {
    std::optional<std::string_view> channel;
    std::optional<std::string_view> start;
    std::optional<std::string_view> stop;
};
ProgrammeAttributes readProgrammeAttributes(std::string_view text);

// An XMLTV time as milliseconds since 1970 UTC; nullopt when the trimmed
// text does not begin with 14 digits.
std::optional<int64_t> parseTimeMs(std::string_view text);

// Content of the first element of that name (ASCII, lower case), or nullopt.
std::optional<std::string_view> elementContent(std::string_view content, std::string_view name);

// Calls visit(attributeText, content) for each programme element in document
// order until it returns true.
template <typename Visit>
void forEachProgramme(std::string_view body, Visit &&visit);

namespace detail {
struct Element {
    std::string_view attributes;
    std::string_view content;
    size_t end; // just past the closing tag
};
// The next element of that name at or after `from`.
std::optional<Element> nextElement(std::string_view text, size_t from, std::string_view name);
} // namespace detail

template <typename Visit>
void forEachProgramme(std::string_view body, Visit &&visit)
{
    size_t from = 0;
    while (const auto element = detail::nextElement(body, from, "programme")) {
        if (visit(element->attributes, element->content))
            return;
        from = element->end;
    }
}

} // namespace vk::xmltv
