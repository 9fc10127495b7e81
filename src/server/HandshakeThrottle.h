// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tessil {

// Bounds how many pairing codes can be learnt and thrown away. A serverHello gives the peer everything it needs
// to compute that connection's pairing code before it commits to anything more, so a peer that drops the
// connection and tries again could search for a code equal to the one another phone shows. Every attempt (a
// serverHello sent) counts from its start for one window, whether it is still open or has ended, unless it ends
// with a verified phone: approved by the user or proven by its stored key.
//
// Attempts are of two kinds. A pairing (the phone is not known, so the user may be asked) is refused while the
// window holds perSource pairings from its source or total pairings in all. A reconnection of a known phone shows
// no code unless it turns into a pairing (escalate), so it has a budget of its own per source and none in all:
// strangers, however many, never use up the attempts of a paired phone on another address.
class HandshakeThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Attempt = std::uint64_t;

    enum class Kind {
        pairing,
        reconnection
    };

    struct Limits {
        std::size_t perSource = 5;
        std::size_t total = 60;
        std::size_t reconnectionsPerSource = 10;
        std::chrono::steady_clock::duration window = std::chrono::seconds(60);
    };

    explicit HandshakeThrottle(Limits limits, Clock clock = std::chrono::steady_clock::now);

    // A new attempt from source, or nothing while the limits refuse one.
    [[nodiscard]] std::optional<Attempt> begin(const std::string& source, Kind kind = Kind::pairing);
    // A reconnection that may lead to the user being asked after all: a pairing attempt from the same source that
    // replaces it, or nothing (and the reconnection still counts) while the pairing limits refuse one.
    [[nodiscard]] std::optional<Attempt> escalate(Attempt reconnection, const std::string& source);
    // The attempt ended with a verified phone: it no longer counts.
    void verified(Attempt attempt);

private:
    struct Entry {
        Attempt attempt;
        std::string source;
        Kind kind;
        std::chrono::steady_clock::time_point start;
    };

    // Reconnections held at most, from all sources; the oldest go first, which only loosens the limit on them.
    static constexpr std::size_t maxReconnections = 4096;

    void forgetExpired(std::chrono::steady_clock::time_point now);
    std::size_t count(Kind kind, const std::string* source) const;

    Limits m_limits;
    Clock m_clock;
    Attempt m_next = 1;
    // Oldest first.
    std::deque<Entry> m_entries;
};

} // namespace tessil
