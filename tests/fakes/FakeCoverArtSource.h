// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "nowplaying/CoverArtSource.h"

#include <map>
#include <vector>

namespace tessil {

// Records the addresses asked for and holds their callbacks until the test answers them.
class FakeCoverArtSource final : public CoverArtSource {
public:
    void load(const std::string& url, Done done) override
    {
        requested.push_back(url);
        pending.emplace_back(url, std::move(done));
    }

    // Answers every request still open with the bytes the test gives for its address, nothing for others.
    void answerAll(const std::map<std::string, Bytes>& pictures)
    {
        auto open = std::move(pending);
        pending.clear();
        for (auto& [url, done] : open) {
            auto found = pictures.find(url);
            done(found == pictures.end() ? std::nullopt : std::optional<Bytes>(found->second));
        }
    }

    std::vector<std::string> requested;
    std::vector<std::pair<std::string, Done>> pending;
};

} // namespace tessil
