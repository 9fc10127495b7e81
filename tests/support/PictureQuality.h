// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace tessil::test {

// Peak signal-to-noise ratio of two equally long 8-bit sample arrays, in decibels; infinite when equal.
inline double psnr(ByteView a, ByteView b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace tessil::test
