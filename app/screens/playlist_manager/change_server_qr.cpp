#include "screens/playlist_manager/change_server_qr.h"

#include <QPainter>
#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace vk {

QrCode QrCode::encode(const QByteArray &bytes)
{
    QrCode code;
    // Byte mode throughout: the library's string entry would switch to
    // alphanumeric or kanji runs on its own.
    QRcode *raw = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                                    QR_ECLEVEL_L);
    if (!raw)
        return code;
    code.m_size = raw->width;
    code.m_modules.resize(size_t(raw->width) * size_t(raw->width));
    for (size_t i = 0; i < code.m_modules.size(); ++i)
        code.m_modules[i] = raw->data[i] & 1;
    QRcode_free(raw);
    return code;
}

QImage QrCode::image(int modulePixels) const
{
    const int px = std::max(1, modulePixels);
    QImage out(m_size * px, m_size * px, QImage::Format_RGB32);
    out.fill(Qt::white);
    for (int y = 0; y < m_size; ++y) {
        for (int x = 0; x < m_size; ++x) {
            if (!dark(x, y))
                continue;
            for (int dy = 0; dy < px; ++dy) {
                auto *line = reinterpret_cast<QRgb *>(out.scanLine(y * px + dy));
                std::fill(line + x * px, line + (x + 1) * px, qRgb(0, 0, 0));
            }
        }
    }
    return out;
}

void QrCode::paint(QPainter &painter, const QRectF &area) const
{
    if (isNull())
        return;
    // In device pixels: the page never mirrors the painter, so the device
    // transform is a scale and a shift.
    const QRectF device = painter.deviceTransform().mapRect(area);
    const int modulePixels = std::max(1, int(std::floor(std::min(device.width(), device.height()) / m_size)));
    const QImage picture = image(modulePixels);
    const QPoint origin(int(std::lround(device.center().x() - picture.width() / 2.0)),
                        int(std::lround(device.center().y() - picture.height() / 2.0)));
    // The device rectangle of exactly the picture's size, taken back into
    // painter units: drawn unsmoothed, every module lands on whole pixels.
    const QTransform toDevice = painter.deviceTransform();
    const QRectF target = toDevice.inverted().mapRect(QRectF(origin, QSizeF(picture.size())));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawImage(target, picture);
    painter.restore();
}

} // namespace vk
