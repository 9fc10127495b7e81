// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"

#include <cstddef>
#include <vector>

namespace tessil {

enum class LineBufferError {
    lineTooLong,
};

// Reads the newline-framed start of a connection: collects arriving bytes and hands out every complete
// line (without its 0x0A). Only 0x0A separates lines; 0x0D and every other byte belong to the line.
// maxLine bounds the unfinished rest held between calls; a line completed within one call is handed out
// whatever its length.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t maxLine);

    std::size_t maxLine() const { return m_maxLine; }

    // The complete lines now available, oldest first. Fails when more than maxLine bytes of an unfinished
    // line are held afterwards; the lines completed by that call are then dropped and the rest is kept.
    [[nodiscard]] Result<std::vector<Bytes>, LineBufferError> append(ByteView bytes);

    // Everything held and not yet handed out; the buffer is empty afterwards.
    Bytes drain();
    // The bytes of the unfinished line held now.
    std::size_t held() const { return m_rest.size(); }

private:
    std::size_t m_maxLine;
    // Never holds a 0x0A between calls, so a call only searches the bytes it was given.
    Bytes m_rest;
};

} // namespace tessil
