#pragma once

#include "ui/network_image_loader.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

namespace vk {

// The logos of the channels in view, through the shared image loader. A
// logo is asked for while its row is painted; releaseUnused() after a paint
// lets go of every logo not asked for since, which aborts its download.
class ChannelLogos : public QObject {
    Q_OBJECT
public:
    explicit ChannelLogos(NetworkImageLoader &loader = NetworkImageLoader::instance(), QObject *parent = nullptr);

    // The loaded logo at address, drawn at pixels; null while loading, after
    // a failure or for an address the loader refuses (the initials show then).
    QImage logo(const QString &address, QSize pixels);
    void releaseUnused();
    // Logos held now (for tests).
    int held() const { return int(m_viewers.size()); }

Q_SIGNALS:
    // A held logo finished loading.
    void changed();

private:
    NetworkImageLoader &m_loader;
    QHash<QString, NetworkImageLoader::ViewerPtr> m_viewers;
    QSet<QString> m_used;
};

} // namespace vk
