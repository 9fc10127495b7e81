// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "screen/I420Picture.h"

#include <cstdint>

namespace tessil {

// A screen's image as a capture reads it: 32 bits a pixel, blue, green, red and alpha or padding in memory (red
// first where redFirst is set), rows stride bytes apart, top row first unless bottomUp.
struct ScreenPixels {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    bool redFirst = false;
    bool bottomUp = false;
};

// Fills the picture, at its own size, from the screen's image: scaled with a box filter (into scaled, kept by the
// caller so that it is allocated once) and converted to BT.601 limited range.
void convertScreen(const ScreenPixels& screen, I420Picture& picture, Bytes& scaled);

} // namespace tessil
