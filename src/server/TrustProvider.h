// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tessil {

// Whether the input events this program posts reach the applications, read afresh at each call on the main
// thread; the phone shows it as the accessibility status.
class TrustProvider {
public:
    virtual ~TrustProvider() = default;

    virtual bool trusted() = 0;
    // While not trusted, one line for the user saying why; empty while trusted.
    virtual std::string whyUntrusted() = 0;
    // Which way input takes to the desktop and, where a way tried before it was passed over, why; one line for the
    // user, empty where the desktop has one way only.
    virtual std::string inputRoute() { return {}; }
    // A phone was admitted. Where the user must allow input first (a desktop that asks in a dialog), the asking
    // starts now, when it means something to the user.
    virtual void phoneAdmitted() { }
};

} // namespace tessil
