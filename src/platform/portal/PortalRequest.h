// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"
#include "server/Defaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the desktop portal's sessions share: the portal's names, the calls that answer through a request object,
// the token that restores the user's consent, and the properties read at start.

namespace tessil {

namespace portal {
    inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    inline const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    inline const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
    inline const QString clipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
    inline const QString session = QStringLiteral("org.freedesktop.portal.Session");
    inline const QString request = QStringLiteral("org.freedesktop.portal.Request");

    // The screen-cast source of a whole monitor, and how the cursor shows in its stream.
    constexpr std::uint32_t monitorSource = 1;
    constexpr std::uint32_t embeddedCursor = 2;
    constexpr std::uint32_t cursorMetadata = 4;
    // persist_mode: no consent is remembered; or it is, until the user revokes it.
    constexpr std::uint32_t persistNot = 0;
    constexpr std::uint32_t persistUntilRevoked = 2;

    // The properties of one of the portal's interfaces ("version" among them), or why the portal did not give
    // them. A portal the bus starts on demand has a few seconds to answer.
    Result<QVariantMap, std::string> properties(const QDBusConnection& bus, const QString& interface);

    // The cursor mode a screen cast asks for among those the portal offers (its AvailableCursorModes): as metadata,
    // which tells the peek where the pointer is, else drawn in by the desktop; 0 when it offers neither.
    std::uint32_t cursorMode(std::uint32_t available);

    struct Stream {
        std::uint32_t node = 0;
        // Where the stream's picture lies in the desktop's coordinates.
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };
    // The first stream of a Start response's "streams" (a(ua{sv})).
    std::optional<Stream> firstStream(const QVariant& streams);

    // A copy of its own of the PipeWire remote OpenPipeWireRemote gives on the session, or why there is none.
    Result<int, std::string> openPipeWireRemote(const QDBusConnection& bus, const QString& handle, int timeoutMs);
} // namespace portal

// How a request of the desktop portal ended.
struct PortalAnswer {
    enum class Outcome {
        granted,
        // The user said no in the desktop's dialog.
        refused,
        // The portal ended the request otherwise.
        ended,
        // The call itself was refused; error says why.
        failed,
    };
    Outcome outcome = Outcome::failed;
    QVariantMap results;
    std::string error;
};

// The desktop portal's calls that answer through a request object's Response signal, one under way at a time. The
// answer is subscribed to before the call, so that one given at once is not missed. A new call, or cancel(),
// forgets the request under way: its answer is not delivered. Used on the thread it was made on.
class PortalRequest final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const PortalAnswer&)>;

    explicit PortalRequest(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalRequest() override;

    // A name for the next object the portal makes (a request or a session), unique in this program, so that two
    // sessions on one connection never follow each other's requests.
    static QString nextToken();

    // Calls the method with the arguments and the options (its handle_token added), and hands its answer over.
    void call(
        const QString& interface, const QString& method, QVariantList arguments, QVariantMap options, Handler handler);
    void cancel();

private slots:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message);

private:
    QString requestPath(const QString& token) const;
    void watch(const QString& path);
    void unwatch();
    void deliver(const PortalAnswer& answer);

    QDBusConnection m_bus;
    QString m_path;
    Handler m_handler;
    // Which call is under way: the reply to an older one is not followed.
    std::uint64_t m_call = 0;
};

// The token that restores the user's consent to a portal session at the next start, kept in the given store under
// its own key. The portal takes a token once: after every Start it answered, the token it gave replaces the one
// kept, and none is kept when it gave none.
class PortalRestoreToken {
public:
    // Without a store nothing is kept and nothing is sent: the desktop asks at every start.
    PortalRestoreToken(Defaults* defaults, std::string key);

    bool keeps() const { return m_defaults != nullptr; }
    std::optional<QString> stored() const;
    // After a Start the portal answered: its results.
    void startAnswered(const QVariantMap& results);
    void forget();

private:
    Defaults* m_defaults;
    std::string m_key;
};

// A QObject that threads other than its own may hold last: it is deleted on its own thread all the same.
template <class T> std::shared_ptr<T> shareAcrossThreads(T* object)
{
    return std::shared_ptr<T>(object, [](T* made) {
        if (made->thread() == QThread::currentThread())
            delete made;
        else
            made->deleteLater();
    });
}

} // namespace tessil
