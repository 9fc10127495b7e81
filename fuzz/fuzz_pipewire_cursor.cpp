// SPDX-License-Identifier: GPL-3.0-or-later
// A screen's stream carries the cursor as metadata the compositor writes. The first eight input bytes give the
// stream's size, the picture's and the area's origin; the rest is a series of metadata blocks, each a two-byte
// length and that many bytes, read and drawn one after another as buffers come. The pointer never leaves the
// area, and drawing stays within the picture.
#include "platform/pipewire/PipeWireCursor.h"

#include "FuzzCheck.h"

#include <spa/buffer/meta.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t header = 8;
    if (size < header)
        return 0;
    // Streams up to 4096 pixels a side, pictures scaled down from them, as the capture's are.
    const int streamWidth = 1 + ((data[0] | data[1] << 8) & 0xfff);
    const int streamHeight = 1 + ((data[2] | data[3] << 8) & 0xfff);
    tessil::I420Picture picture;
    picture.resize(std::min(streamWidth, 1 + data[4] % 64), std::min(streamHeight, 1 + data[5] % 64));
    const tessil::CaptureArea area { double(std::int8_t(data[6])) * 100, double(std::int8_t(data[7])) * 100,
        double(streamWidth) / 2, double(streamHeight) / 2, 2 };

    tessil::PipeWireCursor cursor;
    std::size_t at = header;
    // The metadata lies aligned in a buffer's memory, as PipeWire lays it out.
    std::vector<std::uint64_t> storage;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        storage.assign((length + 7) / 8, 0);
        if (length > 0)
            std::memcpy(storage.data(), data + at, length);
        at += length;
        spa_meta meta { SPA_META_Cursor, std::uint32_t(length), storage.data() };
        if (cursor.read(length > 0 ? &meta : nullptr)) {
            cursor.restore(picture);
            cursor.draw(picture, streamWidth, streamHeight);
        }
        if (cursor.known()) {
            const auto [x, y] = cursor.pointer(area, streamWidth, streamHeight);
            check(x >= area.x && x <= area.x + area.width && y >= area.y && y <= area.y + area.height);
        }
    }
    return 0;
}
