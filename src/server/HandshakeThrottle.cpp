// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/HandshakeThrottle.h"

#include <algorithm>

namespace tessil {

HandshakeThrottle::HandshakeThrottle(Limits limits, Clock clock)
    : m_limits(limits)
    , m_clock(std::move(clock))
{ }

std::optional<HandshakeThrottle::Attempt> HandshakeThrottle::begin(const std::string& source)
{
    const auto now = m_clock();
    forgetExpired(now);
    if (m_entries.size() >= m_limits.total)
        return std::nullopt;
    auto fromSource
        = std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.source == source; });
    if (static_cast<std::size_t>(fromSource) >= m_limits.perSource)
        return std::nullopt;
    m_entries.push_back({ m_next, source, now });
    return m_next++;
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

} // namespace tessil
