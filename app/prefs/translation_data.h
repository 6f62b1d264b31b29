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
// One page's own texts each, read by that page alone.
std::span<const LanguagePart> about();
std::span<const LanguagePart> update();
std::span<const LanguagePart> storage();
std::span<const LanguagePart> home();
std::span<const LanguagePart> player();
std::span<const LanguagePart> live();
std::span<const LanguagePart> details();
std::span<const LanguagePart> manager();

} // namespace vk::translation_data
