#include "services/active_playlist.h"

#include "base/dev_log.h"
#include "base/errors.h"
#include "base/json_text.h"
#include "base/json_writer.h"
#include "base/key_value_store.h"
#include "base/malloc_arenas.h"
#include "base/secure_store.h"
#include "prefs/app_language.h"
#include "services/device_identity.h"
#include "services/playlist_sync_api.h"
#include "services/service_record.h"
#include "services/stream_headers.h"
#include "sources/playlist_cache.h"
#include "sources/playlist_parser.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>

#include <exception>

namespace vk {

namespace {

using namespace std::chrono_literals;

constexpr MediaCategoryKind kKinds[] = {MediaCategoryKind::live, MediaCategoryKind::movie, MediaCategoryKind::series};

std::chrono::milliseconds g_updateCheckInterval = ActivePlaylist::updateCheckInterval;

QString typeOf(const MediaCatalogItem &item)
{
    return item.type().trimmed().toLower();
}

struct ItemKinds {
    bool movie = false;
    bool series = false;
    bool typedSeries = false; // the type says "series" (what the series count counts)
};

// The type decides; without one, words in the group do.
ItemKinds kindsOf(const MediaCatalogItem &item)
{
    const QString type = typeOf(item);
    if (type == u"series")
        return {false, true, true};
    if (type == u"movie")
        return {true, false, false};
    const QString group = item.groupTitle().toLower();
    return {group.contains(u"movie") || group.contains(u"film") || group.contains(u"vod"),
            group.contains(u"series") || group.contains(u"show"), false};
}

bool isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

QString storedText(const QString &key)
{
    return KeyValueStore::instance().getString(key).value_or(QString());
}

// A stored expiry that says nothing: the real date may be in active_exp_date.
bool isNoExpiry(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == u"N/A";
}

// Compact JSON of any value, scalars included.
QByteArray valueJson(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// The saved services as stored: each entry's members in their written
// order (QJsonObject would sort them), any others after.
QString servicesJson(const QList<QJsonObject> &entries)
{
    static const QStringList known{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("type"),
                                   QStringLiteral("serverId")};
    QByteArray out("[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject &entry = entries[i];
        if (i > 0)
            out.append(',');
        out.append('{');
        QStringList keys;
        for (const QString &key : known) {
            if (entry.contains(key))
                keys.append(key);
        }
        for (const QString &key : entry.keys()) {
            if (!known.contains(key))
                keys.append(key);
        }
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (k > 0)
                out.append(',');
            JsonWriter::appendEscaped(out, keys[k]);
            out.append(':');
            out.append(valueJson(entry.value(keys[k])));
        }
        out.append('}');
    }
    out.append(']');
    return QString::fromUtf8(out);
}

} // namespace

void ActivePlaylist::setUpdateCheckInterval(std::chrono::milliseconds interval)
{
    g_updateCheckInterval = interval;
}

ActivePlaylist::ActivePlaylist(StillShown stillShown, QObject *parent)
    : QObject(parent), m_stillShown(std::move(stillShown)), m_lookup([this] {
          return SavedServiceLookup::ShownPlaylist{m_url, m_credentials};
      })
{
    m_updateTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, [this] { runUpdateCheck(); });
}

ActivePlaylist::~ActivePlaylist()
{
    m_updateTimer.stop();
}

bool ActivePlaylist::shown() const
{
    return !m_paused && (!m_stillShown || m_stillShown());
}

void ActivePlaylist::start()
{
    // Before anything is loaded: empties the channel catalogue, keeps the categories.
    registerPlaylistCategories();
    runRestore();
    m_started = true;
    m_updateTimer.start(g_updateCheckInterval);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                runUpdateCheck();
        });
    }
}

void ActivePlaylist::pauseWork()
{
    m_paused = true;
    m_updateTimer.stop();
}

void ActivePlaylist::resumeWork()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_started)
        m_updateTimer.start(g_updateCheckInterval);
}

QCoro::Task<void> ActivePlaylist::runRestore()
{
    try {
        auto restore = restorePlaylistAndUpdateSchedule();
        co_await std::move(restore);
    } catch (const std::exception &) {
        // A failed restore ends quietly; what it showed stays, and the
        // schedule takes over once an address is shown.
    }
}

QCoro::Task<void> ActivePlaylist::runUpdateCheck()
{
    auto check = maybeUpdatePlaylist();
    co_await std::move(check);
}

// ---- the shown playlist ----

const QList<LiveTvChannelPtr> &ActivePlaylist::liveChannels() const
{
    static const QList<LiveTvChannelPtr> none;
    return m_catalogue ? m_catalogue->channels() : none;
}

const QList<MediaCatalogItemPtr> &ActivePlaylist::mediaItems() const
{
    static const QList<MediaCatalogItemPtr> none;
    return m_catalogue ? m_catalogue->items() : none;
}

QStringList ActivePlaylist::categoriesFor(MediaCategoryKind kind) const
{
    return m_catalogue ? m_catalogue->categories().value(kind) : QStringList();
}

PlaylistSessionPtr ActivePlaylist::session() const
{
    // Made on demand: whatever changed the shown playlist, the next page gets a new one.
    if (!m_session || m_session->catalogue() != m_catalogue || m_session->serverUrl() != m_url ||
        m_session->credentials() != m_credentials)
        m_session = std::make_shared<const PlaylistSession>(m_catalogue, m_url, m_credentials, &m_refreshNotifier);
    return m_session;
}

int ActivePlaylist::liveCount() const
{
    return m_counts.live > 0 ? m_counts.live : m_cachedCounts.live;
}

int ActivePlaylist::movieCount() const
{
    return m_counts.movies > 0 ? m_counts.movies : m_cachedCounts.movies;
}

int ActivePlaylist::seriesCount() const
{
    return m_counts.series > 0 ? m_counts.series : m_cachedCounts.series;
}

std::optional<QDate> ActivePlaylist::expiryDateOf(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (date.isValid())
        return date;
    // A date-time may separate its parts with a space as well as a 'T'.
    if (trimmed.size() > 10 && trimmed.at(10) == u' ')
        trimmed[10] = u'T';
    const QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toLocalTime().date();
}

std::optional<QDate> ActivePlaylist::playlistExpiryDate() const
{
    return expiryDateOf(m_expiresAt);
}

bool ActivePlaylist::isPlaylistExpired() const
{
    if (m_url.isEmpty())
        return false;
    const std::optional<QDate> expiry = playlistExpiryDate();
    return expiry && *expiry < QDate::currentDate();
}

bool ActivePlaylist::isMovieItem(const MediaCatalogItem &item)
{
    return kindsOf(item).movie;
}

bool ActivePlaylist::isSeriesItem(const MediaCatalogItem &item)
{
    return kindsOf(item).series;
}

void ActivePlaylist::setCatalogue(ParsedPlaylistPtr catalogue)
{
    m_catalogue = std::move(catalogue);
    m_counts = Counts{};
    m_records = ChannelRecordList();
    if (!m_catalogue)
        return;
    // Once per catalogue: which items the media state sees, and as what.
    // The records themselves are read from the catalogue when asked for.
    const QList<LiveTvChannelPtr> &channels = m_catalogue->channels();
    const QList<MediaCatalogItemPtr> &items = m_catalogue->items();
    std::vector<ChannelRecordList::ItemRow> rows;
    rows.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ItemKinds kinds = kindsOf(*items[i]);
        m_counts.movies += kinds.movie;
        m_counts.series += kinds.typedSeries;
        if (!kinds.movie && !kinds.series)
            continue;
        rows.push_back({quint32(i), kinds.movie ? 0u : 1u});
    }
    m_records = ChannelRecordList(m_catalogue, std::move(rows));
    m_counts.live = int(channels.size());
}

void ActivePlaylist::clearShownPlaylist()
{
    m_url.clear();
    m_credentials.clear();
    m_name.clear();
    m_expiresAt = QStringLiteral("N/A");
    setCatalogue(nullptr);
    m_cachedCounts = Counts{};
    Q_EMIT changed();
}

void ActivePlaylist::registerPlaylistCategories()
{
    AppMediaSettings::registerChannels(m_records);
    const CategoryMap empty;
    const CategoryMap &loaded = m_catalogue ? m_catalogue->categories() : empty;

    QStringList live;
    if (loaded.contains(MediaCategoryKind::live)) {
        live = loaded.value(MediaCategoryKind::live);
    } else {
        for (const LiveTvChannelPtr &channel : liveChannels()) {
            const QString group = channel->group();
            live.append(isBlank(group) ? QStringLiteral("LIVE") : group);
        }
    }
    AppMediaSettings::registerCategories(MediaCategoryKind::live, live, true);

    QStringList movies;
    QStringList series;
    const bool loadedMovies = loaded.contains(MediaCategoryKind::movie);
    const bool loadedSeries = loaded.contains(MediaCategoryKind::series);
    if (loadedMovies)
        movies = loaded.value(MediaCategoryKind::movie);
    if (loadedSeries)
        series = loaded.value(MediaCategoryKind::series);
    if (!loadedMovies || !loadedSeries) {
        for (const MediaCatalogItemPtr &item : mediaItems()) {
            const QString group = item->groupTitle().trimmed();
            if (!loadedMovies && isMovieItem(*item))
                movies.append(group.isEmpty() ? QStringLiteral("MOVIES") : group);
            if (!loadedSeries && isSeriesItem(*item))
                series.append(group.isEmpty() ? QStringLiteral("SERIES") : group);
        }
    }
    AppMediaSettings::registerCategories(MediaCategoryKind::movie, movies, true);
    AppMediaSettings::registerCategories(MediaCategoryKind::series, series, true);
}

// ---- operations ----

QCoro::Task<PlaylistLoadResult> ActivePlaylist::loadPlaylist(QString url, QString credentials)
{
    const QPointer<ActivePlaylist> self(this);
    const quint64 started = ++m_loadsStarted;
    // Nothing of this object is touched before the load ends, where the check is.
    auto reading = StreamHeaders::forActiveService(url);
    HttpHeaders headers = co_await std::move(reading);
    auto loading = UniversalPlaylistParser::load(url, credentials, std::move(headers));
    const ParsedPlaylistPtr playlist = co_await std::move(loading);
    if (!self)
        co_return PlaylistLoadResult{false, std::nullopt};
    auto applying = applyParsed(started, std::move(url), std::move(credentials), playlist);
    co_return co_await std::move(applying);
}

QCoro::Task<PlaylistLoadResult> ActivePlaylist::applyPlaylist(QString url, QString credentials,
                                                              ParsedPlaylistPtr playlist)
{
    const quint64 started = ++m_loadsStarted;
    auto applying = applyParsed(started, std::move(url), std::move(credentials), std::move(playlist));
    co_return co_await std::move(applying);
}

QCoro::Task<PlaylistLoadResult> ActivePlaylist::applyParsed(quint64 started, QString url, QString credentials,
                                                            ParsedPlaylistPtr playlist)
{
    const QPointer<ActivePlaylist> self(this);
    // Still shown, and no load started later has succeeded meanwhile.
    const auto current = [&self, started] { return self && self->shown() && self->m_newestSucceeded <= started; };
    if (!current())
        co_return PlaylistLoadResult{false, std::nullopt};
    m_newestSucceeded = started;
    ++m_successes;
    const std::optional<QString> expiry = playlist->expiresAt();

    PlaylistCache::save(playlist);

    JsonWriter secrets;
    secrets.beginObject().key(u"url").value(url).key(u"credentials").value(credentials).endObject();
    auto writeSecrets = m_lookup.writeSecure(active_keys::secrets, QString::fromUtf8(secrets.take()));
    co_await std::move(writeSecrets);
    if (!current())
        co_return PlaylistLoadResult{false, std::nullopt};

    KeyValueStore &store = KeyValueStore::instance();
    store.remove(active_keys::legacyUrl);
    store.remove(active_keys::legacyCredentials);

    auto finding = m_lookup.findActivePlaylistId(url, credentials);
    const std::optional<QString> id = co_await std::move(finding);
    if (!current())
        co_return PlaylistLoadResult{false, std::nullopt};
    // The stored name and expiry belong to the service active until now:
    // another one (Connect loads before it stores its keys), or a source no
    // saved service holds, must not show them. Without a saved service only
    // a reload of the shown source is the same one.
    const bool sameService =
        id ? *id == storedText(active_keys::id) : !m_url.isEmpty() && url == m_url && credentials == m_credentials;
    if (id)
        store.setString(active_keys::id, *id);

    QString name = id ? SavedServiceLookup::serviceNameForId(*id) : QString();
    if (name.isEmpty() && sameService)
        name = storedText(active_keys::name);
    if (name.isEmpty())
        name = playlist->playlistName().value_or(QString());
    store.setString(active_keys::name, name);

    // An account reply (an Xtream source) is the provider's word: without a
    // date in it there is no expiry, and an old date must not keep Live TV
    // shut. A source without an account (an M3U file) says nothing, and
    // the same service keeps the expiry Connect read.
    const bool realExpiry = expiry && !isNoExpiry(*expiry);
    QString shownExpiry = realExpiry ? *expiry : !expiry && sameService ? storedText(active_keys::expDate) : QString();
    if (shownExpiry.isEmpty())
        shownExpiry = QStringLiteral("N/A");
    store.setString(active_keys::expires, shownExpiry);
    if (realExpiry)
        store.setString(active_keys::expDate, *expiry);
    else if (expiry)
        store.setString(active_keys::expDate, QString());
    store.setInt(active_keys::lastRefreshMs, QDateTime::currentMSecsSinceEpoch());

    if (shown()) {
        m_url = url;
        m_credentials = credentials;
        m_name = name;
        m_expiresAt = shownExpiry;
        setCatalogue(playlist);
        m_cachedCounts = m_counts;
        store.setInt(active_keys::liveCount, m_counts.live);
        store.setInt(active_keys::movieCount, m_counts.movies);
        store.setInt(active_keys::seriesCount, m_counts.series);
        for (const MediaCategoryKind kind : kKinds)
            AppMediaSettings::registerCategories(kind, playlist->categories().value(kind), false);
        registerPlaylistCategories();
        Q_EMIT changed();
        // The pages have let the old catalogue go: its arena went back whole,
        // and the small pieces its lists and names left in the heap go now.
        QThreadPool::globalInstance()->start(&returnFreedMemory);
    }
    co_return PlaylistLoadResult{true, expiry};
}

QCoro::Task<void> ActivePlaylist::restorePlaylistAndUpdateSchedule()
{
    const QPointer<ActivePlaylist> self(this);
    const quint64 successesAtStart = m_successes;
    // Shown, and no load has succeeded since the restore began: from then
    // on the keys and the cache are that load's.
    const std::function<bool()> live = [&self, successesAtStart] {
        return self && self->shown() && self->m_successes == successesAtStart;
    };

    auto media = AppMediaSettings::initialize();
    co_await std::move(media);
    if (!live())
        co_return;

    KeyValueStore &store = KeyValueStore::instance();
    const QString id = storedText(active_keys::id);
    if (id.isEmpty())
        co_return;
    // ... and the active service is still the one the restore began with.
    const auto current = [&live, &id] { return live() && storedText(active_keys::id) == id; };
    // The cache is read on its own worker while the portal and the keyring
    // answer; a clear or a save asked for meanwhile runs after it.
    PlaylistCache::deleteLegacy();
    auto loadingCache = PlaylistCache::load();

    auto reconcile = reconcileActivePlaylistWithServer(id, live);
    const bool goOn = co_await std::move(reconcile);
    if (!goOn || !current())
        co_return;

    const QString name = storedText(active_keys::name);
    QString expiry = storedText(active_keys::expires);
    if (isNoExpiry(expiry))
        expiry = storedText(active_keys::expDate);
    m_cachedCounts.live = int(store.getInt(active_keys::liveCount).value_or(0));
    m_cachedCounts.movies = int(store.getInt(active_keys::movieCount).value_or(0));
    m_cachedCounts.series = int(store.getInt(active_keys::seriesCount).value_or(0));

    QString address;
    QString username;
    QString password;
    bool keyringUnavailable = false;
    const QString server = storedText(active_keys::server);
    if (!server.isEmpty()) {
        address = server;
        username = storedText(active_keys::username);
        try {
            auto reading = SavedServiceLookup::readActivePassword();
            password = co_await std::move(reading);
        } catch (const StorageError &error) {
            if (!SecureStoreUnavailable::is(error))
                throw;
            keyringUnavailable = true;
        }
        if (!current())
            co_return;
    } else {
        std::optional<QJsonObject> record;
        try {
            auto reading = m_lookup.readActiveServiceDetails(id);
            record = co_await std::move(reading);
        } catch (const StorageError &error) {
            if (!SecureStoreUnavailable::is(error))
                throw;
            // The address is in the keyring too: told, and kept for a start
            // that can read it.
            if (current())
                Q_EMIT message(AppLanguage::translate(SecureStoreUnavailable::text()));
            co_return;
        }
        if (!current())
            co_return;
        if (!record) {
            store.remove(active_keys::id);
            co_return;
        }
        address = jsonValueText(record->value(QLatin1String("url")));
        username = jsonValueText(record->value(QLatin1String("username")));
        password = jsonValueText(record->value(QLatin1String("password")));
    }
    if (address.isEmpty()) {
        store.remove(active_keys::id);
        co_return;
    }
    const QString credentials =
        !username.isEmpty() || !password.isEmpty() ? username + QLatin1Char(':') + password : QString();

    if (!shown())
        co_return;
    m_url = address;
    m_credentials = credentials;
    m_name = name;
    m_expiresAt = expiry.isEmpty() ? QStringLiteral("N/A") : expiry;
    Q_EMIT changed();

    const ParsedPlaylistPtr cached = co_await std::move(loadingCache);
    if (!current())
        co_return;
    if (cached && !playlistLoaded()) {
        setCatalogue(cached);
        registerPlaylistCategories();
        Q_EMIT changed();
    }
    // Without the keyring the saved password is unknown: the cache shows,
    // and a reload waits for a start that can read it.
    if (keyringUnavailable) {
        Q_EMIT message(AppLanguage::translate(SecureStoreUnavailable::text()));
        if (!username.isEmpty())
            co_return;
    }

    auto reload = loadActivePlaylist(address, credentials);
    co_await std::move(reload);
}

QCoro::Task<void> ActivePlaylist::loadActivePlaylist(QString url, QString credentials)
{
    if (m_refreshInProgress)
        co_return;
    const QPointer<ActivePlaylist> self(this);
    setPlaylistRefreshInProgress(true);
    try {
        auto load = loadPlaylist(url, credentials);
        co_await std::move(load);
    } catch (const std::exception &error) {
        devLog(QStringLiteral("Playlist refresh failed: ") + errorKind(error));
    }
    if (self)
        setPlaylistRefreshInProgress(false);
}

QCoro::Task<void> ActivePlaylist::maybeUpdatePlaylist()
{
    if (m_paused || m_refreshInProgress || m_url.isEmpty())
        co_return;
    const PlaylistUpdateMode mode = AppMediaSettings::playlistUpdateMode.get();
    // Every start reloads already.
    if (mode == PlaylistUpdateMode::everyOpen)
        co_return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::optional<qint64> last;
    try {
        last = KeyValueStore::instance().getInt(active_keys::lastRefreshMs);
    } catch (const std::exception &) {
        // Unreadable counts as never loaded.
    }
    // A time ahead of the clock (a clock set wrong, then right) would hold
    // the schedule until then: it counts as never loaded.
    if (last && *last > now)
        last.reset();
    const std::chrono::milliseconds interval = mode == PlaylistUpdateMode::everyTwoDays ? 48h : 24h;
    if (last && now - *last < interval.count())
        co_return;

    const QPointer<ActivePlaylist> self(this);
    setPlaylistRefreshInProgress(true);
    std::optional<QString> failure;
    bool applied = false;
    try {
        auto load = loadPlaylist(m_url, m_credentials);
        applied = (co_await std::move(load)).applied;
        if (applied)
            KeyValueStore::instance().setInt(active_keys::lastRefreshMs, QDateTime::currentMSecsSinceEpoch());
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (shown()) {
        // The time stays unwritten after a failure, so the next check tries again.
        if (failure)
            Q_EMIT message(AppLanguage::translate(QStringLiteral("Could not update playlist")) + QStringLiteral(": ") +
                           *failure);
        else if (applied)
            Q_EMIT message(AppLanguage::translate(QStringLiteral("Playlist Loaded")));
    }
    setPlaylistRefreshInProgress(false);
}

void ActivePlaylist::setPlaylistRefreshInProgress(bool value)
{
    m_refreshInProgress = value;
    if (!shown())
        return;
    m_refreshNotifier.set(value);
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> ActivePlaylist::reloadPlaylist()
{
    std::optional<QString> failure;
    try {
        if (m_url.isEmpty())
            throw StateError(QStringLiteral("No playlist is loaded."));
        auto load = loadPlaylist(m_url, m_credentials);
        co_await std::move(load);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    co_return failure;
}

void ActivePlaylist::dropRemovedService()
{
    if (!shown() || m_url.isEmpty())
        return;
    if (storedText(active_keys::id).isEmpty()) {
        clearShownPlaylist();
        return;
    }
    // A Connect stores its account's expiry after its load: show that one.
    if (storedText(active_keys::server) != m_url)
        return;
    QString expiry = storedText(active_keys::expires);
    if (isNoExpiry(expiry))
        expiry = storedText(active_keys::expDate);
    if (expiry.trimmed().isEmpty())
        expiry = QStringLiteral("N/A");
    if (expiry != m_expiresAt) {
        m_expiresAt = expiry;
        Q_EMIT changed();
    }
}

QCoro::Task<bool> ActivePlaylist::reconcileActivePlaylistWithServer(QString id, std::function<bool()> goOn)
{
    QString portalId;
    const QList<QJsonObject> services = SavedServiceLookup::storedPlaylistServices();
    for (const QJsonObject &entry : services) {
        if (jsonValueText(entry.value(QLatin1String("id"))) == id) {
            portalId = jsonValueText(entry.value(QLatin1String("serverId")));
            break;
        }
    }
    // Without a portal the device's record is the service.
    if (portalId.isEmpty() || !PlaylistSyncApi::portalConfigured())
        co_return true;

    const QPointer<ActivePlaylist> self(this);
    const auto live = [&self, &goOn] { return self && self->shown() && (!goOn || goOn()); };
    const auto stillActive = [&live, &id] { return live() && storedText(active_keys::id) == id; };

    // Closed on every way out: its destructor closes it.
    PlaylistSyncApi api;
    QString failureKind;
    try {
        auto identityLoad = DeviceIdentity::load();
        const DeviceIdentity identity = co_await std::move(identityLoad);
        if (!stillActive())
            co_return false;
        auto listing = api.getLists(identity.mac, identity.key);
        const QList<ServerPlaylist> playlists = co_await std::move(listing);
        if (!stillActive())
            co_return false;

        const ServerPlaylist *match = nullptr;
        for (const ServerPlaylist &playlist : playlists) {
            if (playlist.id == portalId) {
                match = &playlist;
                break;
            }
        }
        KeyValueStore &store = KeyValueStore::instance();
        if (!match) {
            QList<QJsonObject> kept;
            for (const QJsonObject &entry : services) {
                if (jsonValueText(entry.value(QLatin1String("id"))) != id)
                    kept.append(entry);
            }
            store.setString(active_keys::services, servicesJson(kept));
            // From here the active id is gone; another service made active
            // meanwhile (a Connect) keeps its keys and its cache.
            const auto untouched = [&live] { return live() && storedText(active_keys::id).isEmpty(); };
            auto forget = SavedServiceLookup::forgetActiveService(untouched);
            co_await std::move(forget);
            if (!untouched())
                co_return false;
            auto removeRecord = ServiceRecord::remove(id);
            co_await std::move(removeRecord);
            co_return false;
        }

        // The portal's playlist, with what only this device knows kept.
        std::optional<ServiceRecord> kept;
        try {
            auto reading = ServiceRecord::read(id);
            kept = co_await std::move(reading);
        } catch (const FormatError &) {
        } catch (const StateError &) {
        }
        if (!stillActive())
            co_return false;
        const ServiceRecord record = ServiceRecord::fromPortal(*match, kept.value_or(ServiceRecord{}));
        const QString name = match->name;
        const QString server = match->url;
        const QString username = match->username;
        const QString password = match->password;
        if (!kept || *kept != record) {
            auto writeRecord = ServiceRecord::write(id, record);
            co_await std::move(writeRecord);
            if (!stillActive())
                co_return false;
        }
        store.setString(active_keys::name, name);
        store.setString(active_keys::server, server);
        store.setString(active_keys::username, username);
        auto writePassword = SavedServiceLookup::writeActivePassword(password);
        co_await std::move(writePassword);
        co_return true;
    } catch (const std::exception &error) {
        failureKind = errorKind(error);
    }
    devLog(QStringLiteral("Server playlist reconciliation unavailable: ") + failureKind);
    co_return true;
}

} // namespace vk
