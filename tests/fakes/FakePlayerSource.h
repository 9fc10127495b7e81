// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "nowplaying/PlayerSource.h"

#include <functional>
#include <utility>

namespace tessil {

// Answers at once with the players the test sets; records every seek and counts the polls.
class FakePlayerSource final : public PlayerSource {
public:
    void players(PlayersHandler done) override
    {
        ++polls;
        if (beforePoll)
            beforePoll(*this);
        done(running);
    }
    void seek(const std::string& id, std::int64_t seconds, std::function<void()> done) override
    {
        seeks.emplace_back(id, seconds);
        done();
    }
    std::string whyUnavailable() const override { return {}; }

    std::vector<PlayerState> running;
    std::function<void(FakePlayerSource&)> beforePoll; // lets a test change the players from one poll to the next
    int polls = 0;
    std::vector<std::pair<std::string, std::int64_t>> seeks;
};

} // namespace tessil
