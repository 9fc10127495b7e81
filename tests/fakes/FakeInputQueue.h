// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/InputQueue.h"

#include <vector>

namespace tessil {

// Records the input in call order instead of injecting it.
class FakeInputQueue final : public InputQueue {
public:
    // The arguments of one pressShortcut() call, kept together so that a test can compare them in
    // one step.
    struct Shortcut {
        KeyStroke stroke;
        std::vector<Modifier> mods;
        std::chrono::milliseconds delay;

        bool operator==(const Shortcut&) const = default;
    };

    void handle(Message message) override { handled.push_back(std::move(message)); }
    void installKeyMap(KeyMap map) override { keyMaps.push_back(std::move(map)); }
    void pressShortcut(KeyStroke stroke, std::vector<Modifier> mods, std::chrono::milliseconds delay) override
    {
        shortcuts.push_back({ std::move(stroke), std::move(mods), delay });
    }
    void releaseAll() override { ++releases; }
    std::string whyUnavailable() const override { return {}; }

    // Each kind of call has a list of its own: order is kept within a list, but not between a
    // message, a key map and a shortcut.
    std::vector<Message> handled;
    std::vector<KeyMap> keyMaps;
    std::vector<Shortcut> shortcuts;
    // Counts only, so it does not tell at which point among the other calls a release came.
    int releases = 0;
};

} // namespace tessil
