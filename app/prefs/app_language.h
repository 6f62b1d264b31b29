#pragma once

#include "base/observable.h"
#include "prefs/translation_data.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace vk {

using TranslationEntry = translation_data::Entry;

// One built-in table: for each language it covers, the translations keyed by
// English text. The entries are constants of the program; the index over
// them is built once.
class TranslationTable {
public:
    explicit TranslationTable(std::span<const translation_data::LanguagePart> parts);

    // The language codes with a part in this table, in table order.
    QStringList codes() const;
    // One language's entries in table order; empty when the table has no part for it.
    std::span<const TranslationEntry> entries(QStringView code) const;
    // The translation of an English text, or nullopt when the language's part lacks it.
    std::optional<QString> find(QStringView code, QStringView english) const;

private:
    std::span<const translation_data::LanguagePart> m_parts;
    std::vector<QHash<QStringView, QStringView>> m_index;
};

// The interface language. Every text on screen is written in English and goes
// through translate() when a screen is built; choosing a language persists it
// and then publishes, and the app rebuilds its pages from `selected`.
class AppLanguage {
public:
    struct Language {
        QString name; // the display name, also what is stored
        QString code;
    };

    // The display name of the selected language; "English" until initialize() has read the store.
    static const Observable<QString> &selected();
    // The four languages on offer, in menu order.
    static const QList<Language> &languageCodes();
    // The code of the selected language ("en", "es", "fr" or "ar"); "en" for an unknown name.
    static QString code();
    static bool isRtl();

    // Reads the stored choice; a stored name that is not on offer is ignored.
    static QCoro::Task<void> initialize();
    // Stores a display name and then publishes it. An unknown name raises
    // ArgumentError("Unsupported language"); a store failure raises StorageError.
    // Either way nothing changes.
    static QCoro::Task<void> choose(QString name);
    // Shows English again without storing anything (the stores were just emptied).
    static void useDefault();

    // Calls `rebuild` every time the language changes, for as long as
    // `screen` lives.
    static QMetaObject::Connection dependOn(QObject *screen, std::function<void()> rebuild);

    // The text in the selected language, or the text itself when no table has it.
    static QString translate(const QString &text);
    // The text in the selected language by one page's own table alone, or
    // the text itself when that table lacks it.
    static QString translate(const TranslationTable &table, const QString &text);

    // Looked up in this order by translate().
    static const TranslationTable &uiTranslations();
    static const TranslationTable &settingsTranslations();
    static const TranslationTable &baseTranslations();
};

} // namespace vk
