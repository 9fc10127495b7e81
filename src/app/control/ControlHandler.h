// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/cli/HeadlessStatus.h"
#include "core/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace tessil {

// What a running instance does for the requests of the `tessil` commands on its control socket; called on
// the main thread.
class ControlHandler {
public:
    struct Phone {
        std::string id;
        std::string name;

        bool operator==(const Phone&) const = default;
    };

    // A phone waiting for the user to pair it: its name as it sent it, and the code both screens show.
    struct PairingRequest {
        std::string device;
        std::string code;

        bool operator==(const PairingRequest&) const = default;
    };
    enum class PairingAnswer {
        answered,
        nonePending,
        otherCode, // the request pending shows another code: it was left unanswered
    };

    virtual ~ControlHandler() = default;

    virtual std::vector<Phone> phones() = 0;
    // False when no paired phone has that id; nothing changes then. An error says why the change could not be
    // kept.
    virtual Result<bool, std::string> forget(const std::string& id) = 0;
    virtual Result<void, std::string> forgetAll() = 0;
    // Another `tessil` was started: brings this instance to the user's attention.
    virtual void show() = 0;
    // A front end whose pairing questions cannot be answered from elsewhere has none pending.
    virtual std::optional<PairingRequest> pairingRequest() { return std::nullopt; }
    // Pairs (or cancels) the pending request; with a code, only when the request shows that code.
    virtual PairingAnswer answerPairing(bool /*pair*/, const std::string& /*code*/)
    {
        return PairingAnswer::nonePending;
    }
    // What the instance serves and what it cannot; absent while it is still starting.
    virtual std::optional<HeadlessStatus> status() { return std::nullopt; }
};

} // namespace tessil
