// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeClipboard.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace tessil {

GnomeClipboard::GnomeClipboard()
{
    auto bus = QDBusConnection::sessionBus();
    const auto reply
        = bus.call(QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.DBus.Introspectable", "Introspect"),
            QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        m_whyNot = "the clipboard cannot be reached: GNOME offers no clipboard to programs and the desktop portal "
                   "does not answer";
    else if (!reply.arguments().first().toString().contains(QLatin1String("org.freedesktop.portal.Clipboard")))
        m_whyNot = "the clipboard cannot be reached: GNOME offers no clipboard to programs and this desktop portal "
                   "has no Clipboard interface (xdg-desktop-portal 1.18 or later has one)";
    else
        m_whyNot = "the clipboard cannot be reached: the desktop portal's Clipboard works only within its remote "
                   "desktop session, which this service does not hold";
}

void GnomeClipboard::setText(const std::string&)
{ }

std::string GnomeClipboard::text()
{
    return {};
}

std::string GnomeClipboard::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
