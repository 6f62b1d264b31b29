#pragma once

#include <QStringView>

#include <span>

// The built-in interface texts, generated at build time from translations.tsv
// (one file, so translators review every language side by side).
namespace vk::translation_data {

struct Entry {
    QStringView english;
    QStringView translated;
};

// One language's part of a table, in table order.
struct LanguagePart {
    QStringView code;
    std::span<const Entry> entries;
};

std::span<const LanguagePart> ui();
std::span<const LanguagePart> settings();
std::span<const LanguagePart> base();
// One page's own texts each.
std::span<const LanguagePart> about();
std::span<const LanguagePart> update();
std::span<const LanguagePart> storage();

} // namespace vk::translation_data
