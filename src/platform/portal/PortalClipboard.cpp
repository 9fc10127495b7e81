// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalClipboard.h"

#include "platform/desktop/UniqueFd.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalSession.h"
#include "platform/report/Report.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tessil {

namespace {

    constexpr auto transferTime = std::chrono::seconds(1);
    constexpr int callTimeoutMs = 1000;

    // The plain text formats, the one of the fewest surprises first: what is offered, and what is asked for of the
    // formats another program offers.
    const QStringList textFormats = { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
        QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT") };

    using Deadline = std::chrono::steady_clock::time_point;

    int millisecondsLeft(Deadline deadline)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? int(left.count()) : 0;
    }

    // Waits until the descriptor is ready for the events; false once the deadline has passed.
    bool ready(int fd, short events, Deadline deadline)
    {
        for (;;) {
            pollfd waiting { fd, events, 0 };
            const int result = ::poll(&waiting, 1, millisecondsLeft(deadline));
            if (result > 0)
                return true;
            if (result == 0 || errno != EINTR)
                return false;
        }
    }

    // The whole text from the descriptor, until its writer closes it; nothing when it does not within the time
    // or writes more than maxText.
    std::optional<std::string> readAll(int fd, Deadline deadline)
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            if (!ready(fd, POLLIN, deadline))
                return std::nullopt;
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got == 0)
                return text;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return std::nullopt;
            }
            if (text.size() + std::size_t(got) > PortalClipboard::maxText)
                return std::nullopt;
            text.append(buffer, std::size_t(got));
        }
    }

    bool writeAll(int fd, const std::string& text, Deadline deadline)
    {
        std::size_t written = 0;
        while (written < text.size()) {
            if (!ready(fd, POLLOUT, deadline))
                return false;
            const auto put = ::write(fd, text.data() + written, text.size() - written);
            if (put < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return false;
            }
            written += std::size_t(put);
        }
        return true;
    }

    // A copy of its own of the descriptor of a reply, which closes with the reply; non-blocking, so that a peer
    // that stops reading or writing cannot hold the main thread past the deadline.
    UniqueFd keep(const QDBusUnixFileDescriptor& descriptor)
    {
        const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return UniqueFd(fd);
    }

    QDBusMessage clipboardCall(const char* method, const QVariantList& arguments)
    {
        auto message = QDBusMessage::createMethodCall(portal::service, portal::path, portal::clipboard, method);
        message.setArguments(arguments);
        return message;
    }

    QStringList mimeTypes(const QVariant& value)
    {
        if (value.canConvert<QDBusArgument>()) {
            QStringList list;
            value.value<QDBusArgument>() >> list;
            return list;
        }
        return value.toStringList();
    }

} // namespace

PortalClipboard::PortalClipboard(std::shared_ptr<PortalSession> session)
    : m_session(std::move(session))
    , m_bus(m_session->bus())
{
    m_bus.connect(portal::service, portal::path, portal::clipboard, QStringLiteral("SelectionTransfer"), this,
        SLOT(onSelectionTransfer(QDBusMessage)));
    m_bus.connect(portal::service, portal::path, portal::clipboard, QStringLiteral("SelectionOwnerChanged"), this,
        SLOT(onSelectionOwnerChanged(QDBusMessage)));
}

PortalClipboard::~PortalClipboard()
{
    m_bus.disconnect(portal::service, portal::path, portal::clipboard, QStringLiteral("SelectionTransfer"), this,
        SLOT(onSelectionTransfer(QDBusMessage)));
    m_bus.disconnect(portal::service, portal::path, portal::clipboard, QStringLiteral("SelectionOwnerChanged"), this,
        SLOT(onSelectionOwnerChanged(QDBusMessage)));
}

QString PortalClipboard::clipboardSession() const
{
    const auto running = m_session->snapshot();
    return running.clipboard ? running.handle : QString();
}

void PortalClipboard::setText(const std::string& text)
{
    const auto session = clipboardSession();
    if (session.isEmpty())
        return;
    const auto reply = m_bus.call(clipboardCall("SetSelection",
                                      { QVariant::fromValue(QDBusObjectPath(session)),
                                          QVariantMap { { QStringLiteral("mime_types"), textFormats } } }),
        QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        report::warning("Clipboard: the desktop portal did not take the text: " + reply.errorMessage().toStdString(),
            reportDesktop());
        return;
    }
    m_offered = text;
    m_offeredIn = session;
}

std::string PortalClipboard::text()
{
    const auto session = clipboardSession();
    if (session.isEmpty())
        return {};
    // The portal would ask this very thread for its own text, which it could not answer while it waits.
    if (m_offered && m_offeredIn == session)
        return *m_offered;
    QString format = textFormats.first();
    if (!m_offers.isEmpty()) {
        format.clear();
        for (const auto& candidate : textFormats) {
            if (m_offers.contains(candidate)) {
                format = candidate;
                break;
            }
        }
        if (format.isEmpty())
            return {};
    }
    const QDBusReply<QDBusUnixFileDescriptor> reply
        = m_bus.call(clipboardCall("SelectionRead", { QVariant::fromValue(QDBusObjectPath(session)), format }),
            QDBus::Block, callTimeoutMs);
    // A clipboard that holds no text is refused the same way as one that holds nothing.
    if (!reply.isValid())
        return {};
    const auto fd = keep(reply.value());
    if (!fd)
        return {};
    return readAll(fd.get(), std::chrono::steady_clock::now() + transferTime).value_or(std::string());
}

void PortalClipboard::onSelectionTransfer(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    const auto session = arguments[0].value<QDBusObjectPath>().path();
    if (session.isEmpty() || session != clipboardSession())
        return;
    const auto format = arguments[1].toString();
    const auto serial = arguments[2].toUInt();
    const auto handle = QVariant::fromValue(QDBusObjectPath(session));
    bool handedOver = false;
    if (m_offered && m_offeredIn == session && textFormats.contains(format)) {
        const QDBusReply<QDBusUnixFileDescriptor> reply
            = m_bus.call(clipboardCall("SelectionWrite", { handle, serial }), QDBus::Block, callTimeoutMs);
        if (reply.isValid()) {
            // Closed before the portal hears it is done, so that its reader sees the text end.
            auto fd = keep(reply.value());
            handedOver = fd && writeAll(fd.get(), *m_offered, std::chrono::steady_clock::now() + transferTime);
        }
    }
    m_bus.call(clipboardCall("SelectionWriteDone", { handle, serial, handedOver }), QDBus::NoBlock);
}

void PortalClipboard::onSelectionOwnerChanged(const QDBusMessage& message)
{
    const auto arguments = message.arguments();
    if (arguments.size() != 2 || arguments[0].value<QDBusObjectPath>().path() != clipboardSession())
        return;
    const auto options = qdbus_cast<QVariantMap>(arguments[1]);
    if (options.value(QStringLiteral("session_is_owner")).toBool())
        return;
    m_offered.reset();
    m_offers = mimeTypes(options.value(QStringLiteral("mime_types")));
}

std::string PortalClipboard::whyUnavailable() const
{
    const auto running = m_session->snapshot();
    if (running.clipboard)
        return {};
    if (!m_session->lendsClipboard())
        return "the desktop portal has no clipboard to lend (xdg-desktop-portal 1.17 and later have one)";
    if (running.state == PortalSession::State::started)
        return "the desktop portal did not lend its clipboard to the remote control session";
    return "the desktop's clipboard is reached through the remote control session, which does not run: "
        + m_session->whyNot();
}

} // namespace tessil
