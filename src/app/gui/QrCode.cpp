// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/QrCode.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace tessil {

QImage qrCodeImage(const QByteArray& text)
{
    // Two modules here; the white card around the image makes up the rest of the usual four.
    constexpr int quietZone = 2;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(
            static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    const int width = code->width;
    QImage image(width + 2 * quietZone, width + 2 * quietZone, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            // The low bit of each byte is the module's colour.
            if (code->data[y * width + x] & 1)
                image.setPixel(x + quietZone, y + quietZone, 1);
    return image;
}

QrCodeView::QrCodeView(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_image(qrCodeImage(text.toUtf8()))
{
    setFixedSize(100, 100);
    setAccessibleName(QStringLiteral("QR code for ") + text);
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(card, Qt::white);
    // Whole pixels per module, so every module is as wide as the next and its edges are sharp.
    const QRect area = rect().adjusted(4, 4, -4, -4);
    const int scale = std::max(1, std::min(area.width(), area.height()) / m_image.width());
    const int side = scale * m_image.width();
    const QRect target(area.x() + (area.width() - side) / 2, area.y() + (area.height() - side) / 2, side, side);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, m_image);
}

} // namespace tessil
