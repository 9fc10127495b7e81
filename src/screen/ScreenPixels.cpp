// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/ScreenPixels.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

namespace tessil {

void convertScreen(const ScreenPixels& screen, I420Picture& picture, Bytes& scaled)
{
    const std::uint8_t* pixels = screen.data;
    int stride = screen.stride;
    // Read from the last row upwards: libyuv walks a negative stride as it does a positive one.
    if (screen.bottomUp) {
        pixels += std::ptrdiff_t(screen.height - 1) * stride;
        stride = -stride;
    }
    if (picture.width != screen.width || picture.height != screen.height) {
        // The channels' order does not matter to the scaling.
        scaled.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
        libyuv::ARGBScale(pixels, stride, screen.width, screen.height, scaled.data(), picture.width * 4, picture.width,
            picture.height, libyuv::kFilterBox);
        pixels = scaled.data();
        stride = picture.width * 4;
    }
    // libyuv's "ARGB" is B, G, R, A in memory, its "ABGR" R, G, B, A.
    const auto toI420 = screen.redFirst ? libyuv::ABGRToI420 : libyuv::ARGBToI420;
    toI420(pixels, stride, picture.y.data(), picture.width, picture.u.data(), picture.chromaWidth(), picture.v.data(),
        picture.chromaWidth(), picture.width, picture.height);
}

} // namespace tessil
