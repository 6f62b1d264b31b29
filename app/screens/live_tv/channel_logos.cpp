/*
 * Keeps one loader viewer per address and pixel size for the logos painted in the current pass.
 * releaseUnused(), called after the paint, drops the rest.
 */
#include "screens/live_tv/channel_logos.h"

namespace vk {

ChannelLogos::ChannelLogos(NetworkImageLoader &loader, QObject *parent) : QObject(parent), m_loader(loader)
{
    connect(&m_loader, &NetworkImageLoader::changed, this, [this] {
        // Loader changes are passed on only while this object holds some viewer.
        if (!m_viewers.isEmpty())
            Q_EMIT changed();
    });
}

QImage ChannelLogos::logo(const QString &address, QSize pixels)
{
    if (address.trimmed().isEmpty() || pixels.isEmpty())
        return {};
    // The size is part of the key, so one address drawn at two sizes holds two viewers.
    const QString key = address + QLatin1Char('@') + QString::number(pixels.width()) + QLatin1Char('x') +
                        QString::number(pixels.height());
    m_used.insert(key);
    auto found = m_viewers.find(key);
    if (found == m_viewers.end())
        found = m_viewers.insert(key, m_loader.load(address, pixels));
    const NetworkImageLoader::ViewerPtr &viewer = found.value();
    return viewer->state() == NetworkImageLoader::State::ready ? viewer->image() : QImage();
}

void ChannelLogos::releaseUnused()
{
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        if (m_used.contains(it.key()))
            ++it;
        else
            it = m_viewers.erase(it);
    }
    // The next paint starts with nothing marked as used.
    m_used.clear();
}

} // namespace vk
