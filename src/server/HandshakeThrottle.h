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
// with a verified phone: approved by the user or proven by its stored key. A new attempt is refused while the
// window holds perSource attempts from its source or total attempts in all.
class HandshakeThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Attempt = std::uint64_t;

    struct Limits {
        std::size_t perSource = 5;
        std::size_t total = 60;
        std::chrono::steady_clock::duration window = std::chrono::seconds(60);
    };

    explicit HandshakeThrottle(Limits limits, Clock clock = std::chrono::steady_clock::now);

    // A new attempt from source, or nothing while the limits refuse one.
    [[nodiscard]] std::optional<Attempt> begin(const std::string& source);
    // The attempt ended with a verified phone: it no longer counts.
    void verified(Attempt attempt);

private:
    struct Entry {
        Attempt attempt;
        std::string source;
        std::chrono::steady_clock::time_point start;
    };

    void forgetExpired(std::chrono::steady_clock::time_point now);

    Limits m_limits;
    Clock m_clock;
    Attempt m_next = 1;
    // Oldest first; never more than limits.total entries.
    std::deque<Entry> m_entries;
};

} // namespace tessil
