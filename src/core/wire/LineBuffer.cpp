// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/LineBuffer.h"

#include <cstring>
#include <utility>

namespace tessil {

LineBuffer::LineBuffer(std::size_t maxLine)
    : m_maxLine(maxLine)
{ }

Result<std::vector<Bytes>, LineBufferError> LineBuffer::append(ByteView bytes)
{
    std::vector<Bytes> lines;
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    while (next != end) {
        auto* newline = static_cast<const std::uint8_t*>(std::memchr(next, '\n', end - next));
        if (!newline)
            break;
        // Only the first line of a call can begin with held bytes; the others lie wholly in `bytes`.
        Bytes line = std::exchange(m_rest, {});
        line.insert(line.end(), next, newline);
        lines.push_back(std::move(line));
        next = newline + 1;
    }
    m_rest.insert(m_rest.end(), next, end);
    if (m_rest.size() > m_maxLine)
        return fail(LineBufferError::lineTooLong);
    return lines;
}

Bytes LineBuffer::drain()
{
    return std::exchange(m_rest, {});
}

} // namespace tessil
