#pragma once

#include "prefs/app_language.h"
#include "prefs/translation_data.h"

#include <QString>

namespace vk {

// The playlist manager's words (prefs/translations.tsv, table manager): the
// manager shows the same texts in every language for now, and a translation
// is one cell there.
inline QString managerText(const QString &text)
{
    static const TranslationTable table(translation_data::manager());
    return AppLanguage::translate(table, text);
}

} // namespace vk
