// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

namespace tessil {

class FakeTrustProvider final : public TrustProvider {
public:
    bool trusted() override
    {
        ++reads;
        return value;
    }
    std::string whyUntrusted() override { return value ? "" : "not trusted in this test"; }
    void phoneAdmitted() override { ++admitted; }

    bool value = true;
    int reads = 0;
    int admitted = 0;
};

} // namespace tessil
