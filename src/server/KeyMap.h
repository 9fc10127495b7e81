// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tessil {

// The key that types one character on the keyboard layout in use, and whether Shift must be held for it.
struct KeyMapEntry {
    std::uint32_t code = 0;
    bool shift = false;

    bool operator==(const KeyMapEntry&) const = default;
};

// From one character (one grapheme cluster, UTF-8 in NFC, so canonically equivalent spellings meet) to the key
// that produces it. A shortcut that names a character is pressed as that character's key.
using KeyMap = std::unordered_map<std::string, KeyMapEntry>;

// Builds the key map of the current keyboard layout, read afresh at each call, on the main thread. The map is
// empty when no layout can be read.
class KeyMapSource {
public:
    virtual ~KeyMapSource() = default;

    virtual KeyMap current() = 0;
    // Why no layout can be read in this build or session; empty when it can.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
