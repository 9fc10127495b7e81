// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/PeekView.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessil {

// Shows the latest picture of the remote screen in a window, with an arrow where the pointer is.
// showPicture() stores picture and pointer and schedules a repaint, paintEvent() draws both scaled
// to the window, and closeEvent() tells the owner through the callback.
PeekView::PeekView(std::function<void()> closed)
    : m_closed(std::move(closed))
{
    setWindowTitle("tessil-remote peek");
    resize(960, 600);
}

void PeekView::showPicture(QImage picture, std::uint16_t cursorX, std::uint16_t cursorY)
{
    // Only the first picture sets the window size: 2560x1440 gives 1280x720. Later ones keep the
    // size the person chose.
    if (m_picture.isNull() && !picture.isNull())
        resize(picture.size().scaled(1280, 800, Qt::KeepAspectRatio));
    m_picture = std::move(picture);
    m_cursorX = cursorX;
    m_cursorY = cursorY;
    if (!isVisible())
        QWidget::show();
    update();
}

void PeekView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull())
        return;
    const QSize size = m_picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Centred, with black bars around it: a 1600x1000 picture in a 960x800 window becomes 960x600
    // with its top at 100.
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);

    // An arrow with its tip on the pointer, outlined so that it shows on any picture.
    const double x = target.left() + target.width() * (m_cursorX / 65535.0);
    // 65535 stands for the far edge: with top 100 and height 600 it gives 700.
    const double y = target.top() + target.height() * (m_cursorY / 65535.0);
    QPainterPath arrow;
    arrow.moveTo(x, y);
    arrow.lineTo(x, y + 18);
    arrow.lineTo(x + 5, y + 13);
    arrow.lineTo(x + 12, y + 13);
    arrow.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
}

void PeekView::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_closed)
        m_closed();
}

} // namespace tessil
