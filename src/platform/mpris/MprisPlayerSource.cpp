// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mpris/MprisPlayerSource.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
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

void MprisPlayerSource::call(const QDBusMessage& message, std::function<void(const QDBusMessage& reply)> then)
{
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

void MprisPlayerSource::players(PlayersHandler done)
{
    if (!m_bus.isConnected()) {
        done({});
        return;
    }
    auto list = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    call(list, [this, done = std::move(done)](const QDBusMessage& names) {
        if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty()) {
            done({});
            return;
        }
        std::vector<std::string> busNames;
        for (const QString& name : names.arguments().at(0).toStringList()) {
            if (name.startsWith(prefix) && name != QLatin1String("org.mpris.MediaPlayer2.playerctld"))
                busNames.push_back(name.toStdString());
        }
        busNames = order(std::move(busNames));
        if (busNames.empty()) {
            done({});
            return;
        }

        // Every question goes out at once; the answer is given when the last has come back.
        struct Gathering {
            std::vector<PlayerState> players;
            std::vector<QVariantMap> properties;
            std::vector<QString> identities;
            std::size_t waiting = 0;
            PlayersHandler done;
        };
        auto gathering = std::make_shared<Gathering>();
        gathering->properties.resize(busNames.size());
        gathering->identities.resize(busNames.size());
        gathering->waiting = 2 * busNames.size();
        gathering->done = done;
        for (const auto& id : busNames)
            gathering->players.push_back({ .id = id, .track = std::nullopt });
        auto answered = [gathering] {
            if (--gathering->waiting > 0)
                return;
            for (std::size_t i = 0; i < gathering->players.size(); ++i) {
                auto& state = gathering->players[i];
                if (gathering->properties[i].isEmpty())
                    continue;
                QString name = gathering->identities[i];
                if (name.isEmpty())
                    name = QString::fromStdString(state.id).mid(prefix.size());
                state.track = trackFrom(gathering->properties[i], name);
            }
            gathering->done(std::move(gathering->players));
        };
        for (std::size_t i = 0; i < busNames.size(); ++i) {
            auto getAll = playerCall(busNames[i], properties, QStringLiteral("GetAll"));
            getAll << playerInterface;
            call(getAll, [gathering, answered, i](const QDBusMessage& reply) {
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    gathering->properties[i] = toMap(reply.arguments().at(0));
                answered();
            });
            auto get = playerCall(busNames[i], properties, QStringLiteral("Get"));
            get << rootInterface << QStringLiteral("Identity");
            call(get, [gathering, answered, i](const QDBusMessage& reply) {
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    gathering->identities[i] = unwrap(reply.arguments().at(0)).toString();
                answered();
            });
        }
    });
}

void MprisPlayerSource::seek(const std::string& id, std::int64_t seconds, std::function<void()> done)
{
    if (!m_bus.isConnected()) {
        done();
        return;
    }
    auto get = playerCall(id, properties, QStringLiteral("Get"));
    get << playerInterface << QStringLiteral("Metadata");
    call(get, [this, id, seconds, done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            done();
            return;
        }
        move(id, seconds, toMap(unwrap(reply.arguments().at(0))), done);
    });
}

void MprisPlayerSource::move(
    const std::string& id, std::int64_t seconds, const QVariantMap& metadata, std::function<void()> done)
{
    const QString trackId = toPath(metadata.value(QStringLiteral("mpris:trackid")));
    const qlonglong length = metadata.value(QStringLiteral("mpris:length")).toLongLong();
    qlonglong target = microseconds(seconds);
    if (length > 0)
        target = std::min(target, length - 1);

    // Answered once the player has moved, so that it is asked for its position only after that.
    auto finished = [done](const QDBusMessage&) { done(); };
    if (!trackId.isEmpty() && trackId != noTrack) {
        auto move = playerCall(id, playerInterface, QStringLiteral("SetPosition"));
        move << QVariant::fromValue(QDBusObjectPath(trackId)) << target;
        call(move, finished);
        return;
    }
    // Without a track id only a relative move is possible.
    auto position = playerCall(id, properties, QStringLiteral("Get"));
    position << playerInterface << QStringLiteral("Position");
    call(position, [this, id, target, done, finished](const QDBusMessage& current) {
        if (current.type() != QDBusMessage::ReplyMessage || current.arguments().isEmpty()) {
            done();
            return;
        }
        auto relative = playerCall(id, playerInterface, QStringLiteral("Seek"));
        relative << qlonglong(target - std::max<qlonglong>(0, unwrap(current.arguments().at(0)).toLongLong()));
        call(relative, finished);
    });
}

std::string MprisPlayerSource::whyUnavailable() const
{
    if (m_bus.isConnected())
        return {};
    return "music players cannot be followed: no D-Bus session bus can be reached";
}

} // namespace tessil
