// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/control/ControlHandler.h"
#include "server/PairingPanel.h"

#include <optional>
#include <string>

namespace tessil {

// A pairing panel whose pending request can also be answered from elsewhere: `tessil approve` and `tessil deny` on
// the control socket. Whichever answer comes first counts; either way the request ends as the user's own answer
// ends it.
class PairingQuestion : public PairingPanel {
public:
    // The request waiting for an answer, with the phone's name as it sent it.
    virtual std::optional<ControlHandler::PairingRequest> pending() const = 0;
    // Pairs or cancels the pending request. Nothing happens when none is pending, or when code is given and is not
    // the pending request's code.
    virtual ControlHandler::PairingAnswer answerElsewhere(bool pair, const std::string& code) = 0;
};

} // namespace tessil
