#pragma once

#include "base/enum_names.h"
#include "base/observable.h"
#include "base/store_keys.h"
#include "prefs/setting.h"
#include "sources/catalogue.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace vk {

// When the active playlist is reloaded from its source.
enum class PlaylistUpdateMode { automatic, everyOpen, daily, everyTwoDays };

template <>
struct EnumNames<PlaylistUpdateMode> {
    static constexpr std::array<std::pair<PlaylistUpdateMode, std::string_view>, 4> entries{{
        {PlaylistUpdateMode::automatic, "automatic"},
        {PlaylistUpdateMode::everyOpen, "everyOpen"},
        {PlaylistUpdateMode::daily, "daily"},
        {PlaylistUpdateMode::everyTwoDays, "everyTwoDays"},
    }};
};

// One channel (or library item) of the catalogue and of the history.
class AppChannelRecord {
public:
    AppChannelRecord(QString id, QString name, QString category, QString type)
        : m_id(std::move(id)), m_name(std::move(name)), m_category(std::move(category)), m_type(std::move(type))
    {
    }

    const QString &id() const { return m_id; } // the stream address
    const QString &name() const { return m_name; }
    const QString &category() const { return m_category; } // group title, may be empty
    const QString &type() const { return m_type; }         // "live", "movie" or "series"

    // Compact JSON object text with the keys in the order id, name, category, type.
    QByteArray toJson() const;
    // An object whose "id", "name" and "type" are texts; a "category" that is
    // not a text reads as "". Anything else gives no record.
    static std::optional<AppChannelRecord> fromJson(const QJsonValue &value);

    friend bool operator==(const AppChannelRecord &, const AppChannelRecord &) = default;

private:
    QString m_id;
    QString m_name;
    QString m_category;
    QString m_type;
};

// The catalogue's entries as the media state sees them, read from the
// catalogue on demand rather than copied: a record is made when asked for.
// A list can also be given as plain records.
class ChannelRecordList {
public:
    // A catalogue row: an item's position with whether it counts as a series.
    struct ItemRow {
        quint32 item : 31;
        quint32 series : 1;
    };

    ChannelRecordList() = default;
    ChannelRecordList(QList<AppChannelRecord> records) : m_records(std::move(records)) {}
    ChannelRecordList(std::initializer_list<AppChannelRecord> records) : m_records(records) {}
    // Every live channel of the catalogue, then the items `rows` name, in that order.
    ChannelRecordList(ParsedPlaylistPtr catalogue, std::vector<ItemRow> rows);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    AppChannelRecord at(qsizetype i) const;
    // at(i).id() without making the rest of the record.
    QString id(qsizetype i) const;
    // The same entries, position i being this list's rows[i].
    ChannelRecordList picked(std::vector<qsizetype> rows) const;

    class Iterator {
    public:
        using value_type = AppChannelRecord;
        using difference_type = qsizetype;
        Iterator(const ChannelRecordList *list, qsizetype at) : m_list(list), m_at(at) {}
        AppChannelRecord operator*() const { return m_list->at(m_at); }
        Iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const Iterator &other) const { return m_at == other.m_at; }

    private:
        const ChannelRecordList *m_list;
        qsizetype m_at;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

private:
    qsizetype row(qsizetype i) const { return m_picked ? (*m_picked)[size_t(i)] : i; }
    qsizetype baseSize() const;

    QList<AppChannelRecord> m_records;
    ParsedPlaylistPtr m_catalogue;
    std::shared_ptr<const std::vector<ItemRow>> m_rows;
    std::shared_ptr<const std::vector<qsizetype>> m_picked;
};

// The user's media state: registered and hidden categories, hidden channels,
// the channel history, favourites, resume positions, auto-resume and the
// update schedule.
// Reads are synchronous; screens listen to `revision`. Writers store first and
// then change memory, except the history operations, whose memory copy has
// changed even when the write then fails.
class AppMediaSettings {
public:
    static inline const QString hiddenChannelIdsKey = store_keys::hiddenChannelIds;
    static inline const QString channelHistoryKey = store_keys::channelHistory;
    static inline const QString resumePositionsKey = store_keys::mediaResumePositions;
    static QString hiddenCategoriesKey(MediaCategoryKind kind);

    // Raised by one on every change of categories, hidden sets, catalogue or history.
    static Observable<int> revision;
    static inline Setting<bool> autoResume{store_keys::autoResumeEnabled, true};
    static inline Setting<PlaylistUpdateMode> playlistUpdateMode{store_keys::playlistUpdateMode,
                                                                 PlaylistUpdateMode::automatic};

    // Loads every stored key. A stored value that cannot be read is logged
    // and reads as its default, so one bad value never stops a restore.
    // Registered categories and the catalogue stay as they are.
    static QCoro::Task<void> initialize();

    // Replaces the catalogue: blank ids are skipped; a repeated id keeps the
    // first position and the last record.
    static void registerChannels(const ChannelRecordList &records);
    // Replaces the names of a kind (trimmed, blanks and repeats dropped). With
    // preserveExistingIfEmpty an empty list keeps the names registered.
    static void registerCategories(MediaCategoryKind kind, const QStringList &names,
                                   bool preserveExistingIfEmpty = false);
    static QStringList categories(MediaCategoryKind kind);

    static QStringList hiddenCategories(MediaCategoryKind kind);
    static bool isHidden(MediaCategoryKind kind, const QString &name);
    // Replaces the hidden names registered for the kind now, keeps the
    // others (another playlist's); stores, then installs.
    static QCoro::Task<void> saveHiddenCategories(MediaCategoryKind kind, QStringList names);

    // The catalogue records whose id is hidden, in catalogue order.
    static QList<AppChannelRecord> hiddenChannels();
    static bool isChannelHidden(const QString &id);
    // Replaces the hidden ids of the current catalogue, keeps the others;
    // stores, then installs.
    static QCoro::Task<void> saveHiddenChannels(QStringList ids);

    // Newest first.
    static QList<AppChannelRecord> channelHistory();
    // Moves or puts the record at the front, then stores the whole history.
    // A blank id raises ArgumentError "A channel ID is required.".
    static QCoro::Task<void> recordChannelHistory(AppChannelRecord record);
    static QCoro::Task<void> clearChannelHistory(QStringList ids);

    // ---- favourites: one stored set of stream addresses per kind ----
    static QString favouritesKey(MediaCategoryKind kind);
    // Raised by one on every change of a favourite set (also by initialize).
    static Observable<int> favouritesRevision;
    static const QSet<QString> &favouriteUrls(MediaCategoryKind kind);
    // Adds the address, or removes it when it is there; stores, then publishes.
    static QCoro::Task<void> toggleFavourite(MediaCategoryKind kind, QString url);

    static QCoro::Task<void> setAutoResume(bool enabled);
    static QCoro::Task<void> choosePlaylistUpdateMode(PlaylistUpdateMode mode);

    // A stored position above zero while auto-resume is on.
    static std::optional<std::chrono::seconds> resumePosition(const QString &url);
    // "05:09" below an hour, "1:02:03" from an hour on.
    static QString formatPosition(std::chrono::milliseconds duration);

    // ---- recording resume positions ----
    static constexpr int maxResumePositions = 500;
    static constexpr std::chrono::seconds shortestResumePosition{10};
    static constexpr std::chrono::seconds longestResumeTail{60};
    // Raised by one whenever this process records a resume position (the
    // details pages listen; the channel lists do not care).
    static Observable<int> resumeRevision;
    // What a position is worth keeping as: whole seconds, or none when the
    // entry goes (under 10 s, within the last 5 % or 60 s of a known
    // duration, whichever is shorter, or an ended film).
    static std::optional<std::chrono::seconds> resumePointFor(std::chrono::milliseconds position,
                                                              std::chrono::milliseconds duration, bool ended);
    // Records where playback of `url` (the address exactly as the player was
    // given it) stands: stores the point as the newest entry, or removes the
    // entry, then publishes. Works from the stored map, so a clearing made
    // directly in the store is not undone; keeps the newest 500 entries.
    // Does nothing while auto-resume is off.
    static QCoro::Task<void> recordResumePosition(QString url, std::chrono::milliseconds position,
                                                  std::chrono::milliseconds duration, bool ended);

    // Removes the stored history and resume positions and empties their
    // memory copies, so a later record starts from nothing instead of
    // writing the old entries back; publishes on `revision` and
    // `resumeRevision`. A failed removal raises StorageError and leaves that
    // value, and those after it, as they were.
    static QCoro::Task<void> clearHistoryAndResumePositions();
};

} // namespace vk
