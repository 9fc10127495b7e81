// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gnome/GnomeClipboard.h"

#include "platform/gnome/GnomeShellExtension.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

namespace tessil {

namespace {

    constexpr int timeoutMilliseconds = 1000;

    QDBusMessage extensionCall(const char* method)
    {
        return gnomeExtensionMethod(method);
    }

    QDBusMessage call(const QDBusMessage& message)
    {
        return callGnomeExtension(message, timeoutMilliseconds);
    }

} // namespace

GnomeClipboard::GnomeClipboard()
{
    auto bus = QDBusConnection::sessionBus();
    const auto portal
        = bus.call(QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.DBus.Introspectable", "Introspect"),
            QDBus::Block, 2000);
    const std::string extension
        = std::string("the clipboard cannot be reached: install and enable the GNOME Shell extension ")
        + gnomeExtensionUUID + "; GNOME offers no clipboard to programs";
    if (portal.type() != QDBusMessage::ReplyMessage || portal.arguments().isEmpty())
        m_withoutExtension = extension + " and the desktop portal does not answer";
    else if (!portal.arguments().first().toString().contains(QLatin1String("org.freedesktop.portal.Clipboard")))
        m_withoutExtension = extension
            + " and this desktop portal has no Clipboard interface (xdg-desktop-portal 1.18 or later has one)";
    else
        m_withoutExtension
            = extension + ", and the desktop portal's Clipboard works only within its remote desktop session";
    text();
}

bool GnomeClipboard::answered(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage) {
        m_whyNot.clear();
        return true;
    }
    const QDBusError error(reply);
    if (error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod
        || error.type() == QDBusError::UnknownInterface || error.type() == QDBusError::ServiceUnknown)
        m_whyNot = m_withoutExtension;
    else if (error.type() == QDBusError::AccessDenied)
        m_whyNot = "the clipboard cannot be reached: " + error.message().toStdString();
    else
        m_whyNot = "the clipboard cannot be reached: GNOME Shell's extension did not answer ("
            + error.message().toStdString() + ")";
    return false;
}

void GnomeClipboard::setText(const std::string& text)
{
    auto message = extensionCall("SetClipboardText");
    message << QString::fromStdString(text);
    answered(call(message));
}

std::string GnomeClipboard::text()
{
    const auto reply = call(extensionCall("GetClipboardText"));
    if (!answered(reply) || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().toString().toStdString();
}

void GnomeClipboard::place(const std::string& text)
{
    auto message = extensionCall("PlaceClipboardText");
    message << QString::fromStdString(text);
    const auto reply = call(message);
    m_placed.reset();
    if (answered(reply) && !reply.arguments().isEmpty())
        m_placed = reply.arguments().first().toULongLong();
}

bool GnomeClipboard::holdsPlaced()
{
    if (!m_placed)
        return false;
    const auto reply = call(extensionCall("ClipboardChange"));
    return answered(reply) && !reply.arguments().isEmpty() && reply.arguments().first().toULongLong() == *m_placed;
}

bool GnomeClipboard::restore(const std::string& text)
{
    if (!m_placed)
        return false;
    auto message = extensionCall("RestoreClipboardText");
    message << QString::fromStdString(text) << qulonglong(*m_placed);
    m_placed.reset();
    const auto reply = call(message);
    return answered(reply) && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

std::string GnomeClipboard::whyUnavailable() const
{
    return m_whyNot;
}

} // namespace tessil
