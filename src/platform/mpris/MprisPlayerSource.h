// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/PlayerSource.h"

#include <QDBusConnection>

namespace tessil {

// The players on a D-Bus session bus that speak MPRIS: every name under org.mpris.MediaPlayer2 but the
// playerctl daemon's, which only mirrors the others. Each call waits at most callTimeoutMs for the players,
// which are asked all at once, so one that hangs holds the caller back no longer than that.
class MprisPlayerSource final : public PlayerSource {
public:
    static constexpr int callTimeoutMs = 150;

    // Players named in preferred come first, in that order; the rest follow sorted by bus name. A name there
    // is a bus name, its part after org.mpris.MediaPlayer2., or that part's first word ("mpv" for
    // org.mpris.MediaPlayer2.mpv.instance42).
    MprisPlayerSource(QDBusConnection bus, std::vector<std::string> preferred);

    std::vector<PlayerState> players() override;
    void seek(const std::string& id, std::int64_t seconds) override;
    std::string whyUnavailable() const override;

    // The bus names in the order in which they are asked.
    std::vector<std::string> order(std::vector<std::string> busNames) const;

private:
    QDBusConnection m_bus;
    std::vector<std::string> m_preferred;
};

} // namespace tessil
