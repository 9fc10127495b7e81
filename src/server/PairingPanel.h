// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace tessil {

// Asks the user at this computer whether to pair a phone, showing the code both screens show.
// For each show exactly one of onPair and onCancel is called, once, on the main thread — onCancel also
// when 120 seconds pass without an answer — unless a later show or a hide comes first; then neither is.
class PairingPanel {
public:
    virtual ~PairingPanel() = default;

    virtual void show(const std::string& code, const std::string& device, std::function<void()> onPair,
        std::function<void()> onCancel)
        = 0;
    virtual void hide() = 0;
};

} // namespace tessil
