// The Xtream Codes player API: the catalogue load, the account, series and
// movie details, and the stream addresses built from them.
#include "base/errors.h"
#include "base/off_thread.h"
#include "base/url_util.h"
#include "sources/catalogue_arena.h"
#include "sources/playlist_parser.h"
#include "sources/xtream_json.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace vk {

using xtream::FlatObject;
using xtream::JsonNode;
using xtream::textOf;

namespace {

QString fromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArrayView bytesOf(std::string_view s)
{
    // A view over the same bytes; the storage behind the string_view must outlive it.
    return QByteArrayView(s.data(), qsizetype(s.size()));
}

// A name from the server as shown; the usual clean one is taken as it is.
QString nameOf(QByteArrayView utf8)
{
    return hasControlChars(utf8) ? shownName(QString::fromUtf8(utf8)) : QString::fromUtf8(utf8);
}

// Whether a trimmed name from the server leaves anything to show.
bool hasName(std::string_view utf8)
{
    // Empty text has no name; text without control characters always has one; otherwise it has one
    // only if its shown form is non-empty.
    return !utf8.empty() && (!hasControlChars(bytesOf(utf8)) || !nameOf(bytesOf(utf8)).isEmpty());
}

QString withoutLeadingDot(QString text)
{
    // Only one dot goes: ".mkv" gives "mkv", "..mkv" gives ".mkv".
    if (text.startsWith(u'.'))
        text.remove(0, 1);
    return text;
}

const JsonNode *memberOf(const JsonNode *object, std::string_view name)
{
    // Null for a null or non-object node, so lookups chain without checks:
    // memberOf(memberOf(&reply, "user_info"), "auth") is null whenever user_info is missing.
    return object && object->isObject() ? object->member(name) : nullptr;
}

// Members of an object as a decoded map sees them: each name once, at its
// first position, with its last value.
std::vector<std::pair<QString, const JsonNode *>> mapMembers(const JsonNode &object)
{
    // Example: members a:1, b:2, a:3 give [(a, 3), (b, 2)]; the hash maps each name to its slot in
    // the output.
    std::vector<std::pair<QString, const JsonNode *>> out;
    QHash<QString, size_t> seen;
    for (const auto &[name, value] : object.members) {
        const QString key = fromUtf8(name);
        if (auto it = seen.constFind(key); it != seen.constEnd()) {
            out[it.value()].second = &value;
        } else {
            seen.insert(key, out.size());
            out.emplace_back(key, &value);
        }
    }
    return out;
}

[[noreturn]] void invalidServer()
{
    throw FormatError(QStringLiteral("The Xtream server URL is invalid."));
}

[[noreturn]] void credentialsRequired()
{
    throw FormatError(QStringLiteral("Xtream username and password are required."));
}

[[noreturn]] void invalidData(const QString &label)
{
    // The label completes the message, e.g. "The Xtream API returned invalid live streams data."
    throw FormatError(QStringLiteral("The Xtream API returned invalid ") + label + QStringLiteral(" data."));
}

bool httpOk(int status)
{
    return status >= 200 && status <= 299;
}

// ---- reply checks ----------------------------------------------------------

bool authRefused(const JsonNode &reply)
{
    // Without user_info.auth the login counts as accepted.
    const JsonNode *auth = memberOf(memberOf(&reply, "user_info"), "auth");
    if (!auth)
        return false;
    // A number counts as refused when written 0 or -0; any other value is refused when its text is
    // exactly "0", a string "0" included.
    if (auth->type == JsonNode::Type::number && (auth->scalar == "0" || auth->scalar == "-0"))
        return true;
    return textOf(auth) == u"0";
}

// The text of an error reply, or empty when the reply is no error.
QString errorMessage(const JsonNode &reply)
{
    // The first of error, message and status_message that is present and not null supplies the
    // text.
    const JsonNode *first = nullptr;
    for (const char *name : {"error", "message", "status_message"}) {
        const JsonNode *node = reply.member(name);
        if (node && !node->isNull()) {
            first = node;
            break;
        }
    }
    const QString text = textOf(first);
    if (text.isEmpty())
        return {};
    // The text counts only for an error reply: status "error" in any case, or an "error" member
    // present even as null. {"message":"ok"} alone gives empty; {"status":"ERROR","message":"x"}
    // gives "x".
    const bool isError = textOf(reply.member("status")).toLower() == u"error" || reply.member("error") != nullptr;
    return isError ? text : QString();
}

// Every catalogue reply: a refused login or an error object fails the request.
void checkCatalogueReply(const JsonNode &reply)
{
    // Anything but an object, a list among them, passes without a check.
    if (!reply.isObject())
        return;
    // The refused login is tested before the error text, so it wins when both are present.
    if (authRefused(reply))
        throw FormatError(QStringLiteral("Xtream API authentication failed."));
    const QString message = errorMessage(reply);
    if (!message.isEmpty())
        throw ReplyQuoteError(QStringLiteral("Xtream API error: "), message);
}

QString accountExpiry(const JsonNode &reply)
{
    const JsonNode *info = memberOf(&reply, "user_info");
    if (info && info->isObject()) {
        // exp_date is read through its text, so a number and a string of digits both work;
        // anything else, or a value at or below zero, gives "N/A".
        bool ok = false;
        const qint64 seconds = textOf(info->member("exp_date")).toLongLong(&ok);
        // Only four-digit years from 1970 on: a date past 9999 would be shown
        // as a seven-digit year (and far beyond, the conversion overflows).
        constexpr qint64 kLastSecond = 253402300799; // 9999-12-31 23:59:59 UTC
        if (ok && seconds > 0 && seconds <= kLastSecond) {
            // The instant becomes a local date, which in a zone behind UTC can fall before 1970;
            // the year check refuses it then.
            const QDate date = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date();
            if (date.isValid() && date.year() >= 1970 && date.year() <= 9999)
                return date.toString(QStringLiteral("yyyy-MM-dd"));
        }
    }
    return QStringLiteral("N/A");
}

QString accountUsername(const JsonNode &reply, const QString &fallback)
{
    // Shown as the playlist's name: on one line like every other name.
    const QString name = shownName(textOf(memberOf(memberOf(&reply, "user_info"), "username")));
    // An empty name or the text "null" in any case falls back to the user name sent with the
    // request.
    if (name.isEmpty() || name.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
        return fallback;
    return name;
}

// ---- addresses -------------------------------------------------------------

struct Target {
    // The server address as given; stream addresses are built from it.
    QUrl server;
    // The player_api.php address every request of this target goes to.
    QUrl endpoint;
    // User name and password, both non-empty once targetFor returns.
    Credentials credentials;
    // The end of the load this request belongs to (forever for details).
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

Target targetFor(const QString &server, const QString &credentials)
{
    // Trimmed first, so spaces around a stored address do not make it invalid; the same trimmed
    // text feeds the query-credential fallback.
    const QString trimmed = server.trimmed();
    const QUrl url(trimmed);
    if (!url::hasSchemeAndHost(url))
        invalidServer();
    Target target{url, UniversalPlaylistParser::_xtreamEndpoint(url),
                  UniversalPlaylistParser::_credentialsFor(trimmed, credentials),
                  QDeadlineTimer(QDeadlineTimer::Forever)};
    // Both parts must be non-empty, whether they come from the credentials text or the address
    // query.
    if (target.credentials.username.isEmpty() || target.credentials.password.isEmpty())
        credentialsRequired();
    return target;
}

QUrl requestUrl(const QUrl &endpoint, const Credentials &credentials, const QString &action,
                const url::QueryItems &extra = {})
{
    // Items go in this order: username, password, action when not empty, then the extra items,
    // e.g. username, password, action=get_vod_info, vod_id.
    url::QueryItems query{{QStringLiteral("username"), credentials.username},
                          {QStringLiteral("password"), credentials.password}};
    if (!action.isEmpty())
        query.append({QStringLiteral("action"), action});
    query += extra;
    return url::withQuery(endpoint, query);
}

bool isUnreservedText(const QString &text)
{
    // True only for the unreserved characters A-Z, a-z, 0-9, '-', '.', '_' and '~'; an empty text
    // is true.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '.' || u == '_' || u == '~';
        if (!ok)
            return false;
    }
    return true;
}

// Stream addresses of one kind for one account. The part before the stream
// id is the same for every stream, so it is resolved once; an id that could
// change the resolution (dot segments, reserved characters) takes the full way.
class StreamAddresses {
public:
    StreamAddresses() = default;
    // The prefix is the full address for an empty id without extension,
    // "<base>/<kind>/<user>/<password>/", resolved once for the whole list.
    StreamAddresses(QUrl server, Credentials credentials, QString kind)
        : m_server(std::move(server)), m_credentials(std::move(credentials)), m_kind(std::move(kind)),
          m_prefix(UniversalPlaylistParser::_xtreamUrl(m_server, m_kind, m_credentials.username, m_credentials.password,
                                                       QString(), QString()))
    {
    }

    QString operator()(const QString &id, const QString &extension) const
    {
        const QString segment = extension.isEmpty() ? id : id + u'.' + extension;
        // Fast path: id "123" with extension "ts" gives prefix + "123.ts". A segment of "." or
        // "..", or one with any other character such as "a b" or "x/y", is resolved in full by
        // _xtreamUrl instead, as is every id when the prefix has no trailing '/'.
        if (m_prefix.endsWith(u'/') && segment != u"." && segment != u".." && isUnreservedText(segment))
            return m_prefix + segment;
        return UniversalPlaylistParser::_xtreamUrl(m_server, m_kind, m_credentials.username, m_credentials.password, id,
                                                   extension);
    }

private:
    QUrl m_server;
    Credentials m_credentials;
    QString m_kind;
    // Computed in the constructor from the three members above; empty for a default-constructed
    // object.
    QString m_prefix;
};

// ---- catalogue replies -----------------------------------------------------

// Category id -> name in the server's order of first occurrence.
struct Categories {
    // Ids in the order first seen; a repeated id keeps its first position.
    QStringList ids;
    // Id to name; a repeated id takes its last name.
    QHash<QString, QString> names;

    QString groupOf(const QString &id) const
    {
        // An id with no entry, an empty one included, lands in "Uncategorized".
        const auto it = names.constFind(id);
        return it == names.constEnd() ? QStringLiteral("Uncategorized") : it.value();
    }

    QStringList distinctNames() const
    {
        // Names in id order, each once: ids 1 and 2 both named "News" give a single "News".
        QStringList out;
        QSet<QString> seen;
        for (const QString &id : ids) {
            const QString name = names.value(id);
            if (!seen.contains(name)) {
                seen.insert(name);
                out.append(name);
            }
        }
        return out;
    }
};

// Nothing when the reply is not a list (the load names which one later).
std::optional<Categories> readCategories(QByteArray body)
{
    Categories categories;
    JsonNode root;
    // The callback sees each object of a top-level list; when the reply is no list the walk
    // answers false, and root is handed to the error check.
    const bool list = xtream::forEachObject(
        std::move(body),
        [&](const FlatObject &object) {
            const QString id = fromUtf8(object.text("category_id"));
            const QString name = nameOf(bytesOf(object.text("category_name")));
            // Objects without an id or without a showable name are skipped.
            if (id.isEmpty() || name.isEmpty())
                return;
            if (!categories.names.contains(id))
                categories.ids.append(id);
            categories.names.insert(id, name);
        },
        root);
    // A refused login or an error object throws here; any other non-list gives nothing, and
    // _loadXtream then names the list as invalid.
    if (!list) {
        checkCatalogueReply(root);
        return std::nullopt;
    }
    return categories;
}

struct Account {
    QString expiry;
    QString username;
};

Account readAccount(QByteArray body, const QString &fallbackName)
{
    // The account reply is read as a whole tree; a refused login or error reply throws before any
    // field is read.
    const JsonNode reply = xtream::readTree(std::move(body));
    checkCatalogueReply(reply);
    return {accountExpiry(reply), accountUsername(reply, fallbackName)};
}

// Key ids of the member names of one reply. The objects of a list mostly
// repeat the same names in the same order, so each position remembers its
// last name and the table is asked only when a name changes. The names come
// from the server: they are resolved through the reply's builder, so they
// leave the intern table with the last map that uses them.
class MemberKeys {
public:
    quint32 idAt(AttributeMap::Builder &builder, int position, std::string_view name)
    {
        // Grows one slot per new position; a slot keeps its name's id until a different name
        // appears there, so objects sharing one member order cost one key lookup per position for
        // the whole list.
        if (size_t(position) >= m_slots.size())
            m_slots.resize(size_t(position) + 1);
        Slot &slot = m_slots[size_t(position)];
        if (!slot.known || slot.name != name) {
            slot.name.assign(name);
            // The name is copied so later comparisons do not depend on the walked object's
            // storage.
            slot.id = builder.keyId(bytesOf(name));
            slot.known = true;
        }
        return slot.id;
    }

private:
    struct Slot {
        std::string name;
        quint32 id = 0;
        // New slots start unknown, so their first use always asks the builder.
        bool known = false;
    };
    std::vector<Slot> m_slots;
};

void fillAttributes(AttributeMap::Builder &builder, const FlatObject &object, MemberKeys &keys)
{
    // The builder is cleared first, so nothing of the previous object carries over.
    builder.clear();
    for (int i = 0; i < object.size(); ++i)
        builder.setInterned(keys.idAt(builder, i, object.key(i)), bytesOf(object.text(i)));
}

// Objects up to this many members are placed from views of the walker's
// texts; a larger one goes through the builder, which indexes its keys.
constexpr int kViewedMembers = 64;

// What reading one stream list needs beyond the reply: categories for group names, the address
// builder and, for live channels, the guide prefix.
struct StreamContext {
    Categories categories;
    StreamAddresses addresses;
    QString guidePrefix; // the guide request up to its stream id
};

// A stream list is read in two passes: first the attributes of every object
// kept (an id and a name) are placed in the catalogue's arena, after which
// the reply's bytes are released; then the entries are built beside them.
// The reply and the finished entries are never in memory together.
std::vector<CatalogueBuilder::Placed> keptAttributes(CatalogueBuilder &catalogue, QByteArray body,
                                                     std::string_view idKey, bool setSeriesId, const QString &label)
{
    // kept gets one slot per 128 bytes of reply, reserved below: a 1 MiB body reserves 8192.
    std::vector<CatalogueBuilder::Placed> kept;
    // Room for small objects; pages past the real count are never touched.
    kept.reserve(size_t(body.size() / 128));
    JsonNode root;
    MemberKeys keys;
    AttributeMap::Builder builder;
    std::vector<CatalogueBuilder::Attribute> viewed;
    // The series_id key is interned by name, apart from the reply's builder.
    const quint32 seriesIdKey = AttributeMap::keyId(QByteArrayView("series_id"));
    const bool list = xtream::forEachObject(
        std::move(body),
        [&](const FlatObject &object) {
            const std::string_view id = object.text(idKey);
            // An object without its id member, or without a showable name, is left out of the
            // catalogue.
            if (id.empty() || !hasName(object.text("name")))
                return;
            // A large object fills the builder in full and is placed from it; with setSeriesId the
            // id is written under series_id after the object's own members.
            if (object.size() > kViewedMembers) {
                fillAttributes(builder, object, keys);
                if (setSeriesId)
                    builder.setInterned(seriesIdKey, bytesOf(id));
                kept.push_back(catalogue.place(builder));
                return;
            }
            // One vector reused for every small object and cleared each time; the member names
            // still get their ids through the reply's builder.
            viewed.clear();
            for (int i = 0; i < object.size(); ++i)
                CatalogueBuilder::setAttribute(viewed, keys.idAt(builder, i, object.key(i)), bytesOf(object.text(i)));
            if (setSeriesId)
                CatalogueBuilder::setAttribute(viewed, seriesIdKey, bytesOf(id));
            kept.push_back(catalogue.place(viewed, builder));
        },
        root);
    // A non-list reply throws from the error check, or else with the label, e.g. "The Xtream API
    // returned invalid VOD streams data."
    if (!list) {
        checkCatalogueReply(root);
        invalidData(label);
    }
    return kept;
}

// The members an entry is built from, looked up by interned key in one walk
// over an attribute map (which holds each name once, with its last value).
class Fields {
public:
    Fields(std::initializer_list<const char *> names)
    {
        // Ids are interned once per reader; index i of every later lookup is the i-th name given
        // here.
        for (const char *name : names)
            m_ids.push_back(AttributeMap::keyId(QByteArrayView(name)));
        m_values.resize(m_ids.size());
    }

    void read(const AttributeMap &map)
    {
        // Values are reset first, so a member missing from this map reads empty instead of the
        // previous entry's value.
        std::fill(m_values.begin(), m_values.end(), QByteArrayView());
        // One walk over the map, each key compared with every wanted id.
        map.forEachRaw([this](quint32 key, QByteArrayView value) {
            for (size_t i = 0; i < m_ids.size(); ++i)
                if (m_ids[i] == key)
                    m_values[i] = value;
        });
    }

    QByteArrayView operator[](size_t i) const { return m_values[i]; }
    QString text(size_t i) const { return QString::fromUtf8(m_values[i]); }
    QString name(size_t i) const { return nameOf(m_values[i]); }
    // The same for the catalogue: the bytes themselves when nothing in them
    // changes, else the shown text, kept in `shown`.
    CatalogueBuilder::Text name(size_t i, QString &shown) const
    {
        if (!hasControlChars(m_values[i]))
            return m_values[i];
        shown = nameOf(m_values[i]);
        return shown;
    }
    // The first usable value among the fields given.
    QByteArrayView firstUsable(std::initializer_list<size_t> indexes) const
    {
        // Indexes are tried in the order given; the first value xtream::isUsable accepts wins, and
        // none gives an empty view.
        for (size_t i : indexes) {
            const QByteArrayView v = m_values[i];
            if (xtream::isUsable(std::string_view(v.data(), size_t(v.size()))))
                return v;
        }
        return {};
    }

private:
    std::vector<quint32> m_ids;
    std::vector<QByteArrayView> m_values;
};

QList<LiveTvChannelPtr> readLiveStreams(QByteArray body, const StreamContext &context)
{
    // Declared first: the kept maps live in its arena.
    CatalogueBuilder catalogue;
    std::vector<CatalogueBuilder::Placed> kept =
        keptAttributes(catalogue, std::move(body), "stream_id", false, QStringLiteral("live streams"));
    // The enumerators index the names below and must stay in the same order.
    enum { id, name, extension, icon, category, num, epg };
    Fields fields{"stream_id", "name", "container_extension", "stream_icon", "category_id", "num", "epg_channel_id"};
    QList<LiveTvChannelPtr> channels;
    channels.reserve(qsizetype(kept.size()));
    // Each kept map is read in place and then moved into its channel.
    for (CatalogueBuilder::Placed &attributes : kept) {
        fields.read(attributes.map());
        const QString streamId = fields.text(id);
        // Leading dot dropped, empty becomes "ts": ".m3u8" gives "m3u8".
        QString ext = withoutLeadingDot(fields.text(extension));
        if (ext.isEmpty())
            ext = QStringLiteral("ts");
        const QString address = context.addresses(streamId, ext);
        // The guide prefix ends at the stream_id item, so the encoded id fills it in;
        // xtreamLiveUrlWithExtension later recognises a live channel by this exact form.
        const QString guide = context.guidePrefix + QString::fromLatin1(url::encodeQueryValue(streamId));
        QString shown;
        const CatalogueBuilder::Text title = fields.name(name, shown);
        const QString group = context.categories.groupOf(fields.text(category));
        channels.append(catalogue.channel(title, fields[icon], address, group, std::move(attributes), fields[num],
                                          CatalogueBuilder::Text::own(guide), fields[epg]));
    }
    return channels;
}

QList<MediaCatalogItemPtr> readVodStreams(QByteArray body, const StreamContext &context)
{
    CatalogueBuilder catalogue;
    std::vector<CatalogueBuilder::Placed> kept =
        keptAttributes(catalogue, std::move(body), "stream_id", false, QStringLiteral("VOD streams"));
    // Same order as the names below.
    enum { id, name, extension, icon, cover, coverBig, movieImage, poster, category, rating };
    Fields fields{"stream_id",   "name",   "container_extension", "stream_icon", "cover", "cover_big",
                  "movie_image", "poster", "category_id",         "rating"};
    QList<MediaCatalogItemPtr> items;
    items.reserve(qsizetype(kept.size()));
    for (CatalogueBuilder::Placed &attributes : kept) {
        fields.read(attributes.map());
        // The extension counts only when isUsable accepts it, otherwise "mp4"; the dot is dropped
        // after the default is chosen.
        QString ext = QString::fromUtf8(fields.firstUsable({extension}));
        ext = withoutLeadingDot(ext.isEmpty() ? QStringLiteral("mp4") : ext);
        const QString address = context.addresses(fields.text(id), ext);
        QString shown;
        const CatalogueBuilder::Text title = fields.name(name, shown);
        const QString group = context.categories.groupOf(fields.text(category));
        // The picture is the first usable of stream_icon, cover, cover_big, movie_image and
        // poster; the episode list stays empty.
        items.append(catalogue.item(title, fields.firstUsable({icon, cover, coverBig, movieImage, poster}), address,
                                    group, "movie", QList<MediaEpisodePtr>(), std::move(attributes), fields[rating]));
    }
    return items;
}

QList<MediaCatalogItemPtr> readSeries(QByteArray body, const Categories &categories)
{
    CatalogueBuilder catalogue;
    std::vector<CatalogueBuilder::Placed> kept =
        keptAttributes(catalogue, std::move(body), "series_id", true, QStringLiteral("series"));
    // Same order as the names below.
    enum { id, name, cover, coverBig, icon, movieImage, poster, category, rating };
    Fields fields{"series_id",   "name",   "cover",       "cover_big", "stream_icon",
                  "movie_image", "poster", "category_id", "rating"};
    QList<MediaCatalogItemPtr> items;
    items.reserve(qsizetype(kept.size()));
    for (CatalogueBuilder::Placed &attributes : kept) {
        fields.read(attributes.map());
        // A series gets no stream address: its address is "xtream-series:" with the series id, and
        // its picture prefers cover over stream_icon.
        const QString address = QStringLiteral("xtream-series:") + fields.text(id);
        QString shown;
        const CatalogueBuilder::Text title = fields.name(name, shown);
        const QString group = categories.groupOf(fields.text(category));
        items.append(catalogue.item(title, fields.firstUsable({cover, coverBig, icon, movieImage, poster}), address,
                                    group, "series", QList<MediaEpisodePtr>(), std::move(attributes), fields[rating]));
    }
    return items;
}

// ---- requests --------------------------------------------------------------

// Caps far above real replies: 120k movies are about 65 MB; an account,
// category or detail reply is a few hundred KB.
constexpr qint64 kStreamListCap = 512 * kMiB;
constexpr qint64 kObjectCap = 64 * kMiB;

// Rebuilt where a worker needs it, giving the same address the request used.
QUrl catalogueAddress(const Target &target, const QString &action)
{
    return requestUrl(target.endpoint, target.credentials, action);
}

QCoro::Task<QByteArray> catalogueBody(Target target, QString action)
{
    const QUrl address = catalogueAddress(target, action);
    // Stream lists (every action ending in "_streams", and get_series) may reach the large cap;
    // categories and the account take the small one.
    const bool list = action.endsWith(QLatin1String("_streams")) || action == QLatin1String("get_series");
    // The Xtream limit is cut to what is left of the load: with 45 s allowed and 20 s left, the
    // request gets 20 s.
    auto request = UniversalPlaylistParser::httpClient().get(
        address, {},
        UniversalPlaylistParser::_limitWithin(UniversalPlaylistParser::xtreamRequestLimit(), target.deadline),
        list ? kStreamListCap : kObjectCap);
    HttpResponse response = co_await std::move(request);
    if (!httpOk(response.status)) {
        // The account request has no action and is named "account" in the message.
        const QString what = action.isEmpty() ? QStringLiteral("account") : action;
        throw ClientError(QStringLiteral("Xtream ") + what + QStringLiteral(" request failed with HTTP ") +
                              QString::number(response.status) + QStringLiteral(": ") +
                              bodySnippet(response.body, address),
                          address, response.status);
    }
    co_return std::move(response.body);
}

QCoro::Task<std::optional<Categories>> fetchCategories(Target target, QString action)
{
    auto request = catalogueBody(target, action);
    QByteArray body = co_await std::move(request);
    // The body moves into the worker, so this coroutine no longer holds it while the reply is
    // read.
    auto work = offThread([body = std::move(body), address = catalogueAddress(target, action)]() mutable {
        return readReplyTo(address, [&] { return readCategories(std::move(body)); });
    });
    std::optional<Categories> categories = co_await std::move(work);
    co_return categories;
}

QCoro::Task<Account> fetchAccount(Target target)
{
    auto request = catalogueBody(target, QString());
    QByteArray body = co_await std::move(request);
    // The user name sent is the fallback when the reply names none.
    auto work = offThread([body = std::move(body), fallback = target.credentials.username,
                           address = catalogueAddress(target, QString())]() mutable {
        return readReplyTo(address, [&] { return readAccount(std::move(body), fallback); });
    });
    Account account = co_await std::move(work);
    co_return account;
}

// The first failure to arrive among requests that run side by side.
struct FirstFailure {
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T> task, std::shared_ptr<FirstFailure> first)
{
    // Turns a failure into an empty result and records it only if none is recorded yet, so
    // parallel tasks can all be awaited to the end before the first failure is rethrown.
    std::optional<T> result;
    try {
        T value = co_await std::move(task);
        result.emplace(std::move(value));
    } catch (...) {
        if (!first->error)
            first->error = std::current_exception();
    }
    co_return result;
}

// A detail request: status checked, body handed back.
QCoro::Task<QByteArray> detailBody(Target target, QString action, url::QueryItems extra, QString failureName)
{
    // Detail requests belong to no load: they take the full Xtream limit and the object cap.
    const QUrl address = requestUrl(target.endpoint, target.credentials, action, extra);
    auto request = UniversalPlaylistParser::httpClient().get(address, {}, UniversalPlaylistParser::xtreamRequestLimit(),
                                                             kObjectCap);
    HttpResponse response = co_await std::move(request);
    if (!httpOk(response.status)) {
        throw ClientError(failureName + QStringLiteral(" failed with HTTP ") + QString::number(response.status) +
                              QStringLiteral(": ") + bodySnippet(response.body, address),
                          address, response.status);
    }
    co_return std::move(response.body);
}

// ---- details ---------------------------------------------------------------

SeriesInfoPtr readSeriesInfo(QByteArray body)
{
    const JsonNode reply = xtream::readTree(std::move(body));
    if (!reply.isObject())
        invalidData(QStringLiteral("get_series_info"));
    const JsonNode *info = memberOf(&reply, "info");
    // An info that is no object is treated as missing, so every info field below reads empty.
    if (info && !info->isObject())
        info = nullptr;

    QList<SeriesSeason> seasons;
    // Seasons listed by the server, in its order; an entry without season_number text is skipped.
    if (const JsonNode *list = reply.member("seasons"); list && list->isArray()) {
        for (const JsonNode &season : list->items) {
            if (!season.isObject())
                continue;
            const QString number = textOf(season.member("season_number"));
            if (!number.isEmpty())
                seasons.append(SeriesSeason(number));
        }
    }

    QList<QPair<QString, QList<SeriesEpisodePtr>>> episodes;
    if (const JsonNode *map = reply.member("episodes"); map && map->isObject()) {
        // Episodes are grouped by the keys of the episodes object, in first-seen order; a key
        // whose value is no array is skipped.
        for (const auto &[seasonKey, value] : mapMembers(*map)) {
            if (!value->isArray())
                continue;
            QList<SeriesEpisodePtr> list;
            for (const JsonNode &episode : value->items) {
                if (!episode.isObject())
                    continue;
                const JsonNode *idNode = episode.member("id");
                // id wins unless missing or null, then stream_id; an entry with neither as text is
                // skipped.
                if (!idNode || idNode->isNull())
                    idNode = episode.member("stream_id");
                const QString id = textOf(idNode);
                if (id.isEmpty())
                    continue;
                QString title = shownName(textOf(episode.member("title")));
                // An empty title becomes "Episode <id>", e.g. "Episode 812".
                if (title.isEmpty())
                    title = QStringLiteral("Episode ") + id;
                const JsonNode *episodeInfo = episode.member("info");
                // The picture is the first string among the episode info's movie_image, cover and
                // still_path.
                const QString image =
                    xtream::firstString({memberOf(episodeInfo, "movie_image"), memberOf(episodeInfo, "cover"),
                                         memberOf(episodeInfo, "still_path")});
                list.append(std::make_shared<const SeriesEpisode>(id, title, textOf(episode.member("episode_num")),
                                                                  seasonKey, image,
                                                                  textOf(episode.member("container_extension"))));
            }
            // A season key stays even when none of its entries was kept.
            episodes.append({seasonKey, list});
        }
    }

    for (const auto &[key, list] : episodes) {
        // Keys found only among the episodes are added as seasons: seasons [1] with episode keys 1
        // and 2 give 1, 2.
        const bool known = std::any_of(seasons.cbegin(), seasons.cend(),
                                       [&key = key](const SeriesSeason &s) { return s.number() == key; });
        if (!known)
            seasons.append(SeriesSeason(key));
    }
    // Seasons sort by number; a non-numeric key sorts as 0 and equal keys keep their order: "10",
    // "2", "x" become "x", "2", "10".
    auto order = [](const SeriesSeason &s) {
        bool ok = false;
        const qint64 n = s.number().toLongLong(&ok);
        return ok ? n : 0;
    };
    std::stable_sort(seasons.begin(), seasons.end(),
                     [&](const SeriesSeason &a, const SeriesSeason &b) { return order(a) < order(b); });

    // Each detail takes the first string among its alternative names; a missing info gives empty
    // texts.
    return std::make_shared<const SeriesInfo>(
        shownName(textOf(memberOf(info, "name"))),
        xtream::firstString({memberOf(info, "cover"), memberOf(info, "cover_big"), memberOf(info, "stream_icon"),
                             memberOf(info, "poster")}),
        textOf(memberOf(info, "plot")), textOf(memberOf(info, "genre")), textOf(memberOf(info, "rating")),
        xtream::firstString(
            {memberOf(info, "releasedate"), memberOf(info, "release_date"), memberOf(info, "releaseDate")}),
        seasons, episodes);
}

QList<MediaEpisodePtr> readSeriesEpisodes(QByteArray body, const StreamAddresses &addresses)
{
    const JsonNode reply = xtream::readTree(std::move(body));
    if (!reply.isObject())
        throw FormatError(QStringLiteral("The Xtream API returned invalid series details."));
    // An error reply throws here; a reply without episodes reaches the empty check below.
    const QString message = errorMessage(reply);
    if (!message.isEmpty())
        throw ReplyQuoteError(QStringLiteral("Xtream series error: "), message);

    std::vector<const JsonNode *> objects;
    // episodes may be a flat array or an object of season arrays, read in mapMembers order; any
    // other shape gives no entries.
    if (const JsonNode *list = reply.member("episodes"); list && list->isArray()) {
        for (const JsonNode &episode : list->items)
            if (episode.isObject())
                objects.push_back(&episode);
    } else if (list && list->isObject()) {
        for (const auto &[key, value] : mapMembers(*list)) {
            if (!value->isArray())
                continue;
            for (const JsonNode &episode : value->items)
                if (episode.isObject())
                    objects.push_back(&episode);
        }
    }

    QList<MediaEpisodePtr> out;
    for (const JsonNode *episode : objects) {
        const JsonNode *idNode = episode->member("id");
        // id wins unless missing or null, then stream_id; an entry with neither as text is
        // skipped.
        if (!idNode || idNode->isNull())
            idNode = episode->member("stream_id");
        const QString id = textOf(idNode);
        if (id.isEmpty())
            continue;
        QString title = shownName(textOf(episode->member("title")));
        // Without a title, season and episode_num give "S1 E3", or "E3" when only the number is
        // there.
        if (title.isEmpty()) {
            QStringList parts;
            if (const QString season = textOf(episode->member("season")); !season.isEmpty())
                parts.append(QStringLiteral("S") + season);
            if (const QString number = textOf(episode->member("episode_num")); !number.isEmpty())
                parts.append(QStringLiteral("E") + number);
            title = parts.join(u' ').trimmed();
        }
        if (title.isEmpty())
            title = QStringLiteral("Episode ") + id;
        // A leading dot is dropped as for every other stream address, else
        // ".mkv" would give "id..mkv".
        QString extension = withoutLeadingDot(textOf(episode->member("container_extension")));
        if (extension.isEmpty())
            extension = QStringLiteral("mp4");
        // The address goes through the series StreamAddresses, so id "812" with "mkv" ends in
        // "/series/<user>/<password>/812.mkv".
        out.append(std::make_shared<const MediaEpisode>(title, addresses(id, extension),
                                                        textOf(memberOf(episode->member("info"), "movie_image"))));
    }
    // No episode with an id means failure, not an empty list.
    if (out.isEmpty())
        throw FormatError(QStringLiteral("The Xtream API returned no episodes for this series."));
    return out;
}

VodInfoPtr readVodInfo(QByteArray body)
{
    const JsonNode reply = xtream::readTree(std::move(body));
    if (!reply.isObject())
        invalidData(QStringLiteral("get_vod_info"));
    const JsonNode *info = memberOf(&reply, "info");
    // movie_data is read beside info; either one missing makes its lookups give null.
    const JsonNode *data = memberOf(&reply, "movie_data");
    auto in = [&](std::string_view name) { return memberOf(info, name); };
    auto of = [&](std::string_view name) { return memberOf(data, name); };

    const JsonNode *backdrop = in("backdrop_path");
    // backdrop_path may be an array; its first element is used, and an empty array gives none.
    if (backdrop && backdrop->isArray())
        backdrop = backdrop->items.empty() ? nullptr : &backdrop->items.front();

    // The name prefers movie_data over info; pictures and texts prefer info, with movie_data's
    // stream_icon, genre and rating as fallbacks.
    return std::make_shared<const VodInfo>(
        shownName(xtream::firstString({of("name"), in("name")})),
        xtream::firstString({in("movie_image"), in("cover_big"), in("cover"), in("poster"), of("stream_icon")}),
        textOf(backdrop), xtream::firstString({in("plot"), in("description")}),
        xtream::firstString({in("genre"), of("genre")}), xtream::firstString({in("rating"), of("rating")}),
        xtream::firstString({in("releasedate"), in("release_date"), in("releaseDate")}),
        xtream::firstString({in("trailer"), in("youtube_trailer")}));
}

} // namespace

namespace xtream {

namespace {
Categories categoriesFrom(const QList<QPair<QString, QString>> &pairs)
{
    Categories categories;
    // Same rules as readCategories, without its filter on empty ids or names.
    for (const auto &[id, name] : pairs) {
        if (!categories.names.contains(id))
            categories.ids.append(id);
        categories.names.insert(id, name);
    }
    return categories;
}

QString guidePrefix(const QUrl &server, const Credentials &credentials)
{
    // The stream_id item comes last with an empty value, so appending an encoded id gives each
    // channel's guide address.
    return url::encodedText(requestUrl(UniversalPlaylistParser::_xtreamEndpoint(server), credentials,
                                       QStringLiteral("get_simple_data_table"),
                                       {{QStringLiteral("stream_id"), QString()}}));
}
} // namespace

QList<LiveTvChannelPtr> convertLiveStreams(QByteArray body, const QUrl &server, const Credentials &credentials,
                                           const QList<QPair<QString, QString>> &categories)
{
    // Builds the same context the load uses and reads through the same path, from categories given
    // as id and name pairs.
    const StreamContext context{categoriesFrom(categories),
                                StreamAddresses(server, credentials, QStringLiteral("live")),
                                guidePrefix(server, credentials)};
    return readLiveStreams(std::move(body), context);
}

QList<MediaCatalogItemPtr> convertVodStreams(QByteArray body, const QUrl &server, const Credentials &credentials,
                                             const QList<QPair<QString, QString>> &categories)
{
    const StreamContext context{categoriesFrom(categories),
                                StreamAddresses(server, credentials, QStringLiteral("movie")), QString()};
    return readVodStreams(std::move(body), context);
}

} // namespace xtream

// ---- addresses -------------------------------------------------------------

QUrl UniversalPlaylistParser::_xtreamEndpoint(const QUrl &server)
{
    QString path = server.path(QUrl::FullyEncoded);
    // Trailing slashes go first, then at most one known script name; the slash-led forms are tried
    // before the bare ones.
    while (path.endsWith(u'/'))
        path.chop(1);
    static const QLatin1String endings[] = {QLatin1String("/get.php"),        QLatin1String("get.php"),
                                            QLatin1String("/gets.php"),       QLatin1String("gets.php"),
                                            QLatin1String("/player_api.php"), QLatin1String("player_api.php")};
    for (const QLatin1String &ending : endings) {
        if (path.endsWith(ending)) {
            path.chop(ending.size());
            break;
        }
    }
    QUrl endpoint = server;
    // Examples: path "/get.php" becomes "/player_api.php", "/sub/" becomes "/sub/player_api.php",
    // and "/x" becomes "/x/player_api.php"; scheme, host, port and query are copied from the
    // server.
    endpoint.setPath(path + QStringLiteral("/player_api.php"), QUrl::TolerantMode);
    return endpoint;
}

QString UniversalPlaylistParser::_xtreamUrl(const QUrl &server, const QString &kind, const QString &username,
                                            const QString &password, const QString &streamId, const QString &extension)
{
    // Plain text matching: this runs on worker threads for big lists.
    QString path = server.path(QUrl::FullyEncoded);
    // One trailing slash is ignored when matching; only slash-led script names count here, in any
    // case, and the path then ends in '/'.
    const QString tail = path.endsWith(u'/') ? path.chopped(1) : path;
    for (const QLatin1String ending :
         {QLatin1String("/get.php"), QLatin1String("/gets.php"), QLatin1String("/player_api.php")}) {
        if (tail.endsWith(ending, Qt::CaseInsensitive)) {
            path = tail.chopped(ending.size());
            break;
        }
    }
    if (!path.endsWith(u'/'))
        path += u'/';

    // The base keeps scheme, user info, host and any non-default port; the server's query and
    // fragment are not carried over.
    QUrl base;
    base.setScheme(server.scheme());
    base.setUserInfo(server.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
    base.setHost(server.host(QUrl::FullyEncoded));
    if (url::hasNonDefaultPort(server))
        base.setPort(server.port());
    base.setPath(path, QUrl::TolerantMode);

    // User name and password are percent-encoded as query values, then the reference is resolved
    // against the base: base path "/p/get.php" with kind live, user u, password p, id 5 and
    // extension ts resolves to path "/p/live/u/p/5.ts".
    QString reference = kind + u'/' + QString::fromLatin1(url::encodeQueryValue(username)) + u'/' +
                        QString::fromLatin1(url::encodeQueryValue(password)) + u'/' + streamId;
    if (!extension.isEmpty())
        reference += u'.' + extension;
    return url::encodedText(base.resolved(QUrl(reference, QUrl::TolerantMode)));
}

std::optional<QString> UniversalPlaylistParser::xtreamLiveUrlWithExtension(const LiveTvChannel &channel,
                                                                           const QString &extension)
{
    const QString streamId = channel.attributes().value(u"stream_id");
    if (streamId.isEmpty())
        return std::nullopt;
    // The guide address must be a get_simple_data_table request for this same stream_id, compared
    // after decoding.
    const QUrlQuery guide(QUrl(channel.epgUrl()).query());
    if (guide.queryItemValue(QStringLiteral("action")) != QLatin1String("get_simple_data_table") ||
        guide.queryItemValue(QStringLiteral("stream_id"), QUrl::FullyDecoded) != streamId)
        return std::nullopt;
    const QString address = channel.url();
    // An address with a query or fragment is left alone.
    if (address.contains(u'?') || address.contains(u'#'))
        return std::nullopt;
    // kind / user / password / id[.ext]: the id's segment is the last one.
    const QStringList segments = address.split(u'/');
    // At least five '/'-separated parts, with "live" fourth from the end, i.e.
    // .../live/<user>/<password>/<id>[.ext].
    if (segments.size() < 5 || segments[segments.size() - 4] != QLatin1String("live"))
        return std::nullopt;
    const QString &last = segments.last();
    // The id may appear raw or percent-encoded as a path segment keeps it; the last segment must
    // equal it or start with it and a dot.
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(streamId, "!$&'()*+,;=:@"));
    QString id;
    for (const QString &candidate : {streamId, encodedId}) {
        if (last == candidate || last.startsWith(candidate + u'.')) {
            id = candidate;
            break;
        }
    }
    if (id.isEmpty())
        return std::nullopt;
    // Only the last segment changes: ".../live/u/p/42.ts" with "m3u8" gives
    // ".../live/u/p/42.m3u8", and with an empty extension ".../42".
    return address.left(address.size() - last.size()) + id + (extension.isEmpty() ? QString() : u'.' + extension);
}

QString UniversalPlaylistParser::buildStreamUrl(const QString &server, const QString &credentials,
                                                const QString &episodeId, const QString &extension)
{
    const QString trimmed = server.trimmed();
    const QUrl url(trimmed);
    if (!url::hasSchemeAndHost(url))
        invalidServer();
    const Credentials split = _credentialsFor(trimmed, credentials);
    // The extension loses one leading dot before the series address is built.
    return _xtreamUrl(url, QStringLiteral("series"), split.username, split.password, episodeId,
                      withoutLeadingDot(extension));
}

// ---- catalogue -------------------------------------------------------------

QCoro::Task<ParsedPlaylistPtr> UniversalPlaylistParser::_loadXtream(QString source, QString credentials,
                                                                    QDeadlineTimer deadline)
{
    Target target = targetFor(source, credentials);
    // The deadline rides in the target, so every catalogue request is cut to what is left of it.
    target.deadline = deadline;

    // The three category lists and the account go out together.
    auto first = std::make_shared<FirstFailure>();
    // settle records the first failure, so all four tasks are awaited before it is rethrown and
    // none is left running.
    auto liveCategoriesTask = settle(fetchCategories(target, QStringLiteral("get_live_categories")), first);
    auto vodCategoriesTask = settle(fetchCategories(target, QStringLiteral("get_vod_categories")), first);
    auto seriesCategoriesTask = settle(fetchCategories(target, QStringLiteral("get_series_categories")), first);
    auto accountTask = settle(fetchAccount(target), first);
    const auto liveCategories = co_await std::move(liveCategoriesTask);
    const auto vodCategories = co_await std::move(vodCategoriesTask);
    const auto seriesCategories = co_await std::move(seriesCategoriesTask);
    const auto account = co_await std::move(accountTask);
    if (first->error)
        std::rethrow_exception(first->error);
    // Past the failure check every outer optional holds a value; an empty inner one means that
    // reply was no list.
    if (!*liveCategories)
        invalidData(QStringLiteral("live categories"));
    if (!*vodCategories)
        invalidData(QStringLiteral("VOD categories"));
    if (!*seriesCategories)
        invalidData(QStringLiteral("series categories"));

    // The stream lists one after another: each can be tens of megabytes.
    QList<LiveTvChannelPtr> channels;
    {
        // Each context and body move into the worker, and each list is read before the next
        // request is sent.
        StreamContext context{**liveCategories,
                              StreamAddresses(target.server, target.credentials, QStringLiteral("live")),
                              xtream::guidePrefix(target.server, target.credentials)};
        const QString action = QStringLiteral("get_live_streams");
        auto request = catalogueBody(target, action);
        QByteArray body = co_await std::move(request);
        auto work = offThread([body = std::move(body), context = std::move(context),
                               address = catalogueAddress(target, action)]() mutable {
            return readReplyTo(address, [&] { return readLiveStreams(std::move(body), context); });
        });
        channels = co_await std::move(work);
    }
    QList<MediaCatalogItemPtr> items;
    {
        StreamContext context{**vodCategories,
                              StreamAddresses(target.server, target.credentials, QStringLiteral("movie")), QString()};
        const QString action = QStringLiteral("get_vod_streams");
        auto request = catalogueBody(target, action);
        QByteArray body = co_await std::move(request);
        auto work = offThread([body = std::move(body), context = std::move(context),
                               address = catalogueAddress(target, action)]() mutable {
            return readReplyTo(address, [&] { return readVodStreams(std::move(body), context); });
        });
        items = co_await std::move(work);
    }
    {
        const QString action = QStringLiteral("get_series");
        auto request = catalogueBody(target, action);
        QByteArray body = co_await std::move(request);
        auto work = offThread([body = std::move(body), categories = **seriesCategories,
                               address = catalogueAddress(target, action)]() mutable {
            return readReplyTo(address, [&] { return readSeries(std::move(body), categories); });
        });
        const QList<MediaCatalogItemPtr> series = co_await std::move(work);
        // Series are appended after the movies in the same item list.
        items += series;
    }

    // One kind alone is enough; only all three empty fails the load.
    if (channels.isEmpty() && items.isEmpty())
        throw FormatError(QStringLiteral("The Xtream API returned no playable channels, movies, or series."));

    CategoryMap categories;
    // Category names per kind, each once, in the server's order of first occurrence.
    categories.insert(MediaCategoryKind::live, (*liveCategories)->distinctNames());
    categories.insert(MediaCategoryKind::movie, (*vodCategories)->distinctNames());
    categories.insert(MediaCategoryKind::series, (*seriesCategories)->distinctNames());
    // The account's expiry is "N/A" when it is unknown.
    co_return std::make_shared<const ParsedPlaylist>(std::move(channels), std::move(items), std::move(categories),
                                                     account->expiry, account->username);
}

// ---- account ---------------------------------------------------------------

QCoro::Task<XtreamAccountInfo> UniversalPlaylistParser::fetchAccountInfo(QString server, QString credentials)
{
    const QString trimmed = server.trimmed();
    Credentials split;
    // Credentials found in a playlist address win; otherwise the credentials text, then the
    // address query.
    if (const auto found = parseM3uUrl(trimmed))
        split = {found->username, found->password};
    else
        split = _credentialsFor(trimmed, credentials);
    // The address keeps its path, so a provider under a sub-path answers at
    // the same endpoint as the catalogue load.
    const QUrl url(trimmed);
    if (!url::hasSchemeAndHost(url))
        invalidServer();
    if (split.username.isEmpty() || split.password.isEmpty())
        credentialsRequired();

    // The request carries action user_info on the same endpoint as the catalogue.
    const QUrl address = requestUrl(_xtreamEndpoint(url), split, QStringLiteral("user_info"));
    auto request = httpClient().get(address, {}, xtreamRequestLimit(), kObjectCap);
    HttpResponse response = co_await std::move(request);
    if (!httpOk(response.status)) {
        // The failure message carries only the status, no body.
        throw ClientError(QStringLiteral("Xtream user_info request failed with HTTP ") +
                              QString::number(response.status) + u'.',
                          address, response.status);
    }
    auto work = offThread([body = std::move(response.body), fallback = split.username, address]() mutable {
        return readReplyTo(address, [&] {
            const JsonNode reply = xtream::readTree(std::move(body));
            // Only a non-object reply or a refused login fails; error texts in the reply are not
            // read.
            if (!reply.isObject())
                throw FormatError(QStringLiteral("The Xtream API returned invalid user info."));
            if (authRefused(reply))
                throw FormatError(QStringLiteral("Xtream API authentication failed."));
            XtreamAccountInfo info;
            info.username = accountUsername(reply, fallback);
            const QString expiry = accountExpiry(reply);
            // "N/A" becomes an empty expiresAt rather than a text.
            if (expiry != u"N/A")
                info.expiresAt = expiry;
            return info;
        });
    });
    XtreamAccountInfo info = co_await std::move(work);
    co_return info;
}

// ---- details ---------------------------------------------------------------

QCoro::Task<SeriesInfoPtr> UniversalPlaylistParser::loadSeriesInfo(QString server, QString credentials,
                                                                   QString seriesId)
{
    // Detail loads keep a forever deadline: only the Xtream limit bounds them.
    const Target target = targetFor(server, credentials);
    const QString action = QStringLiteral("get_series_info");
    const url::QueryItems extra{{QStringLiteral("series_id"), seriesId}};
    auto request = detailBody(target, action, extra, QStringLiteral("Xtream ") + action);
    QByteArray body = co_await std::move(request);
    auto work = offThread(
        [body = std::move(body), address = requestUrl(target.endpoint, target.credentials, action, extra)]() mutable {
            return readReplyTo(address, [&] { return readSeriesInfo(std::move(body)); });
        });
    SeriesInfoPtr info = co_await std::move(work);
    co_return info;
}

QCoro::Task<QList<MediaEpisodePtr>> UniversalPlaylistParser::loadSeriesEpisodes(QString server, QString credentials,
                                                                                QString seriesId)
{
    const Target target = targetFor(server, credentials);
    // The same get_series_info request as loadSeriesInfo, read for playable episodes instead.
    const QString action = QStringLiteral("get_series_info");
    const url::QueryItems extra{{QStringLiteral("series_id"), seriesId}};
    auto request = detailBody(target, action, extra, QStringLiteral("Xtream series details"));
    QByteArray body = co_await std::move(request);
    // The series addresses are built here, their prefix resolved once, and moved to the worker.
    StreamAddresses addresses(target.server, target.credentials, QStringLiteral("series"));
    auto work = offThread([body = std::move(body), addresses = std::move(addresses),
                           address = requestUrl(target.endpoint, target.credentials, action, extra)]() mutable {
        return readReplyTo(address, [&] { return readSeriesEpisodes(std::move(body), addresses); });
    });
    QList<MediaEpisodePtr> episodes = co_await std::move(work);
    co_return episodes;
}

QCoro::Task<VodInfoPtr> UniversalPlaylistParser::loadVodInfo(QString server, QString credentials, QString vodId)
{
    const Target target = targetFor(server, credentials);
    const QString action = QStringLiteral("get_vod_info");
    // The movie id goes out as vod_id.
    const url::QueryItems extra{{QStringLiteral("vod_id"), vodId}};
    auto request = detailBody(target, action, extra, QStringLiteral("Xtream ") + action);
    QByteArray body = co_await std::move(request);
    auto work = offThread(
        [body = std::move(body), address = requestUrl(target.endpoint, target.credentials, action, extra)]() mutable {
            return readReplyTo(address, [&] { return readVodInfo(std::move(body)); });
        });
    VodInfoPtr info = co_await std::move(work);
    co_return info;
}

} // namespace vk
