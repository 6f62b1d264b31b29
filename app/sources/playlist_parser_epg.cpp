// The now-playing guide: one programme on the air now from an XMLTV file or
// an Xtream short guide. The lookup never fails towards its caller.
#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "base/off_thread.h"
#include "base/url_util.h"
#include "sources/playlist_parser.h"
#include "sources/xmltv_scan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <QCoroFuture>

#include <cmath>
#include <exception>

namespace vk {

namespace {
std::function<QDateTime()> &epgClock()
{
    // Empty until a test installs a clock; one clock serves every lookup in the process.
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime epgNow()
{
    const auto &clock = epgClock();
    // The test clock when one is set, otherwise the current UTC time.
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

std::string_view viewOf(QByteArrayView bytes)
{
    // A view over the same bytes without copying, so the array must outlive it.
    return {bytes.data(), static_cast<size_t>(bytes.size())};
}

QString fromUtf8(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Text of an element's content: CDATA markers and inner tags removed,
// entities decoded, trimmed.
QString elementText(std::optional<std::string_view> raw)
{
    if (!raw)
        return {};
    // CDATA markers go before tags are stripped; otherwise "<![CDATA[" would be taken as a tag
    // reaching to the next '>' and the wrapped text would be lost with it.
    QString text = fromUtf8(*raw);
    text.remove(QStringLiteral("<![CDATA["));
    text.remove(QStringLiteral("]]>"));
    QString stripped;
    stripped.reserve(text.size());
    qsizetype from = 0;
    // Each '<' up to the next '>' is dropped, so "a<b>c</b>" gives "ac"; a '<' with no '>' after
    // it keeps everything from there on as text.
    while (from < text.size()) {
        const qsizetype lt = text.indexOf(u'<', from);
        const qsizetype gt = lt < 0 ? -1 : text.indexOf(u'>', lt + 1);
        if (gt < 0) {
            stripped += QStringView(text).mid(from);
            break;
        }
        stripped += QStringView(text).mid(from, lt - from);
        from = gt + 1;
    }
    // Entities are decoded after the strip, so an escaped "&lt;b&gt;" survives as the literal text
    // "<b>".
    return UniversalPlaylistParser::_decodeXmlText(stripped).trimmed();
}

QString listingText(const QJsonValue &value)
{
    // Trimmed before decoding so surrounding spaces do not stop the base64 check, and again after,
    // since the decoded text can carry its own.
    return UniversalPlaylistParser::_decodeXtreamText(jsonValueText(value).trimmed()).trimmed();
}

// Seconds since 1970 as an instant; out of any calendar's range is unknown.
std::optional<QDateTime> fromEpochSeconds(double seconds)
{
    // Non-finite values and magnitudes past 8.64e12 seconds give nothing; within that bound the
    // product with 1000 stays inside qint64. Fractions are cut toward zero: 12.9 reads as 12
    // seconds.
    constexpr double kLimit = 8.64e12;
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::trunc(seconds)) * 1000, Qt::UTC);
}

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    // Date, optional time of day (extended or basic form), optional zone.
    static const QString pattern = QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
                                                  R"((?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                                                  R"(\s?(?:([Zz])|([+-])(\d\d)(?::?(\d\d))?)?)?$)");
    // Built per call: readers run on worker threads.
    const QRegularExpression iso(pattern);
    // The pattern allows "T", "t" or a space before the time, optional colons, a fraction after
    // "." or ",", and a zone of "Z" or a sign with hours and optional minutes; time parts left out
    // read as zero.
    const auto m = iso.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Fraction digits are padded or cut to three to make milliseconds: "5" gives 500, "12345"
    // gives 123.
    const QString fraction = (m.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
    // Out-of-range fields such as month 13 or hour 25 give nothing here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Without a zone the text is local time and is converted to UTC; a local date and time that
    // QDateTime marks invalid gives nothing.
    if (!m.hasCaptured(8) && !m.hasCaptured(9)) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return local.toUTC();
    }
    // "Z" keeps offset zero; a signed zone adds hours and minutes, e.g. "+05:30" gives 19800 s and
    // "-02" gives -7200 s.
    int offset = 0;
    if (m.hasCaptured(9)) {
        offset = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
        if (m.captured(9) == QStringLiteral("-"))
            offset = -offset;
    }
    // The fields are read as if UTC and moved back by the offset: 10:00 at +02:00 becomes 08:00
    // UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

bool isWholeNumber(const QString &text)
{
    // Accepts an optional sign followed by one or more ASCII digits only: "+", "", "12a" and " 12"
    // are all refused.
    qsizetype i = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    // Past 18 digits it would not fit; such a text is no time anyway.
    if (i >= text.size() || text.size() - i > 18)
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

bool isBase64Alphabet(QChar c)
{
    // The standard alphabet only; the '-' and '_' of the URL-safe form are not in it, so text
    // holding them is never decoded.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

int base64Value(QChar c)
{
    // Callers pass alphabet characters only; anything that is no letter, digit or '+' maps to 63.
    if (c >= u'A' && c <= u'Z')
        return c.unicode() - 'A';
    if (c >= u'a' && c <= u'z')
        return c.unicode() - 'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0' + 52;
    return c == u'+' ? 62 : 63;
}

// Standard base64 of `data` characters; nullopt when the length cannot be one.
std::optional<QByteArray> decodeBase64(QStringView data, qsizetype padding)
{
    // The data length modulo four must agree with the padding: remainders 0, 2 and 3 need 0, 2 and
    // 1 padding characters, and remainder 1 never fits. For example, 6 data characters need
    // padding 2.
    const qsizetype rest = data.size() % 4;
    const bool lengthFits = (rest == 0 && padding == 0) || (rest == 2 && padding == 2) || (rest == 3 && padding == 1);
    if (!lengthFits)
        return std::nullopt;
    QByteArray out;
    out.reserve(data.size() * 3 / 4 + 3);
    quint32 bits = 0;
    int count = 0;
    for (QChar c : data) {
        // Six bits per character; every fourth character flushes 24 bits as three bytes.
        bits = (bits << 6) | static_cast<quint32>(base64Value(c));
        if (++count == 4) {
            out.append(static_cast<char>((bits >> 16) & 0xff));
            out.append(static_cast<char>((bits >> 8) & 0xff));
            out.append(static_cast<char>(bits & 0xff));
            bits = 0;
            count = 0;
        }
    }
    // Leftovers: 2 characters hold 12 bits and give one byte from the top 8; 3 hold 18 bits and
    // give two bytes. The remaining low bits are dropped.
    if (count == 2) {
        out.append(static_cast<char>((bits >> 4) & 0xff));
    } else if (count == 3) {
        out.append(static_cast<char>((bits >> 10) & 0xff));
        out.append(static_cast<char>((bits >> 2) & 0xff));
    }
    return out;
}

// Fetches and reads the guide; fails with the error the caller logs.
QCoro::Task<std::optional<NowPlayingProgram>> fetchProgramme(QString address, QString channelId, AbortHandlePtr abort)
{
    const QUrl url(address);
    // An address without scheme and host fails before any request is sent; the caller logs it.
    if (!url::hasSchemeAndHost(url))
        throw FormatError(QStringLiteral("The EPG URL is invalid."));

    // Real XMLTV guides reach a few hundred MB; a short guide is some KB.
    const qint64 cap = url::queryParam(url, QStringLiteral("action")) == QStringLiteral("get_simple_data_table")
                           ? 16 * kMiB
                           : 1024 * kMiB;
    // An abortable lookup has a client of its own, whose close() aborts the reply.
    // Deleted from the event loop: the aborted reply's teardown still needs its manager.
    std::unique_ptr<HttpClient, void (*)(HttpClient *)> own(nullptr, [](HttpClient *c) { c->deleteLater(); });
    // Stays empty without an abort handle, so the disconnect below then does nothing.
    QMetaObject::Connection abortConnection;
    if (abort) {
        own.reset(new HttpClient());
        abortConnection = QObject::connect(abort.get(), &AbortHandle::abortRequested, own.get(), &HttpClient::close);
    }
    // Without an abort handle the request goes through the shared client; only a private client is
    // ever closed.
    HttpClient &client = own ? *own : UniversalPlaylistParser::httpClient();
    auto request = client.get(url, {}, UniversalPlaylistParser::epgRequestLimit(), cap);
    HttpResponse response = co_await std::move(request);
    // Once the reply is in, the handle no longer reaches the client; a later abort is seen through
    // aborted() instead.
    QObject::disconnect(abortConnection);
    // An aborted request gives nothing whatever status it ended with, so the abort is never
    // reported as an HTTP failure.
    if (abort && abort->aborted())
        co_return std::nullopt;
    // Any status outside 200..299 fails the lookup.
    if (response.status < 200 || response.status > 299) {
        // The body is cut and cleaned: an error page can be long and hold anything.
        throw ClientError(QStringLiteral("EPG request failed with HTTP %1: %2")
                              .arg(response.status)
                              .arg(bodySnippet(response.body, url)),
                          url, response.status);
    }

    // The time is read here, before the worker starts, and captured by value, so the worker never
    // calls the clock.
    const QDateTime now = epgNow();
    // The same action test that chose the size cap picks the reader: a get_simple_data_table
    // request is an Xtream short guide, anything else is XMLTV.
    const bool xtream = url::queryParam(url, QStringLiteral("action")) == QStringLiteral("get_simple_data_table");
    // A guide can be hundreds of megabytes: the scan runs on a worker thread.
    auto reading = offThread([body = std::move(response.body), channelId, now, xtream, url] {
        return readReplyTo(url, [&] {
            if (xtream)
                return UniversalPlaylistParser::_currentXtreamProgramme(body, now);
            return UniversalPlaylistParser::_currentXmltvProgramme(body, channelId, now);
        });
    });
    std::optional<NowPlayingProgram> programme = co_await std::move(reading);
    // An abort that arrives during the scan discards its answer.
    if (abort && abort->aborted())
        co_return std::nullopt;
    co_return programme;
}
} // namespace

void UniversalPlaylistParser::setEpgClockForTests(std::function<QDateTime()> clock)
{
    // Applies to every lookup that reads the time after this call.
    epgClock() = std::move(clock);
}

QCoro::Task<std::optional<NowPlayingProgram>> UniversalPlaylistParser::loadEpgForChannel(LiveTvChannelPtr channel,
                                                                                         AbortHandlePtr abort)
{
    // No channel, no guide address or an abort already requested gives nothing, with no request
    // and no log line.
    if (!channel || channel->epgUrl().isEmpty() || (abort && abort->aborted()))
        co_return std::nullopt;

    std::optional<NowPlayingProgram> programme;
    std::exception_ptr failure;
    // The failure is only stored in the handler and examined after it, so the abort check runs
    // first and an aborted lookup's failure is dropped unlogged.
    try {
        auto lookup = fetchProgramme(channel->epgUrl(), channel->epgChannelId(), abort);
        programme = co_await std::move(lookup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return programme;
    if (abort && abort->aborted())
        co_return std::nullopt; // moved on: nothing to report

    // Kind and message only: a client error's address may hold the account's password.
    QString detail = QStringLiteral("Exception: Unexpected error");
    // Rethrown only to classify it: a std::exception gives its kind and text, anything else keeps
    // the generic detail.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        detail = errorKind(error) + QStringLiteral(": ") + errorText(error);
    } catch (...) {
    }
    devLog(QStringLiteral("EPG lookup failed: ") + detail);
    co_return std::nullopt;
}

std::optional<NowPlayingProgram>
UniversalPlaylistParser::_currentXmltvProgramme(QByteArrayView body, const QString &channelId, const QDateTime &now)
{
    // An empty id matches nothing, so the file is not scanned at all.
    if (channelId.isEmpty())
        return std::nullopt;
    const QByteArray id = channelId.toUtf8();
    const std::string_view idView = viewOf(id);
    // A malformed byte reads as U+FFFD, so only an id holding one can match non-identical bytes.
    const bool idHasReplacement = channelId.contains(QChar(QChar::ReplacementCharacter));
    const qint64 nowMs = now.toMSecsSinceEpoch();

    // Bytes equal to the id's UTF-8 match at once. Otherwise decoding is tried only when it could
    // change the answer: the raw text holds '&' (e.g. "A&amp;B" for id "A&B"), or the id holds
    // U+FFFD and the raw bytes hold a non-ASCII byte.
    auto channelMatches = [&](std::string_view raw) {
        if (raw == idView)
            return true;
        const bool hasEntity = raw.find('&') != std::string_view::npos;
        bool mayHoldMalformed = false;
        if (idHasReplacement) {
            for (char c : raw)
                mayHoldMalformed |= static_cast<unsigned char>(c) >= 0x80;
        }
        if (!hasEntity && !mayHoldMalformed)
            return false;
        return _decodeXmlText(fromUtf8(raw)) == channelId;
    };

    std::optional<NowPlayingProgram> result;
    // Each programme element is offered in turn; the callback answers true once it has stored a
    // programme.
    xmltv::forEachProgramme(viewOf(body), [&](std::string_view attributeText, std::string_view content) {
        const auto attributes = xmltv::readProgrammeAttributes(attributeText);
        // No channel attribute names no channel: the id is never empty.
        if (!attributes.channel || !channelMatches(*attributes.channel))
            return false;
        // A start or stop that is missing or unreadable leaves that end open.
        const auto start = attributes.start ? xmltv::parseTimeMs(*attributes.start) : std::nullopt;
        const auto stop = attributes.stop ? xmltv::parseTimeMs(*attributes.stop) : std::nullopt;
        // Start is inclusive and stop exclusive: with start 1000 and stop 2000 (ms), now 1000
        // matches and now 2000 does not.
        if ((start && nowMs < *start) || (stop && nowMs >= *stop))
            return false;
        // A missing title or desc element gives empty text for that part.
        result.emplace(elementText(xmltv::elementContent(content, "title")),
                       elementText(xmltv::elementContent(content, "desc")));
        return true;
    });
    return result;
}

std::optional<NowPlayingProgram> UniversalPlaylistParser::_currentXtreamProgramme(const QByteArray &body,
                                                                                  const QDateTime &now)
{
    QJsonParseError parseError{};
    // The round trip through QString turns malformed UTF-8 into U+FFFD, so the JSON parser gets
    // well-formed bytes.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw FormatError(QStringLiteral("The Xtream API returned invalid EPG data."));
    const QJsonObject reply = document.object();

    const QJsonValue listings = reply.value(QStringLiteral("epg_listings"));
    // The first listing that covers now and has a title or description wins; an array with no such
    // listing gives nothing, not an error.
    if (listings.isArray()) {
        const QJsonArray array = listings.toArray();
        for (const QJsonValue &entry : array) {
            if (!entry.isObject())
                continue;
            const QJsonObject listing = entry.toObject();
            const auto start = _programmeTime(listing, QStringLiteral("start_timestamp"), QStringLiteral("start"));
            const auto stop = _programmeTime(listing, QStringLiteral("stop_timestamp"), QStringLiteral("end"));
            // A start alone does not rule a listing out.
            if (start && stop && now < *start)
                continue;
            // A listing with a stop but no start is taken until its stop; one with neither time is
            // always taken.
            if (stop && now >= *stop)
                continue;
            QString title = listingText(listing.value(QStringLiteral("title")));
            QString description = listingText(listing.value(QStringLiteral("description")));
            if (title.isEmpty() && description.isEmpty())
                continue;
            return NowPlayingProgram(std::move(title), std::move(description));
        }
        return std::nullopt;
    }

    // Without a listings array the reply counts as an error: "error" is read, or "message" when
    // error is missing or null; no text at all gives a FormatError.
    QJsonValue reason = reply.value(QStringLiteral("error"));
    if (reason.isUndefined() || reason.isNull())
        reason = reply.value(QStringLiteral("message"));
    const QString text = jsonValueText(reason);
    if (text.isEmpty())
        throw FormatError(QStringLiteral("The Xtream API returned invalid EPG listings."));
    throw ReplyQuoteError(QStringLiteral("Xtream EPG error: "), text);
}

std::optional<QDateTime> UniversalPlaylistParser::_parseXmltvTime(const QString &text)
{
    // Uses the same time reader as the scan, so tests see the scan's rules; an unreadable text
    // gives nothing.
    const QByteArray bytes = text.toUtf8();
    const auto ms = xmltv::parseTimeMs(viewOf(bytes));
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

std::optional<QDateTime> UniversalPlaylistParser::_programmeTime(const QJsonObject &listing, const QString &name,
                                                                 const QString &fallbackName)
{
    // The fallback name is used only when the first is missing or null, not when it holds an empty
    // string.
    QJsonValue value = listing.value(name);
    if (value.isUndefined() || value.isNull())
        value = listing.value(fallbackName);
    // A JSON number is epoch seconds; a trimmed string of digits with optional sign is too; any
    // other string goes to the ISO reader, and other types give nothing.
    if (value.isDouble())
        return fromEpochSeconds(value.toDouble());
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (isWholeNumber(text))
        return fromEpochSeconds(static_cast<double>(text.toLongLong()));
    return parseIsoDateTime(text);
}

QString UniversalPlaylistParser::_xmltvElement(const QString &content, const QString &name)
{
    // The element name is lower-cased before the lookup.
    const QByteArray bytes = content.toUtf8();
    const QByteArray lowerName = name.toLower().toUtf8();
    return elementText(xmltv::elementContent(viewOf(bytes), viewOf(lowerName)));
}

QString UniversalPlaylistParser::_decodeXmlText(const QString &text)
{
    // Text without '&' is returned unchanged.
    if (!text.contains(u'&'))
        return text;
    QString out = text;
    // The five named entities and &#39; are replaced in this order, &amp; first.
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));

    // Decimal references; hexadecimal ones stay as written.
    QString decoded;
    decoded.reserve(out.size());
    qsizetype from = 0;
    while (true) {
        // Each "&#" starts a decimal reference: "&#65;" becomes "A". Without digits or a closing
        // ';' the "&#" is copied and the scan resumes just after it, so "&#x41;" stays as written.
        const qsizetype amp = out.indexOf(QStringLiteral("&#"), from);
        if (amp < 0)
            break;
        qsizetype end = amp + 2;
        char32_t code = 0;
        bool inRange = true;
        while (end < out.size() && out[end] >= u'0' && out[end] <= u'9') {
            code = code * 10 + static_cast<char32_t>(out[end].unicode() - '0');
            // Once past U+10FFFF the value is pinned above the range, so a long digit run cannot
            // overflow char32_t and still ends as out of range.
            if (code > 0x10ffff) {
                inRange = false;
                code = 0x110000;
            }
            ++end;
        }
        if (end == amp + 2 || end >= out.size() || out[end] != u';') {
            decoded += QStringView(out).mid(from, amp + 2 - from);
            from = amp + 2;
            continue;
        }
        // A number that names no character is left as written.
        if (!inRange || (code >= 0xd800 && code <= 0xdfff)) {
            decoded += QStringView(out).mid(from, end + 1 - from);
        } else {
            decoded += QStringView(out).mid(from, amp - from);
            decoded += QString::fromUcs4(&code, 1);
        }
        from = end + 1;
    }
    // The text after the last reference, or all of it when none was found, closes the result.
    decoded += QStringView(out).mid(from);
    return decoded;
}

QString UniversalPlaylistParser::_decodeXtreamText(const QString &text)
{
    qsizetype dataLength = 0;
    // The text counts as base64 only when it is alphabet characters followed by at most two '='
    // characters; any other character returns it unchanged.
    while (dataLength < text.size() && isBase64Alphabet(text[dataLength]))
        ++dataLength;
    const qsizetype given = text.size() - dataLength;
    if (given > 2)
        return text;
    for (qsizetype i = dataLength; i < text.size(); ++i) {
        if (text[i] != u'=')
            return text;
    }
    // Missing padding is added: the whole is padded to a multiple of four.
    const qsizetype paddedLength = (text.size() + 3) / 4 * 4;
    // The padding passed is the gap to the next multiple of four, whatever '=' were written: a
    // 3-character text gets padding 1, a 6-character one padding 2, and a 5-character one padding
    // 3, which decodeBase64 refuses.
    const auto bytes = decodeBase64(QStringView(text).left(dataLength), paddedLength - dataLength);
    if (!bytes)
        return text;
    // Strict UTF-8: any malformed byte sets the error and the original text is kept.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = utf8.decode(*bytes);
    if (utf8.hasError())
        return text;
    // Decoded text holding a control character other than tab or newline is refused too; with the
    // UTF-8 check, this keeps a plain word that fits the alphabet whenever its decoded bytes are
    // malformed UTF-8 or hold such a character.
    for (QChar c : decoded) {
        if (c.unicode() < 32 && c != u'\t' && c != u'\n')
            return text;
    }
    return decoded;
}

} // namespace vk
