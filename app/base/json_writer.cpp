/*
 * Builds JSON text in one byte buffer, with a stack of one flag per open container that decides
 * where commas go. Every key and value call runs separate() first; a key sets m_afterKey so that
 * its value gets no comma. The end calls only pop a flag, so the caller must pair them with begin
 * calls. Strings are copied straight between quotes when nothing needs escaping, and go through
 * appendJsonQuoted otherwise.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <cstring>

namespace vk {

void JsonWriter::separate()
{
    // The key already placed any comma and set its container's flag, so its value adds nothing.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // At top level the stack is empty and no comma is written. For example, in [1,2] the second
    // value finds the flag at 1 and is preceded by a comma.
    if (!m_hasElement.isEmpty()) {
        if (m_hasElement.back())
            m_out.append(',');
        m_hasElement.back() = 1;
    }
}

JsonWriter &JsonWriter::beginObject()
{
    separate();
    m_out.append('{');
    m_hasElement.append(char(0));
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    m_out.append('}');
    m_hasElement.chop(1);
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    separate();
    m_out.append('[');
    m_hasElement.append(char(0));
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    m_out.append(']');
    m_hasElement.chop(1);
    return *this;
}

JsonWriter &JsonWriter::key(QStringView name)
{
    separate();
    appendEscaped(m_out, name);
    m_out.append(':');
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::keyUtf8(QByteArrayView name)
{
    separate();
    appendEscapedUtf8(m_out, name);
    m_out.append(':');
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(QStringView text)
{
    separate();
    appendEscaped(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::valueUtf8(QByteArrayView text)
{
    separate();
    appendEscapedUtf8(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    separate();
    m_out.append(QByteArray::number(number));
    return *this;
}

JsonWriter &JsonWriter::value(bool flag)
{
    separate();
    m_out.append(flag ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    m_out.append("null");
    return *this;
}

QByteArray JsonWriter::take()
{
    QByteArray out = std::move(m_out);
    // The moved-from buffer is given a defined empty value before clear() runs on it.
    m_out = QByteArray();
    clear();
    return out;
}

void JsonWriter::clear()
{
    m_out.resize(0);
    m_hasElement.clear();
    m_afterKey = false;
}

void JsonWriter::appendEscaped(QByteArray &out, QStringView text)
{
    // Plain ASCII without anything to escape is the common case.
    const qsizetype n = text.size();
    const QChar *p = text.data();
    bool plain = true;
    // The scan stops at the first unit that is a control character, a quote, a backslash or
    // non-ASCII; such text is converted to UTF-8 and escaped there.
    for (qsizetype i = 0; i < n && plain; ++i) {
        const char16_t c = p[i].unicode();
        plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
    if (plain) {
        const qsizetype start = out.size();
        // Plain text is one byte per UTF-16 unit, so n plus two quotes is the exact size.
        out.resize(start + n + 2);
        char *d = out.data() + start;
        *d++ = '"';
        for (qsizetype i = 0; i < n; ++i)
            *d++ = char(p[i].unicode());
        *d = '"';
        return;
    }
    appendEscapedUtf8(out, QByteArrayView(text.toUtf8()));
}

void JsonWriter::appendEscapedUtf8(QByteArray &out, QByteArrayView utf8)
{
    // Nothing to escape is the common case: one copy.
    const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == '"' || c == '\\';
    });
    if (plain) {
        const qsizetype start = out.size();
        out.resize(start + utf8.size() + 2);
        char *d = out.data() + start;
        *d++ = '"';
        // The copy is skipped for empty input, whose data pointer may be null.
        if (!utf8.isEmpty())
            std::memcpy(d, utf8.data(), size_t(utf8.size()));
        d[utf8.size()] = '"';
        return;
    }
    appendJsonQuoted(out, std::string_view(utf8.data(), size_t(utf8.size())));
}

} // namespace vk
