#pragma once
// Reading of Xtream Codes replies. Short replies become a small tree; the
// big stream lists are walked object by object without building one, so a
// 60 MB reply costs little more than its own bytes. Member order is kept,
// and every value has one text form: null is empty, strings are trimmed
// (of white space and byte-order marks),
// numbers keep their decimal form (integers stay integers), lists and
// objects are compact JSON.
#include "sources/catalogue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk::xtream {

// Replies nested deeper than this (lists and objects inside each other)
// fail with a FormatError: real ones stay within a handful of levels, and
// the tree is built and freed recursively.
inline constexpr int kMaxNesting = 256;

struct JsonMember;

// One JSON value of a short reply. A repeated member name is kept twice;
// lookups take the later one, as a decoded map would.
struct JsonNode {
    enum class Type : unsigned char { null, boolean, number, string, array, object };
    Type type = Type::null;
    std::string scalar; // boolean and number text, or the unescaped string (untrimmed)
    std::vector<JsonNode> items;
    // A member type of its own: std::pair may not hold the incomplete JsonNode
    // (clang with libstdc++ refuses it).
    std::vector<JsonMember> members;

    bool isObject() const { return type == Type::object; }
    bool isArray() const { return type == Type::array; }
    bool isNull() const { return type == Type::null; }
    // The member of that name (the last one when repeated), or nullptr.
    const JsonNode *member(std::string_view name) const;
};

struct JsonMember {
    std::string name; // unescaped
    JsonNode value;
};

// Text form of a value; an absent value (nullptr) is empty too.
QString textOf(const JsonNode *node);
// The first text form that is non-empty and not "null" in any case.
QString firstString(std::initializer_list<const JsonNode *> nodes);
// True for a non-empty text that is not "null" in any case (UTF-8).
bool isUsable(std::string_view text);

// Reads a whole reply. Malformed UTF-8 is replaced first; anything that is
// not one JSON value, or nests deeper than kMaxNesting, fails with a
// FormatError.
JsonNode readTree(QByteArray body);

// One object of a list, flattened: every member's name and text form, in order.
class FlatObject {
public:
    int size() const { return int(m_entries.size()); }
    std::string_view key(int i) const;
    std::string_view text(int i) const;
    // Text form of the member of that name (the last one when repeated); empty when absent.
    std::string_view text(std::string_view name) const;
    // First usable text among the members named.
    std::string_view firstUsable(std::initializer_list<std::string_view> names) const;

    // Used by the reader.
    void clear();
    std::string &arena() { return m_arena; }
    void add(size_t keyOff, size_t keyLen, size_t textOff, size_t textLen);

private:
    struct Entry {
        size_t keyOff, keyLen, textOff, textLen;
    };
    std::string m_arena;
    std::vector<Entry> m_entries;
};

// Walks a reply that should be a list, calling fn for every element that is
// an object, in order; other elements are skipped. Returns false, with the
// whole reply in `root`, when the reply is not a list. The body is taken
// over and released before returning. Fails with a FormatError for a reply
// that readTree refuses.
bool forEachObject(QByteArray body, const std::function<void(const FlatObject &)> &fn, JsonNode &root);

// The two big conversions of the catalogue load, from reply bytes to
// catalogue entries, with the categories as (id, name) pairs in order. They
// run on a worker thread there; the benchmark calls them directly.
QList<LiveTvChannelPtr> convertLiveStreams(QByteArray body, const QUrl &server, const Credentials &credentials,
                                           const QList<QPair<QString, QString>> &categories);
QList<MediaCatalogItemPtr> convertVodStreams(QByteArray body, const QUrl &server, const Credentials &credentials,
                                             const QList<QPair<QString, QString>> &categories);

} // namespace vk::xtream
