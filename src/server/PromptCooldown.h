// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace tessil {

// Keeps one source from holding the question to the user. After a question about a phone from a source ends
// without a pairing (cancelled, timed out, or the phone left), that source may not be asked about again for a
// while: first, doubled at each such end that follows within longest of the last wait, at most longest. An
// approval of a phone from the source starts it afresh.
class PromptCooldown {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Delays {
        std::chrono::steady_clock::duration first = std::chrono::seconds(15);
        std::chrono::steady_clock::duration longest = std::chrono::minutes(4);
    };

    PromptCooldown(Delays delays, Clock clock);

    // Whether the source must wait before it may be asked about again.
    bool waiting(const std::string& source);
    void unanswered(const std::string& source);
    void approved(const std::string& source);

private:
    struct Wait {
        std::chrono::steady_clock::time_point until;
        std::chrono::steady_clock::duration length;
    };

    void forgetOld(std::chrono::steady_clock::time_point now);

    Delays m_delays;
    Clock m_clock;
    std::map<std::string, Wait> m_waits;
};

} // namespace tessil
