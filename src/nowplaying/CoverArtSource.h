// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <functional>
#include <optional>
#include <string>

namespace tessil {

// Turns the address of a track's cover art into the small JPEG the phones show.
class CoverArtSource {
public:
    using Done = std::function<void(std::optional<Bytes> jpeg)>;

    virtual ~CoverArtSource() = default;

    // Calls done exactly once, on the calling thread, perhaps before returning: with the picture at url as a
    // 256 × 256 JPEG, or with nothing when it cannot be had. Never calls it after its own destruction.
    virtual void load(const std::string& url, Done done) = 0;
};

} // namespace tessil
