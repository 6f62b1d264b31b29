/*
 * Counts the home cards' live channels, movies and series for one followed playlist session,
 * building each counter only when its count is first asked for. follow() compares the session's
 * catalogue with the one held and drops all three counters when it differs. live() then rebuilds
 * its channel lists from the session, and movies() and series() each build a library catalog from
 * the session's items and categories. Media-settings and adult-block changes are passed to
 * whichever library catalogs exist before changed() is emitted, so the view asks again; a
 * PIN-protection change only emits changed().
 */
#include "screens/home/home_counts.h"

#include "prefs/app_media_settings.h"
#include "prefs/app_parental_controls.h"

namespace vk {

HomeCounts::HomeCounts(QObject *parent) : QObject(parent)
{
    AppMediaSettings::revision.subscribe(this, [this] {
        for (auto *catalog : {&m_movies, &m_series}) {
            if (*catalog)
                (*catalog)->mediaSettingsChanged();
        }
        Q_EMIT changed();
    });
    AppParentalControls::blockAdultContent.subscribe(this, [this] {
        for (auto *catalog : {&m_movies, &m_series}) {
            if (*catalog)
                (*catalog)->parentalChanged();
        }
        Q_EMIT changed();
    });
    AppParentalControls::pinProtection.subscribe(this, [this] { Q_EMIT changed(); });
}

void HomeCounts::follow(const PlaylistSessionPtr &session)
{
    const ParsedPlaylistPtr catalogue = session ? session->catalogue() : ParsedPlaylistPtr();
    // Same catalogue and a session already held means the counters are still valid. While no
    // session is held, the reset below runs even for an equal null catalogue.
    if (catalogue == m_catalogue && m_session)
        return;
    m_catalogue = catalogue;
    m_session = session;
    m_counting = session && (!session->liveChannels().isEmpty() || !session->mediaItems().isEmpty());
    // Made again on first use: a home nobody looks at does no work.
    m_live.reset();
    m_movies.reset();
    m_series.reset();
}

std::optional<int> HomeCounts::live()
{
    if (!m_counting)
        return std::nullopt;
    if (!m_live) {
        m_live.emplace();
        m_live->setChannels(m_session->liveChannels(), m_session->categoriesFor(MediaCategoryKind::live));
    }
    // The channel lists are refreshed on every call. The library catalogs are refreshed only
    // through the setting subscriptions made in the constructor.
    m_live->refresh();
    return m_live->allCount();
}

MediaLibraryCatalog &HomeCounts::library(bool movies)
{
    std::optional<MediaLibraryCatalog> &catalog = movies ? m_movies : m_series;
    // Reached only from movies() and series() after m_counting was checked, which means m_session
    // is set here.
    if (!catalog)
        catalog.emplace(movies, m_session->mediaItems(),
                        m_session->categoriesFor(movies ? MediaCategoryKind::movie : MediaCategoryKind::series));
    return *catalog;
}

std::optional<int> HomeCounts::movies()
{
    if (!m_counting)
        return std::nullopt;
    return library(true).eligibleCount();
}

std::optional<int> HomeCounts::series()
{
    if (!m_counting)
        return std::nullopt;
    return library(false).eligibleCount();
}

} // namespace vk
