// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <atomic>
#include <fcntl.h>

namespace tessil {

namespace portal {

    // Blocks the calling thread until the portal replies or the timeout passes. A bus error, a
    // timeout or a reply that is not a map makes the reply invalid, and the bus's own error text
    // becomes the failure.
    Result<QVariantMap, std::string> properties(const QDBusConnection& bus, const QString& interface)
    {
        constexpr int timeoutMs = 5000;
        auto message = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        message << interface;
        const QDBusReply<QVariantMap> reply = bus.call(message, QDBus::Block, timeoutMs);
        if (!reply.isValid())
            return fail(reply.error().message().toStdString());
        return reply.value();
    }

    // The modes are bits of a mask, and metadata wins when both are offered: 7 gives 4, 3 gives 2,
    // and 1 gives 0.
    std::uint32_t cursorMode(std::uint32_t available)
    {
        if (available & cursorMetadata)
            return cursorMetadata;
        if (available & embeddedCursor)
            return embeddedCursor;
        return 0;
    }

    namespace {
        // A pair of integers of the portal's results ("position" and "size" of a stream).
        std::optional<std::pair<int, int>> intPair(const QVariant& value)
        {
            // A property missing from the stream's map arrives here as an invalid variant and ends
            // as no pair.
            if (!value.canConvert<QDBusArgument>())
                return std::nullopt;
            const auto argument = value.value<QDBusArgument>();
            // The type is checked before the structure is entered, so a value of another shape is
            // turned away instead of being read as two integers.
            if (argument.currentType() != QDBusArgument::StructureType)
                return std::nullopt;
            int first = 0;
            int second = 0;
            argument.beginStructure();
            argument >> first >> second;
            argument.endStructure();
            return std::pair(first, second);
        }
    } // namespace

    std::optional<Stream> firstStream(const QVariant& value)
    {
        if (!value.canConvert<QDBusArgument>())
            return std::nullopt;
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::ArrayType)
            return std::nullopt;
        std::optional<Stream> first;
        argument.beginArray();
        while (!argument.atEnd()) {
            // Each element is a structure of the node id followed by its properties, and has to be
            // read in that order.
            Stream stream;
            QVariantMap properties;
            argument.beginStructure();
            argument >> stream.node >> properties;
            argument.endStructure();
            // Later streams are still read in full, since reading is what moves the argument
            // towards its end; only their values are dropped.
            if (first)
                continue;
            // Position and size are each optional: one that is missing leaves its zeros in the
            // stream.
            if (auto position = intPair(properties.value(QStringLiteral("position")))) {
                stream.x = position->first;
                stream.y = position->second;
            }
            if (auto size = intPair(properties.value(QStringLiteral("size")))) {
                stream.width = size->first;
                stream.height = size->second;
            }
            first = stream;
        }
        argument.endArray();
        return first;
    }

    // Blocks for up to timeoutMs. On success the caller owns the descriptor and has to close it.
    Result<int, std::string> openPipeWireRemote(const QDBusConnection& bus, const QString& handle, int timeoutMs)
    {
        auto message = QDBusMessage::createMethodCall(service, path, screenCast, "OpenPipeWireRemote");
        message.setArguments({ QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap() });
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(message, QDBus::Block, timeoutMs);
        if (!reply.isValid()) {
            const auto type = reply.error().type();
            // No answer in time is reported apart from a refusal. The seconds are a whole-number
            // division, so 1500 ms reads as 1 s.
            if (type == QDBusError::NoReply || type == QDBusError::Timeout)
                return fail("the desktop portal did not open a PipeWire remote within "
                    + std::to_string(timeoutMs / 1000) + " s");
            return fail("the desktop portal opened no PipeWire remote: " + reply.error().message().toStdString());
        }
        // The descriptor of the reply closes with it.
        const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        // The copy gets the lowest free number from 3 up, clear of the standard streams, and
        // closes on exec. It fails, for example, when the process has no descriptors left.
        if (fd < 0)
            return fail(std::string("the PipeWire remote's descriptor could not be kept"));
        return fd;
    }

} // namespace portal

PortalRequest::PortalRequest(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

PortalRequest::~PortalRequest()
{
    unwatch();
}

QString PortalRequest::nextToken()
{
    // One counter serves all instances and is atomic, so requests made on different threads still
    // get different names. The first is tessil1.
    static std::atomic<std::uint64_t> tokens = 0;
    return QStringLiteral("tessil%1").arg(++tokens);
}

// With the unique name ":1.42" and the token "tessil7" the path ends in "/request/1_42/tessil7".
QString PortalRequest::requestPath(const QString& token) const
{
    // The portal names the request from the caller's unique name, without its colon and with its dots as
    // underscores, and the token.
    auto sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return portal::path + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Only one path is followed at a time, so the earlier subscription goes first.
void PortalRequest::watch(const QString& path)
{
    unwatch();
    m_path = path;
    m_bus.connect(portal::service, path, portal::request, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

// An empty path means nothing is subscribed. The path is cleared last because the disconnect must
// name the same one as the connect.
void PortalRequest::unwatch()
{
    if (m_path.isEmpty())
        return;
    m_bus.disconnect(portal::service, m_path, portal::request, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    m_path.clear();
}

// Raising the number makes a method reply still on its way stale. Nothing is sent to the portal;
// the request is only forgotten here.
void PortalRequest::cancel()
{
    ++m_call;
    unwatch();
    m_handler = {};
}

void PortalRequest::call(
    const QString& interface, const QString& method, QVariantList arguments, QVariantMap options, Handler handler)
{
    cancel();
    // Taken after cancel() has raised the number, so it identifies this call in the reply's
    // callback below.
    const auto call = m_call;
    m_handler = std::move(handler);
    const auto token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    watch(requestPath(token));
    auto message = QDBusMessage::createMethodCall(portal::service, portal::path, interface, method);
    // The options map goes in as one last argument, after the method's own.
    arguments << options;
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, call, method] {
        // The watcher is still emitting its signal here, so it is deleted later, from the event
        // loop.
        watcher->deleteLater();
        // The Response signal can come before the method's reply. deliver() has then raised the
        // number, and going on would subscribe again to a finished request.
        if (m_call != call || !m_handler)
            return;
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // Only an error ends the request here. A successful reply merely names the request object;
        // the answer itself comes through onResponse().
        if (reply.isError()) {
            deliver({ PortalAnswer::Outcome::failed, {},
                "the desktop portal refused " + method.toStdString() + ": " + reply.error().message().toStdString() });
            return;
        }
        // A portal older than the handle tokens names the request otherwise: follow the one it gave.
        if (const auto path = reply.value().path(); path != m_path)
            watch(path);
    });
}

void PortalRequest::onResponse(uint response, const QVariantMap& results, const QDBusMessage& message)
{
    // An answer already on its way when the request was given up is not this request's.
    if (message.path() != m_path || !m_handler)
        return;
    using Outcome = PortalAnswer::Outcome;
    // The portal's code 0 is granted and 1 is refused; any other counts as ended. The results are
    // passed on in each case.
    deliver({ response == 0 ? Outcome::granted : response == 1 ? Outcome::refused : Outcome::ended, results, {} });
}

// Everything is reset before the handler runs, so the handler may start the next call() on this
// same object. Resetting afterwards would wipe out that new call's handler and subscription.
void PortalRequest::deliver(const PortalAnswer& answer)
{
    auto handler = std::exchange(m_handler, {});
    unwatch();
    ++m_call;
    handler(answer);
}

PortalRestoreToken::PortalRestoreToken(Defaults* defaults, std::string key)
    : m_defaults(defaults)
    , m_key(std::move(key))
{ }

// No store, no value, a value that is not a string and an empty string all count as no token.
std::optional<QString> PortalRestoreToken::stored() const
{
    if (!m_defaults)
        return std::nullopt;
    auto token = m_defaults->value(m_key);
    if (!token || !token->is_string() || token->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(token->get<std::string>());
}

void PortalRestoreToken::startAnswered(const QVariantMap& results)
{
    if (!m_defaults)
        return;
    // A missing entry converts to an empty string, so it takes the same way as an empty token: the
    // one kept is spent and is removed.
    const auto token = results.value(QStringLiteral("restore_token")).toString();
    if (token.isEmpty())
        forget();
    else
        m_defaults->setValue(m_key, token.toStdString());
}

void PortalRestoreToken::forget()
{
    // The store is changed only when it holds a value under the key, so forgetting twice does no
    // harm.
    if (m_defaults && m_defaults->value(m_key))
        m_defaults->removeValue(m_key);
}

} // namespace tessil
