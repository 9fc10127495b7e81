// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace tessil {

// A window with the latest picture of a peek, scaled to fit, and the pointer drawn where the packet puts it.
class PeekView : public QWidget {
public:
    explicit PeekView(std::function<void()> closed);

    // cursorX and cursorY: 0 at the left (top) edge of the picture, 65535 at the right (bottom) edge.
    void showPicture(QImage picture, std::uint16_t cursorX, std::uint16_t cursorY);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_closed;
    QImage m_picture;
    std::uint16_t m_cursorX = 0;
    std::uint16_t m_cursorY = 0;
};

} // namespace tessil
