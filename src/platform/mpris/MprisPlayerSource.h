// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "nowplaying/PlayerSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace tessil {

// The players on a D-Bus session bus that speak MPRIS: every name under org.mpris.MediaPlayer2 but the
// playerctl daemon's, which only mirrors the others. Every call is asynchronous: the players are asked all at
// once, each for at most callTimeoutMs, so one that hangs delays the answer no longer than that and never holds
// up the main thread.
class MprisPlayerSource final : public PlayerSource {
public:
    static constexpr int callTimeoutMs = 150;

    // Players named in preferred come first, in that order; the rest follow sorted by bus name. A name there
    // is a bus name, its part after org.mpris.MediaPlayer2., or that part's first word ("mpv" for
    // org.mpris.MediaPlayer2.mpv.instance42).
    MprisPlayerSource(QDBusConnection bus, std::vector<std::string> preferred);

    void players(PlayersHandler done) override;
    // Replaces the names given at construction.
    void setPreferred(std::vector<std::string> preferred) { m_preferred = std::move(preferred); }
    void seek(const std::string& id, std::int64_t seconds, std::function<void()> done) override;
    std::string whyUnavailable() const override;

    // The bus names in the order in which they are asked.
    std::vector<std::string> order(std::vector<std::string> busNames) const;

private:
    // Sends the call; then runs on the reply, on this thread, unless this source is gone by then.
    void call(const QDBusMessage& message, std::function<void(const QDBusMessage& reply)> then);
    void move(const std::string& id, std::int64_t seconds, const QVariantMap& metadata, std::function<void()> done);

    QDBusConnection m_bus;
    // Owns the watchers of the calls in flight: they go with the source.
    QObject m_calls;
    std::vector<std::string> m_preferred;
};

} // namespace tessil
