// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/HandshakeThrottle.h"

#include <algorithm>

namespace tessil {

HandshakeThrottle::HandshakeThrottle(Limits limits, Clock clock)
    : m_limits(limits)
    , m_clock(std::move(clock))
{ }

std::optional<HandshakeThrottle::Attempt> HandshakeThrottle::begin(const std::string& source, Kind kind)
{
    const auto now = m_clock();
    forgetExpired(now);
    if (kind == Kind::pairing) {
        if (count(Kind::pairing, nullptr) >= m_limits.total || count(Kind::pairing, &source) >= m_limits.perSource)
            return std::nullopt;
    } else {
        if (count(Kind::reconnection, &source) >= m_limits.reconnectionsPerSource)
            return std::nullopt;
        if (count(Kind::reconnection, nullptr) >= maxReconnections) {
            auto oldest = std::find_if(m_entries.begin(), m_entries.end(),
                [](const Entry& entry) { return entry.kind == Kind::reconnection; });
            m_entries.erase(oldest);
        }
    }
    m_entries.push_back({ m_next, source, kind, now });
    return m_next++;
}

std::optional<HandshakeThrottle::Attempt> HandshakeThrottle::escalate(Attempt reconnection, const std::string& source)
{
    auto pairing = begin(source, Kind::pairing);
    if (pairing)
        verified(reconnection);
    return pairing;
}

void HandshakeThrottle::verified(Attempt attempt)
{
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.attempt == attempt; });
}

void HandshakeThrottle::forgetExpired(std::chrono::steady_clock::time_point now)
{
    while (!m_entries.empty() && now - m_entries.front().start >= m_limits.window)
        m_entries.pop_front();
}

std::size_t HandshakeThrottle::count(Kind kind, const std::string* source) const
{
    return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(),
        [&](const Entry& entry) { return entry.kind == kind && (!source || entry.source == *source); }));
}

} // namespace tessil
