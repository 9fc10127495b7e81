// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/wire/Message.h"
#include "server/KeyMap.h"

#include <chrono>
#include <string>
#include <vector>

namespace tessil {

// Carries the phone's input to the one injector on the input thread. Every call returns at once; its work runs
// later on that thread, in call order (a delayed call once its delay has passed), so the stream and the
// datagram paths never inject at the same time and a key map is never seen half-written.
class InputQueue {
public:
    virtual ~InputQueue() = default;

    // Carries out the input cases (isInputCase); every other case is ignored.
    virtual void handle(Message message) = 0;
    // Shortcuts that name a character use this map from now on.
    virtual void installKeyMap(KeyMap map) = 0;
    // Presses the key with the modifiers held, once `delay` has passed.
    virtual void pressShortcut(KeyStroke stroke, std::vector<Modifier> mods, std::chrono::milliseconds delay) = 0;
    // Releases every mouse button still held, so that nothing stays pressed once no phone is there to let go.
    virtual void releaseAll() = 0;
    // Why input is not injected in this build or session; empty when it is.
    virtual std::string whyUnavailable() const = 0;
};

} // namespace tessil
