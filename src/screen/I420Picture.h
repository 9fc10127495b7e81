// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"

namespace tessil {

// A picture in 8-bit 4:2:0 planar Y'CbCr, BT.601 limited range, rows packed: the luma plane is width wide, each
// chroma plane (width + 1) / 2 wide and (height + 1) / 2 high.
struct I420Picture {
    int width = 0;
    int height = 0;
    Bytes y;
    Bytes u;
    Bytes v;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    // Sizes the planes for a width and height.
    void resize(int newWidth, int newHeight)
    {
        width = newWidth;
        height = newHeight;
        y.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const auto chroma = static_cast<std::size_t>(chromaWidth()) * static_cast<std::size_t>(chromaHeight());
        u.resize(chroma);
        v.resize(chroma);
    }
};

} // namespace tessil
