#pragma once

#include <QString>

#include <ostream>

// Readable texts in failure messages. QString is in the global namespace, so
// gtest's printer finds this by argument-dependent lookup.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
