/*
 * Checks the translation tables and the language switch: the shared ui, settings and base tables
 * with their per-language key lists, page tables read on their own, lookup order through the
 * shared tables, a choice saved in the key-value store before listeners hear of it, and
 * right-to-left layout and shaping for Arabic. The fixture points the store at a fresh file and
 * selects English both before and after each test, so a test that changes the language leaves
 * nothing behind. Tables are compared by their English keys in order, so a row that is moved,
 * added or dropped fails with both lists shown.
 */
#include "async_test.h"
#include "test_profile.h"

#include "base/errors.h"
#include "base/key_value_store.h"
#include "prefs/app_language.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>

using namespace vk;
using namespace Qt::StringLiterals;

namespace {

class AppLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh file per test, so a value stored by one test cannot leak into the next.
        m_path = vktest::TestProfile::freshStorePath("language.sqlite");
        KeyValueStore::reopen(m_path);
        vktest::await(AppLanguage::choose(u"English"_s));
    }
    void TearDown() override
    {
        // Reopening the test file before choosing English undoes a test that reopened the store
        // another way, such as read-only; the final reopen with no path goes back to the default
        // store.
        KeyValueStore::reopen(m_path);
        vktest::await(AppLanguage::choose(u"English"_s));
        KeyValueStore::reopen();
    }

    // Chooses a language by its displayed name and waits for it; anything choose throws reaches
    // the caller.
    static void use(const QString &name) { vktest::await(AppLanguage::choose(name)); }

    QString m_path;
};

// Languages are chosen by these native names; codes such as es are refused, as a later test
// checks.
const QString kSpanish = u"Español"_s;
const QString kFrench = u"Français"_s;
const QString kArabic = u"العربية"_s;

} // namespace

namespace {

// English keys of the ui table in table order; the Spanish and Arabic parts must match this list
// exactly.
const QStringList kUiKeys = {
    u"NOW PLAYING"_s,
    u"Category:"_s,
    u"Weather unavailable"_s,
    u"City not found"_s,
    u"Channel unavailable"_s,
    u"Live TV - OK button"_s,
    u"Classic"_s,
    u"Modern"_s,
    u"Live Stream Format"_s,
    u"Default"_s,
    u"MPEG-TS (.ts)"_s,
    u"HLS (.m3u8)"_s,
    u"Video player"_s,
    u"Automatic"_s,
    u"Auto-update playlists"_s,
    u"Every time the app opens"_s,
    u"Every day"_s,
    u"Every 2 days"_s,
    u"Select categories you want to hide"_s,
    u"No categories found"_s,
    u"Select All"_s,
    u"Resume from"_s,
    u"Start from beginning"_s,
    u"Built-in (mpv): HEVC, 4K, 8K"_s,
    u"Web player"_s,
    u"Program information unavailable"_s,
    u"Press OK to play"_s,
    u"Clock Format"_s,
    u"12 Hours"_s,
    u"24 Hours"_s,
    u"Fast"_s,
    u"Standard"_s,
    u"Stable"_s,
    u"Show clock"_s,
    u"Show weather"_s,
    u"City"_s,
    u"Save"_s,
    u"Live TV"_s,
    u"Movies"_s,
    u"Series"_s,
    u"Account"_s,
    u"Change Server"_s,
    u"Settings"_s,
    u"Reload"_s,
    u"Exit"_s,
    u"Playlist Loaded"_s,
    u"Saved settings could not be read and were reset; the old file was kept."_s,
    u"Current Playlist Expires"_s,
    u"Search"_s,
    u"Newest"_s,
    u"All"_s,
    u"Recently Watched"_s,
    u"Sort by number"_s,
    u"LIVE"_s,
    u"MOVIES"_s,
    u"SERIES"_s,
    u"Back"_s,
    u"FAVOURITES"_s,
    u"HISTORY"_s,
    u"GROUPS"_s,
    u"LIBRARY"_s,
    u"No content found"_s,
    u"MAC ADDRESS"_s,
    u"DEVICE KEY"_s,
    u"Language"_s,
    u"About"_s,
    u"Close"_s,
    u"Refresh"_s,
    u"PLAYER STATUS"_s,
    u"DEVICE IDENTIFIERS"_s,
    u"ACTIVE PLAYLIST INFO"_s,
    u"Device Key"_s,
    u"MAC Address"_s,
    u"App Version"_s,
    u"Device"_s,
    u"Windows"_s,
    u"Username"_s,
    u"Status"_s,
    u"Disabled"_s,
    u"Expires In"_s,
    u"Unlimited"_s,
    u"Manage Playlists"_s,
    u"Add Playlist"_s,
    u"Add Playlist / Add Service"_s,
    u"Add Service"_s,
    u"Save Service"_s,
    u"Cancel"_s,
    u"Service Name"_s,
    u"Playlist or Xtream Server URL"_s,
    u"Password"_s,
    u"Custom User-Agent"_s,
    u"HTTP Referrer"_s,
    u"Sync Playlists"_s,
};
// ui keys with no French row; removing them from kUiKeys gives the French order.
const QStringList kUiFrenchGaps = {
    u"Current Playlist Expires"_s,
    u"MAC ADDRESS"_s,
    u"DEVICE KEY"_s,
    u"Windows"_s,
    u"Add Playlist"_s,
    u"Add Playlist / Add Service"_s,
    u"Add Service"_s,
    u"Playlist or Xtream Server URL"_s,
    u"Custom User-Agent"_s,
    u"HTTP Referrer"_s,
};
const QStringList kSettingsKeys = {
    u"IPTV Sources"_s,
    u"UI Density"_s,
    u"Compact"_s,
    u"Comfortable"_s,
    u"Spacious"_s,
    u"Clock Display"_s,
    u"Clock & weather"_s,
    u"Buffer length"_s,
    u"Live OK button"_s,
    u"Live Stream Format"_s,
    u"Video player"_s,
    u"Auto-resume"_s,
    u"Playlist updates"_s,
    u"Hide Live Categories"_s,
    u"Hide Movie Categories"_s,
    u"Hide Series Categories"_s,
    u"Hidden Channels"_s,
    u"Clear Channel History"_s,
    u"Accessibility"_s,
    u"Parental PIN"_s,
    u"TEXT SIZE"_s,
    u"DISPLAY AND SOUND"_s,
    u"Standard Size"_s,
    u"Large (125%)"_s,
    u"Extra Large (150%)"_s,
    u"UI Sound Effects"_s,
    u"High Contrast Mode"_s,
    u"Reduce Motion"_s,
    u"Larger Focus Indicator"_s,
    u"PIN"_s,
    u"CONTENT"_s,
    u"PIN Protection"_s,
    u"4-Digit Security PIN"_s,
    u"Block Adult Content"_s,
    u"Set New 4-Digit PIN"_s,
    u"Confirm 4-Digit PIN"_s,
    u"PINs do not match"_s,
    u"Incorrect PIN"_s,
    u"PIN saved"_s,
    u"Enter 4-Digit PIN"_s,
    u"Access denied"_s,
    u"Storage and reset"_s,
    u"Software Update"_s,
    u"Search channels"_s,
    u"Clear search"_s,
    u"Search movies"_s,
    u"Search series"_s,
    u"No episodes found"_s,
    u"Select channels to clear from history"_s,
    u"Uncheck a channel to show it again"_s,
    u"No hidden channels"_s,
    u"No channel history yet"_s,
    u"History cleared"_s,
    u"OK"_s,
    u"Scan QR to add playlist"_s,
    u"Optional"_s,
    u"Optional provider setting"_s,
    u"e.g. My IPTV"_s,
    u"No playlist is loaded."_s,
    u"Playlists synced."_s,
    u"Could not sync playlists"_s,
    u"Enter a service name."_s,
    u"Enter a playlist or Xtream server URL."_s,
    u"Could not load playlist"_s,
};
// settings keys with no French row.
const QStringList kSettingsFrenchGaps = {
    u"Clear search"_s,
    u"Scan QR to add playlist"_s,
    u"Optional"_s,
    u"Optional provider setting"_s,
    u"e.g. My IPTV"_s,
    u"No playlist is loaded."_s,
    u"Playlists synced."_s,
    u"Could not sync playlists"_s,
    u"Enter a service name."_s,
    u"Enter a playlist or Xtream server URL."_s,
    u"Could not load playlist"_s,
};
// French settings rows outside kSettingsKeys, expected after all the others.
const QStringList kSettingsFrenchExtras = {
    u"Cancel"_s,
    u"Save Service"_s,
    u"Manage Playlists"_s,
};
// base keys, the same in all three languages.
const QStringList kBaseKeys = {
    u"Playlist"_s,
    u"Current Playlist Expires"_s,
    u"Add Playlist"_s,
    u"Add Playlist / Add Service"_s,
    u"Playlist or Xtream Server URL"_s,
    u"Custom User-Agent"_s,
    u"HTTP Referrer"_s,
    u"Sync Playlists"_s,
    u"Version"_s,
    u"Website"_s,
};

// Takes the English side of each entry in table order, so comparing lists checks both membership
// and order.
QStringList keysOf(std::span<const TranslationEntry> entries)
{
    QStringList keys;
    for (const TranslationEntry &entry : entries)
        keys.append(entry.english.toString());
    return keys;
}

// Removes one occurrence of each gap; a gap not in keys is skipped, so a misspelt gap shows up as
// an extra key in the comparison.
QStringList without(QStringList keys, const QStringList &gaps)
{
    for (const QString &gap : gaps)
        keys.removeOne(gap);
    return keys;
}

} // namespace

TEST(TranslationTables, HaveTheirKeysInTableOrder)
{
    struct Expected {
        const char *name;
        const TranslationTable &table;
        QStringList keys;
        QStringList french;
        qsizetype size;
        qsizetype frenchSize;
    };
    // The sizes restate the lists: ui French is 93 minus 10 gaps, 83; settings French is 64 minus
    // 11 gaps plus 3 extras, 56.
    const Expected tables[] = {
        {"ui", AppLanguage::uiTranslations(), kUiKeys, without(kUiKeys, kUiFrenchGaps), 93, 83},
        {"settings", AppLanguage::settingsTranslations(), kSettingsKeys,
         without(kSettingsKeys, kSettingsFrenchGaps) + kSettingsFrenchExtras, 64, 56},
        {"base", AppLanguage::baseTranslations(), kBaseKeys, kBaseKeys, 10, 10},
    };
    for (const Expected &expected : tables) {
        SCOPED_TRACE(expected.name);
        // English is the source language, so each table lists only the three others and holds no
        // English entries.
        EXPECT_EQ(expected.table.codes(), (QStringList{u"es"_s, u"fr"_s, u"ar"_s}));
        EXPECT_TRUE(expected.table.entries(u"en").empty());
        EXPECT_EQ(keysOf(expected.table.entries(u"es")), expected.keys);
        EXPECT_EQ(keysOf(expected.table.entries(u"ar")), expected.keys);
        EXPECT_EQ(keysOf(expected.table.entries(u"fr")), expected.french);
        EXPECT_EQ(qsizetype(expected.table.entries(u"es").size()), expected.size);
        EXPECT_EQ(qsizetype(expected.table.entries(u"ar").size()), expected.size);
        EXPECT_EQ(qsizetype(expected.table.entries(u"fr").size()), expected.frenchSize);
    }
}

TEST(TranslationTables, PageTablesCoverEveryLanguageWithTheSameKeys)
{
    struct Expected {
        const char *name;
        std::span<const translation_data::LanguagePart> parts;
        qsizetype size;
    };
    const Expected tables[] = {
        {"about", translation_data::about(), 23},
        {"update", translation_data::update(), 21},
        {"storage", translation_data::storage(), 19},
    };
    for (const Expected &expected : tables) {
        SCOPED_TRACE(expected.name);
        // Built from the page's parts on the spot, as a page reads them.
        const TranslationTable table(expected.parts);
        EXPECT_EQ(table.codes(), (QStringList{u"es"_s, u"fr"_s, u"ar"_s}));
        const QStringList keys = keysOf(table.entries(u"es"));
        EXPECT_EQ(keys.size(), expected.size);
        // Here French must match Spanish key for key, unlike the shared tables with their French
        // gaps.
        EXPECT_EQ(keysOf(table.entries(u"fr")), keys);
        EXPECT_EQ(keysOf(table.entries(u"ar")), keys);
    }
}

TEST(TranslationTables, EveryCellIsARealTranslation)
{
    // Names that no language translates, and words each language spells as English does.
    const QStringList everywhere{u"MPEG-TS (.ts)"_s, u"HLS (.m3u8)"_s, u"Windows"_s};
    // Arabic has no shared spellings, so an Arabic cell equal to its English text must be one of
    // the names in everywhere.
    const QHash<QString, QStringList> sameWord{
        {u"es"_s, {u"PIN"_s, u"Series"_s, u"SERIES"_s}},
        {u"fr"_s, {u"OK"_s, u"PIN"_s, u"Stable"_s, u"Standard"_s, u"Version"_s}},
        {u"ar"_s, {}},
    };
    // Case matters: "todo" is a Spanish word.
    const QRegularExpression placeholder(u"\\b(TODO|TBD|FIXME|XXX)\\b|\\?\\?|Lorem|^\\[|\\]$|^(es|fr|ar):"_s);
    // Arabic block U+0600 to U+06FF; each Arabic cell apart from the shared names must contain at
    // least one such character.
    const QRegularExpression arabicScript(u"[\\x{0600}-\\x{06FF}]"_s);
    for (const TranslationTable *table :
         {&AppLanguage::uiTranslations(), &AppLanguage::settingsTranslations(), &AppLanguage::baseTranslations()}) {
        for (const QString &code : table->codes()) {
            for (const TranslationEntry &entry : table->entries(code)) {
                const QString text = entry.translated.toString();
                const QString english = entry.english.toString();
                SCOPED_TRACE((code + u": "_s + english).toStdString());
                EXPECT_FALSE(text.trimmed().isEmpty());
                // Trimming must change nothing: no leading or trailing whitespace.
                EXPECT_EQ(text, text.trimmed());
                EXPECT_FALSE(placeholder.match(text).hasMatch()) << qPrintable(text);
                // A cell equal to its English text is allowed only for the listed words.
                if (text == english) {
                    EXPECT_TRUE(everywhere.contains(text) || sameWord.value(code).contains(text));
                }
                if (code == u"ar" && !everywhere.contains(text)) {
                    EXPECT_TRUE(arabicScript.match(text).hasMatch()) << qPrintable(text);
                }
            }
        }
    }
}

TEST_F(AppLanguageTest, TranslatesThroughTheTablesInOrder)
{
    struct Case {
        QString language;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        // The French ui part lacks the upper-case label; its alias is found instead.
        {kFrench, u"MAC ADDRESS"_s, u"Adresse MAC"_s},
        {kFrench, u"DEVICE KEY"_s, u"Clé de l’appareil"_s},
        {kSpanish, u"MAC ADDRESS"_s, u"DIRECCIÓN MAC"_s},
        {kArabic, u"MAC ADDRESS"_s, u"عنوان MAC"_s},
        {u"English"_s, u"MAC ADDRESS"_s, u"MAC ADDRESS"_s},
        // The first table wins: the settings table spells it "vídeo".
        {kSpanish, u"Video player"_s, u"Reproductor de video"_s},
        // French gaps fall through to the settings table, then to base, then stay English.
        {kFrench, u"Current Playlist Expires"_s, u"Expiration de la liste actuelle"_s},
        {kFrench, u"Add Playlist"_s, u"Ajouter une liste"_s},
        {kFrench, u"Cancel"_s, u"Annuler"_s},
        {kFrench, u"Add Service"_s, u"Add Service"_s},
        {kFrench, u"Clear search"_s, u"Clear search"_s},
        {kFrench, u"Windows"_s, u"Windows"_s},
        {kSpanish, u"Current Playlist Expires"_s, u"Vencimiento de la lista actual"_s},
        {kSpanish, u"PIN saved"_s, u"PIN guardado"_s},
        {kArabic, u"Access denied"_s, u"تم رفض الوصول"_s},
        {kSpanish, u"Playlist"_s, u"Lista"_s},
        // "Playlist (" keeps whatever follows the word as it is.
        {kSpanish, u"Playlist (3)"_s, u"Lista (3)"_s},
        {kFrench, u"Playlist (Mi lista · 12 canales)"_s, u"Liste (Mi lista · 12 canales)"_s},
        {kArabic, u"Playlist (3)"_s, u"القائمة (3)"_s},
        {kSpanish, u"Playlist ("_s, u"Lista ("_s},
        {u"English"_s, u"Playlist (3)"_s, u"Playlist (3)"_s},
        {kSpanish, u"Playlist(3)"_s, u"Playlist(3)"_s},
        {kSpanish, u"Playlists synced."_s, u"Listas sincronizadas."_s},
        // Only the exact version text is a special form.
        {kSpanish, u"Version 1.0.0"_s, u"Versión 1.0.0"_s},
        {kArabic, u"Version 1.0.0"_s, u"الإصدار 1.0.0"_s},
        {kFrench, u"Version 1.0.0"_s, u"Version 1.0.0"_s},
        {kSpanish, u"Version 1.0.1"_s, u"Version 1.0.1"_s},
        {kSpanish, u"Version"_s, u"Versión"_s},
        // Unknown texts, empty texts and everything in English come back unchanged.
        {kSpanish, u"Something nobody wrote"_s, u"Something nobody wrote"_s},
        {kArabic, u"live tv"_s, u"live tv"_s},
        {kFrench, QString(), QString()},
        {u"English"_s, u"Live TV"_s, u"Live TV"_s},
        {u"English"_s, u"Version 1.0.0"_s, u"Version 1.0.0"_s},
    };
    // use switches the language before each lookup, so one list of cases covers every language.
    for (const Case &c : cases) {
        use(c.language);
        EXPECT_EQ(AppLanguage::translate(c.text), c.expected) << qPrintable(c.language) << ": " << qPrintable(c.text);
    }
}

// A page's table is read alone: its words may differ from the shared ones
// of the same English text, and what it lacks stays as written.
TEST_F(AppLanguageTest, APageTableIsReadAloneAndKeepsWhatItLacks)
{
    const TranslationTable home(translation_data::home());
    struct Case {
        QString language;
        QString text;
        QString fromHome;
        QString shared;
    };
    // French home has a row for "Salir?" that the shared tables leave as written, while Spanish
    // home lacks "Search", which stays English there though the shared tables give "Buscar".
    const Case cases[] = {
        {kSpanish, u"Movies"_s, u"Cine"_s, u"Películas"_s},    {kArabic, u"Movies"_s, u"أفلام"_s, u"الأفلام"_s},
        {kFrench, u"Salir?"_s, u"Quitter ?"_s, u"Salir?"_s},   {kSpanish, u"Search"_s, u"Search"_s, u"Buscar"_s},
        {u"English"_s, u"Salir?"_s, u"Salir?"_s, u"Salir?"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.language + u" "_s + c.text).toStdString());
        use(c.language);
        // Only the home table is consulted here; the shared tables are not a fallback.
        EXPECT_EQ(AppLanguage::translate(home, c.text), c.fromHome);
        EXPECT_EQ(AppLanguage::translate(c.text), c.shared);
    }
}

TEST_F(AppLanguageTest, TellingRowsAreWordForWord)
{
    struct Row {
        const TranslationTable &table;
        QString english;
        QString es;
        std::optional<QString> fr;
        QString ar;
    };
    const TranslationTable &ui = AppLanguage::uiTranslations();
    const TranslationTable &settings = AppLanguage::settingsTranslations();
    const TranslationTable &base = AppLanguage::baseTranslations();
    const Row rows[] = {
        {ui, u"All"_s, u"Toda"_s, u"Tout"_s, u"الكل"_s},
        {ui, u"LIVE"_s, u"TV EN VIVO"_s, u"TV EN DIRECT"_s, u"مباشر"_s},
        {ui, u"MOVIES"_s, u"CINE"_s, u"CINÉMA"_s, u"أفلام"_s},
        {ui, u"Video player"_s, u"Reproductor de video"_s, u"Lecteur vidéo"_s, u"مشغل الفيديو"_s},
        {settings, u"Video player"_s, u"Reproductor de vídeo"_s, u"Lecteur vidéo"_s, u"مشغل الفيديو"_s},
        {ui, u"Built-in (mpv): HEVC, 4K, 8K"_s, u"Integrado: HEVC, 4K, 8K"_s, u"Intégré : HEVC, 4K, 8K"_s,
         u"مدمج: HEVC، 4K، 8K"_s},
        {ui, u"MAC ADDRESS"_s, u"DIRECCIÓN MAC"_s, std::nullopt, u"عنوان MAC"_s},
        {ui, u"MAC Address"_s, u"Dirección MAC"_s, u"Adresse MAC"_s, u"عنوان MAC"_s},
        {settings, u"Playlist updates"_s, u"Actualización automática"_s, u"Mises à jour des listes"_s,
         u"تحديثات القوائم"_s},
        {settings, u"PIN saved"_s, u"PIN guardado"_s, u"PIN enregistré"_s, u"تم حفظ الرمز"_s},
        {settings, u"Access denied"_s, u"Acceso denegado"_s, u"Accès refusé"_s, u"تم رفض الوصول"_s},
        {base, u"Playlist"_s, u"Lista"_s, u"Liste"_s, u"القائمة"_s},
        {base, u"Version"_s, u"Versión"_s, u"Version"_s, u"الإصدار"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.english.toStdString());
        // find reads one table in one language exactly, with no alias and no fallback, so French
        // "MAC ADDRESS" is absent here although translate finds a French word for it.
        EXPECT_EQ(row.table.find(u"es", row.english), row.es);
        EXPECT_EQ(row.table.find(u"fr", row.english), row.fr);
        EXPECT_EQ(row.table.find(u"ar", row.english), row.ar);
        // English is never a table language, so each lookup in it is empty.
        EXPECT_EQ(row.table.find(u"en", row.english), std::nullopt);
    }
}

TEST_F(AppLanguageTest, ChoosingPersistsThenPublishes)
{
    int notified = 0;
    QObject screen;
    // dependOn ties the callback to screen; it runs after each successful choice.
    AppLanguage::dependOn(&screen, [&] { ++notified; });

    use(kFrench);
    EXPECT_EQ(AppLanguage::selected().get(), kFrench);
    EXPECT_EQ(AppLanguage::code(), u"fr"_s);
    EXPECT_EQ(KeyValueStore::instance().getString(u"app_language"_s), kFrench);
    // One accepted choice gives exactly one notification, after the value is saved.
    EXPECT_EQ(notified, 1);

    // Unknown names, wrong case included, change nothing.
    for (const QString &name : {u"Deutsch"_s, u"español"_s, u"es"_s, QString()}) {
        try {
            use(name);
            ADD_FAILURE() << "accepted " << qPrintable(name);
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), u"Unsupported language"_s);
        }
    }
    EXPECT_EQ(AppLanguage::selected().get(), kFrench);
    EXPECT_EQ(KeyValueStore::instance().getString(u"app_language"_s), kFrench);
    EXPECT_EQ(notified, 1);

    // A write that fails publishes nothing.
    KeyValueStore::reopen(m_path, KeyValueStore::Mode::ReadOnly);
    EXPECT_THROW(use(kSpanish), StorageError);
    EXPECT_EQ(AppLanguage::selected().get(), kFrench);
    EXPECT_EQ(AppLanguage::translate(u"Save"_s), u"Enregistrer"_s);
    EXPECT_EQ(notified, 1);
}

TEST_F(AppLanguageTest, InitializeTakesOnlyAnOfferedName)
{
    struct Case {
        std::function<void(KeyValueStore &)> store;
        QString expected;
    };
    // Only a stored string equal to an offered name is taken; an unknown name, a spelling without
    // its accent, an integer under the same key, or no value at all fall back to English.
    const Case cases[] = {
        {[](KeyValueStore &s) { s.setString(u"app_language"_s, kArabic); }, kArabic},
        {[](KeyValueStore &s) { s.setString(u"app_language"_s, u"Deutsch"_s); }, u"English"_s},
        {[](KeyValueStore &s) { s.setString(u"app_language"_s, u"francais"_s); }, u"English"_s},
        {[](KeyValueStore &s) { s.setInt(u"app_language"_s, 2); }, u"English"_s},
        {[](KeyValueStore &s) { s.remove(u"app_language"_s); }, u"English"_s},
    };
    for (const Case &c : cases) {
        // Each case starts from English, so a selection left by the previous case cannot make it
        // pass.
        use(u"English"_s);
        c.store(KeyValueStore::instance());
        // A fresh start reads the file again.
        KeyValueStore::reopen(m_path);
        vktest::await(AppLanguage::initialize());
        EXPECT_EQ(AppLanguage::selected().get(), c.expected);
    }
    // The last case removed the value, so the app runs in English and translate returns its input.
    EXPECT_EQ(AppLanguage::code(), u"en"_s);
    EXPECT_EQ(AppLanguage::translate(u"Settings"_s), u"Settings"_s);
}

TEST_F(AppLanguageTest, ArabicLaysPagesOutRightToLeft)
{
    QWidget page;
    auto *layout = new QHBoxLayout(&page);
    auto *first = new QLabel(&page);
    auto *second = new QLabel(&page);
    layout->addWidget(first);
    layout->addWidget(second);
    page.resize(400, 40);
    // Registered with dependOn, so choosing a language resets the label texts as a screen would.
    const auto rebuild = [&] {
        first->setText(AppLanguage::translate(u"Live TV"_s));
        second->setText(AppLanguage::translate(u"Movies"_s));
    };
    AppLanguage::dependOn(&page, rebuild);
    rebuild();
    page.show();
    layout->activate();
    // Left to right, the first label sits on the left.
    EXPECT_LT(first->x(), second->x());

    use(kArabic);
    EXPECT_TRUE(AppLanguage::isRtl());
    // Arabic switches the application's layout direction, which the page inherits, reversing the
    // order of the box.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(page.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(first->text(), u"البث المباشر"_s);
    layout->activate();
    EXPECT_GT(first->x(), second->x());

    // Each other language restores left to right; English comes last, so the labels end in
    // English.
    for (const QString &name : {kSpanish, kFrench, u"English"_s}) {
        use(name);
        EXPECT_FALSE(AppLanguage::isRtl()) << qPrintable(name);
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight) << qPrintable(name);
    }
    layout->activate();
    EXPECT_LT(first->x(), second->x());
    EXPECT_EQ(first->text(), u"Live TV"_s);
}

TEST_F(AppLanguageTest, ScreensStopListeningWhenTheyClose)
{
    auto page = std::make_unique<QLabel>();
    int rebuilds = 0;
    AppLanguage::dependOn(page.get(), [&] { ++rebuilds; });
    use(kSpanish);
    // The page is destroyed before the second choice, so only the Spanish choice reached its
    // callback.
    page.reset();
    use(kFrench);
    EXPECT_EQ(rebuilds, 1);
}

// The installed fonts must shape Arabic (joined letter forms) and run it right
// to left; without an Arabic font the interface shows boxes.
TEST_F(AppLanguageTest, ArabicTextShapesAndRunsRightToLeft)
{
    use(kArabic);
    // Lays the text out on one line and collects the glyph indices of all its runs.
    const auto glyphsOf = [](const QString &text) {
        QTextLayout layout(text);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QList<quint32> glyphs;
        for (const QGlyphRun &run : layout.glyphRuns())
            glyphs += run.glyphIndexes();
        return glyphs;
    };
    // The same letter takes another form inside a word than alone.
    const QList<quint32> alone = glyphsOf(u"ب"_s);
    const QList<quint32> joined = glyphsOf(u"ببب"_s);
    ASSERT_EQ(alone.size(), 1);
    ASSERT_EQ(joined.size(), 3);
    // Glyph index 0 is a font's missing-glyph slot, so a zero means no installed font covers the
    // letter.
    EXPECT_NE(alone[0], 0u) << "no Arabic font";
    // The middle form differs from the isolated one, and the first letter's form differs from the
    // middle one.
    EXPECT_NE(joined[1], alone[0]);
    EXPECT_NE(joined[0], joined[1]);

    // The first letter of a translated text stands at the right.
    const QString text = AppLanguage::translate(u"Video player"_s);
    QTextLayout layout(text);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // In right-to-left text the cursor before the first character lies to the right of the cursor
    // after the last.
    EXPECT_GT(line.cursorToX(0), line.cursorToX(text.size()));
}
