// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

namespace tessil {

// The QR code of a text at error correction level M, one pixel per module with a two-module quiet
// zone, black on white; a null image when the text cannot be encoded.
QImage qrCodeImage(const QByteArray& text);

// Draws the code of a text with sharp module edges on a white rounded card; empty when there is no code.
class QrCodeView final : public QWidget {
public:
    QrCodeView(const QString& text, QWidget* parent);

    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
};

} // namespace tessil
