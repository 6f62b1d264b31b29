/*
 * Holds the selected interface language as an observable display name and translates English texts
 * through three built-in tables. initialize() and choose() check a name against the four offered
 * languages, then publish() sets the layout direction and the observable value, and dependOn()
 * subscribers rebuild on that change. translate() works out the code from the selection on each
 * call and tries the tables in a fixed order, falling back to the text itself.
 */
#include "prefs/app_language.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "base/store_keys.h"

#include <QGuiApplication>

#include <algorithm>

namespace vk {

namespace {

const QString kStoreKey = store_keys::appLanguage;
const QString kEnglish = QStringLiteral("English");

// Function-local static, so the value exists on first use and starts at English whatever order
// statics are set up in.
Observable<QString> &selectedValue()
{
    static Observable<QString> value{kEnglish};
    return value;
}

// Linear search by display name over the offered entries; nullptr for any name not offered, which
// is how initialize() and choose() reject values.
const AppLanguage::Language *languageNamed(QStringView name)
{
    const auto &languages = AppLanguage::languageCodes();
    const auto found = std::find_if(languages.begin(), languages.end(),
                                    [name](const AppLanguage::Language &language) { return language.name == name; });
    return found == languages.end() ? nullptr : &*found;
}

// Direction first, so pages rebuilt on the change already lay out in the new direction.
void publish(const QString &name)
{
    const auto *language = languageNamed(name);
    // A name not on offer gets left-to-right layout; only Arabic gets right-to-left.
    const bool rtl = language && language->code == u"ar";
    QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    selectedValue().set(name);
}

} // namespace

// m_index gets one hash per part in the order of m_parts, so m_index[i] belongs to m_parts[i];
// keys and values are views of the constant entries. For an English key repeated within a part,
// insert keeps the later entry.
TranslationTable::TranslationTable(std::span<const translation_data::LanguagePart> parts) : m_parts(parts)
{
    m_index.reserve(parts.size());
    for (const auto &part : parts) {
        QHash<QStringView, QStringView> index;
        index.reserve(qsizetype(part.entries.size()));
        for (const auto &entry : part.entries)
            index.insert(entry.english, entry.translated);
        m_index.push_back(std::move(index));
    }
}

QStringList TranslationTable::codes() const
{
    QStringList codes;
    for (const auto &part : m_parts)
        codes.append(part.code.toString());
    return codes;
}

std::span<const TranslationEntry> TranslationTable::entries(QStringView code) const
{
    for (const auto &part : m_parts) {
        if (part.code == code)
            return part.entries;
    }
    return {};
}

// Only the first part whose code matches is consulted: a miss there returns nullopt even if a
// later part has the same code.
std::optional<QString> TranslationTable::find(QStringView code, QStringView english) const
{
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (m_parts[i].code != code)
            continue;
        const auto hit = m_index[i].constFind(english);
        if (hit == m_index[i].constEnd())
            return std::nullopt;
        // The text is a constant of the program: share it rather than copy it.
        return QString::fromRawData(hit->data(), hit->size());
    }
    return std::nullopt;
}

const Observable<QString> &AppLanguage::selected()
{
    return selectedValue();
}

const QList<AppLanguage::Language> &AppLanguage::languageCodes()
{
    static const QList<Language> languages{
        {kEnglish, QStringLiteral("en")},
        {QStringLiteral("Español"), QStringLiteral("es")},
        {QStringLiteral("Français"), QStringLiteral("fr")},
        {QStringLiteral("العربية"), QStringLiteral("ar")},
    };
    return languages;
}

QString AppLanguage::code()
{
    const auto *language = languageNamed(selected().get());
    return language ? language->code : QStringLiteral("en");
}

bool AppLanguage::isRtl()
{
    return code() == u"ar";
}

QCoro::Task<void> AppLanguage::initialize()
{
    std::optional<QString> stored;
    // Only a FormatError is absorbed; any other store failure leaves initialize() with the
    // selection unchanged.
    try {
        stored = KeyValueStore::instance().getString(kStoreKey);
    } catch (const FormatError &) {
        // A value of another type is no language name either.
    }
    // A missing or unknown stored name leaves the current selection as it is.
    if (stored && languageNamed(*stored))
        publish(*stored);
    co_return;
}

QCoro::Task<void> AppLanguage::choose(QString name)
{
    if (!languageNamed(name))
        throw ArgumentError(QStringLiteral("Unsupported language"));
    KeyValueStore::instance().setString(kStoreKey, name);
    publish(name);
    co_return;
}

void AppLanguage::useDefault()
{
    publish(kEnglish);
}

QMetaObject::Connection AppLanguage::dependOn(QObject *screen, std::function<void()> rebuild)
{
    return selected().subscribe(screen, std::move(rebuild));
}

QString AppLanguage::translate(const QString &text)
{
    const QString language = code();
    // English is the language of the keys: it has no table, every lookup
    // would miss and both special forms would give the text back as it is.
    if (language == u"en")
        return text;

    if (text.startsWith(u"Playlist (")) {
        // The word is translated; what follows it (" (" and on) is shown as it is.
        QString result = baseTranslations().find(language, u"Playlist").value_or(QStringLiteral("Playlist"));
        // For "Playlist (12)": the table's word for "Playlist", then mid(8), which is " (12)"
        // because "Playlist" has eight characters.
        return result.append(QStringView(text).mid(8));
    }
    if (text == u"Version 1.0.0") {
        QString result = baseTranslations().find(language, u"Version").value_or(QStringLiteral("Version"));
        return result.append(u" 1.0.0");
    }

    // The all-caps labels borrow the title-case keys, tried in each table only after the exact
    // text has missed there.
    QStringView alias = text;
    if (text == u"MAC ADDRESS")
        alias = u"MAC Address";
    else if (text == u"DEVICE KEY")
        alias = u"Device Key";

    const TranslationTable &ui = uiTranslations();
    const TranslationTable &settings = settingsTranslations();
    // Order: ui exact, ui alias, settings exact, settings alias, then base by the exact text only.
    if (auto hit = ui.find(language, text))
        return *hit;
    if (auto hit = ui.find(language, alias))
        return *hit;
    if (auto hit = settings.find(language, text))
        return *hit;
    if (auto hit = settings.find(language, alias))
        return *hit;
    if (auto hit = baseTranslations().find(language, text))
        return *hit;
    return text;
}

QString AppLanguage::translate(const TranslationTable &table, const QString &text)
{
    // The page table is used as given: no aliases, no special forms and no early return for
    // English.
    return table.find(code(), text).value_or(text);
}

const TranslationTable &AppLanguage::uiTranslations()
{
    // Each of the three tables is built on its first call and kept for the life of the program.
    static const TranslationTable table(translation_data::ui());
    return table;
}

const TranslationTable &AppLanguage::settingsTranslations()
{
    static const TranslationTable table(translation_data::settings());
    return table;
}

const TranslationTable &AppLanguage::baseTranslations()
{
    static const TranslationTable table(translation_data::base());
    return table;
}

} // namespace vk
