// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

namespace tessil {

// On X11 nothing is granted: posted events reach the applications whenever the display is reachable and
// has the XTEST extension. Each call looks again, so a display that comes back is noticed.
class X11TrustProvider final : public TrustProvider {
public:
    bool trusted() override;
    std::string whyUntrusted() override;
};

} // namespace tessil
