// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

namespace tessil {

// Trusted when the compositor offers both virtual devices, the pointer's and the keyboard's; otherwise the line
// names the protocol that is missing.
class WaylandTrustProvider final : public TrustProvider {
public:
    bool trusted() override;
    std::string whyUntrusted() override;
};

} // namespace tessil
