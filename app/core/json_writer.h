#pragma once

#include <QByteArray>
#include <QString>

namespace vk {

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
