// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/KeyMap.h"

namespace tessil {

// Hands out a copy of the map a test puts in place and counts how often it is asked.
class FakeKeyMapSource final : public KeyMapSource {
public:
    KeyMap current() override
    {
        ++reads;
        return map;
    }
    std::string whyUnavailable() const override { return {}; }

    KeyMap map;
    int reads = 0;
};

} // namespace tessil
