#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>

#include <vector>

class QPainter;

namespace vk {

// A QR code of some bytes: byte mode, error correction L, the smallest
// version that holds them. Drawn black on white with square modules on
// whole device pixels, so a camera reads it at any window size.
class QrCode {
public:
    static QrCode encode(const QByteArray &bytes);

    bool isNull() const { return m_size == 0; }
    // Modules per side (without the quiet zone).
    int size() const { return m_size; }
    bool dark(int x, int y) const { return m_modules[size_t(y) * size_t(m_size) + size_t(x)] != 0; }

    // The modules at `modulePixels` device pixels each, without a margin.
    QImage image(int modulePixels) const;
    // Paints the modules centred in `area` (painter units), each module a
    // whole number of device pixels, never smoothed and never mirrored.
    void paint(QPainter &painter, const QRectF &area) const;

private:
    int m_size = 0;
    std::vector<unsigned char> m_modules;
};

} // namespace vk
