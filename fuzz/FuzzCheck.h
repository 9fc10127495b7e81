// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

// A property every input must keep; libFuzzer reports the input that breaks it as a crash.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}
