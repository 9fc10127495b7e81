// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mpris/MprisPlayerSource.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessil {

namespace {

    const QString prefix = QStringLiteral("org.mpris.MediaPlayer2.");
    const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
    const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
    const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // The track id MPRIS reserves for "no track".
    const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

    QDBusMessage playerCall(const std::string& id, const QString& interface, const QString& method)
    {
        auto message = QDBusMessage::createMethodCall(QString::fromStdString(id), path, interface, method);
        // A player that has quit is never started again by asking it.
        message.setAutoStartService(false);
        return message;
    }

    // Values inside variants arrive demarshalled or as a raw argument depending on their signature.
    QVariantMap toMap(const QVariant& value)
    {
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
        return value.toMap();
    }

    QStringList toStrings(const QVariant& value)
    {
        if (value.canConvert<QDBusArgument>())
            return qdbus_cast<QStringList>(value.value<QDBusArgument>());
        if (value.metaType().id() == QMetaType::QString)
            return { value.toString() };
        return value.toStringList();
    }

    QString toPath(const QVariant& value)
    {
        if (value.canConvert<QDBusObjectPath>())
            return value.value<QDBusObjectPath>().path();
        return value.toString();
    }

    QVariant unwrap(const QVariant& value)
    {
        return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    }

    // Rounded: a player moved to a second may land a hair before it (mpv reports 19.99 s after a move to 20).
    double wholeSeconds(qlonglong microseconds)
    {
        return microseconds > 0 ? double(microseconds / 1'000'000 + (microseconds % 1'000'000 >= 500'000)) : 0;
    }

    std::optional<PlayerTrack> trackFrom(const QVariantMap& player, const QString& identity)
    {
        const QString status = player.value(QStringLiteral("PlaybackStatus")).toString();
        if (status != QLatin1String("Playing") && status != QLatin1String("Paused"))
            return std::nullopt;
        const QVariantMap metadata = toMap(player.value(QStringLiteral("Metadata")));
        return PlayerTrack {
            .app = identity.toStdString(),
            .title = metadata.value(QStringLiteral("xesam:title")).toString().toStdString(),
            .artist
            = toStrings(metadata.value(QStringLiteral("xesam:artist"))).join(QStringLiteral(", ")).toStdString(),
            .album = metadata.value(QStringLiteral("xesam:album")).toString().toStdString(),
            .playing = status == QLatin1String("Playing"),
            .position = wholeSeconds(player.value(QStringLiteral("Position")).toLongLong()),
            .duration = wholeSeconds(metadata.value(QStringLiteral("mpris:length")).toLongLong()),
            .artUrl = metadata.value(QStringLiteral("mpris:artUrl")).toString().toStdString(),
        };
    }

    qlonglong microseconds(std::int64_t seconds)
    {
        constexpr std::int64_t limit = std::numeric_limits<qlonglong>::max() / 1'000'000;
        return seconds >= limit ? std::numeric_limits<qlonglong>::max() : qlonglong(seconds) * 1'000'000;
    }

} // namespace

MprisPlayerSource::MprisPlayerSource(QDBusConnection bus, std::vector<std::string> preferred)
    : m_bus(std::move(bus))
    , m_preferred(std::move(preferred))
{ }

std::vector<std::string> MprisPlayerSource::order(std::vector<std::string> busNames) const
{
    auto rank = [this](const std::string& name) {
        std::string suffix = name.substr(prefix.size());
        std::string word = suffix.substr(0, suffix.find('.'));
        for (std::size_t i = 0; i < m_preferred.size(); ++i) {
            if (m_preferred[i] == name || m_preferred[i] == suffix || m_preferred[i] == word)
                return i;
        }
        return m_preferred.size();
    };
    std::sort(busNames.begin(), busNames.end(), [&](const std::string& a, const std::string& b) {
        auto rankA = rank(a);
        auto rankB = rank(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    return busNames;
}

std::vector<PlayerState> MprisPlayerSource::players()
{
    if (!m_bus.isConnected())
        return {};
    auto list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    QDBusPendingReply<QStringList> names = m_bus.asyncCall(list, callTimeoutMs);
    names.waitForFinished();
    if (names.isError())
        return {};
    std::vector<std::string> busNames;
    for (const QString& name : names.value()) {
        if (name.startsWith(prefix) && name != QLatin1String("org.mpris.MediaPlayer2.playerctld"))
            busNames.push_back(name.toStdString());
    }
    busNames = order(std::move(busNames));

    // Every question goes out before any answer is awaited, so the waits overlap.
    struct Pending {
        QDBusPendingCall player;
        QDBusPendingCall identity;
    };
    std::vector<Pending> pending;
    for (const auto& id : busNames) {
        auto getAll = playerCall(id, properties, QStringLiteral("GetAll"));
        getAll << playerInterface;
        auto get = playerCall(id, properties, QStringLiteral("Get"));
        get << rootInterface << QStringLiteral("Identity");
        pending.push_back({ m_bus.asyncCall(getAll, callTimeoutMs), m_bus.asyncCall(get, callTimeoutMs) });
    }

    std::vector<PlayerState> players;
    for (std::size_t i = 0; i < busNames.size(); ++i) {
        QDBusPendingReply<QVariantMap> player = pending[i].player;
        QDBusPendingReply<QDBusVariant> identity = pending[i].identity;
        player.waitForFinished();
        identity.waitForFinished();
        PlayerState state { .id = busNames[i], .track = std::nullopt };
        if (!player.isError()) {
            QString name = identity.isError() ? QString() : identity.value().variant().toString();
            if (name.isEmpty())
                name = QString::fromStdString(busNames[i]).mid(prefix.size());
            state.track = trackFrom(player.value(), name);
        }
        players.push_back(std::move(state));
    }
    return players;
}

void MprisPlayerSource::seek(const std::string& id, std::int64_t seconds)
{
    if (!m_bus.isConnected())
        return;
    auto get = playerCall(id, properties, QStringLiteral("Get"));
    get << playerInterface << QStringLiteral("Metadata");
    QDBusPendingReply<QDBusVariant> reply = m_bus.asyncCall(get, callTimeoutMs);
    reply.waitForFinished();
    if (reply.isError())
        return;
    const QVariantMap metadata = toMap(reply.value().variant());
    const QString trackId = toPath(metadata.value(QStringLiteral("mpris:trackid")));
    const qlonglong length = metadata.value(QStringLiteral("mpris:length")).toLongLong();
    qlonglong target = microseconds(seconds);
    if (length > 0)
        target = std::min(target, length - 1);

    QDBusMessage move;
    if (!trackId.isEmpty() && trackId != noTrack) {
        move = playerCall(id, playerInterface, QStringLiteral("SetPosition"));
        move << QVariant::fromValue(QDBusObjectPath(trackId)) << target;
    } else {
        // Without a track id only a relative move is possible.
        auto position = playerCall(id, properties, QStringLiteral("Get"));
        position << playerInterface << QStringLiteral("Position");
        QDBusPendingReply<QDBusVariant> current = m_bus.asyncCall(position, callTimeoutMs);
        current.waitForFinished();
        if (current.isError())
            return;
        move = playerCall(id, playerInterface, QStringLiteral("Seek"));
        move << qlonglong(target - std::max<qlonglong>(0, unwrap(current.value().variant()).toLongLong()));
    }
    // Awaited, so that the players are asked for their position only once it has moved.
    m_bus.asyncCall(move, callTimeoutMs).waitForFinished();
}

std::string MprisPlayerSource::whyUnavailable() const
{
    if (m_bus.isConnected())
        return {};
    return "music players cannot be followed: no D-Bus session bus can be reached";
}

} // namespace tessil
