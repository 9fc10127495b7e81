// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PromptCooldown.h"

#include <algorithm>

namespace tessil {

// Keeps one wait per source, lengthened by unanswered and erased by approved. Old entries are
// dropped on each query or new wait, so no timer is needed.
PromptCooldown::PromptCooldown(Delays delays, Clock clock)
    : m_delays(delays)
    , m_clock(std::move(clock))
{ }

bool PromptCooldown::waiting(const std::string& source)
{
    const auto now = m_clock();
    forgetOld(now);
    auto found = m_waits.find(source);
    return found != m_waits.end() && now < found->second.until;
}

void PromptCooldown::unanswered(const std::string& source)
{
    const auto now = m_clock();
    forgetOld(now);
    auto [found, fresh] = m_waits.try_emplace(source, Wait { now, m_delays.first });
    // An entry that outlived forgetOld doubles: with 15 seconds and 4 minutes the waits run 15,
    // 30, 60, 120, 240, then stay at 240. A fresh entry keeps the first delay.
    if (!fresh)
        found->second.length = std::min(found->second.length * 2, m_delays.longest);
    found->second.until = now + found->second.length;
}

void PromptCooldown::approved(const std::string& source)
{
    m_waits.erase(source);
}

void PromptCooldown::forgetOld(std::chrono::steady_clock::time_point now)
{
    // A source quiet for longest after its wait starts again from the first delay.
    std::erase_if(m_waits, [&](const auto& entry) { return now >= entry.second.until + m_delays.longest; });
}

} // namespace tessil
