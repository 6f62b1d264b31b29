#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace vk {

// Appends UTF-8 text as a quoted JSON string to a QByteArray or std::string.
template <typename Out>
void appendJsonQuoted(Out &out, std::string_view utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

// A small JSON writer that keeps members in the order they are written
// (QJsonObject sorts them). Texts are escaped as JSON requires and every
// other character is written as UTF-8.
class JsonWriter {
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(QStringView name);
    JsonWriter &keyUtf8(QByteArrayView name);
    JsonWriter &value(QStringView text);
    // A text given as UTF-8 bytes.
    JsonWriter &valueUtf8(QByteArrayView text);
    JsonWriter &value(qint64 number);
    JsonWriter &value(bool flag);
    JsonWriter &null();

    const QByteArray &data() const { return m_out; }
    QByteArray take();
    // Empties the writer but keeps its buffer for the next document.
    void clear();

    static void appendEscaped(QByteArray &out, QStringView text);
    static void appendEscapedUtf8(QByteArray &out, QByteArrayView utf8);

private:
    void separate();
    QByteArray m_out;
    // One flag per open container: whether it already has an element.
    QByteArray m_hasElement;
    bool m_afterKey = false;
};

} // namespace vk
