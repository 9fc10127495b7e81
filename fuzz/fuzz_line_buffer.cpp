// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the input to line buffers in chunks whose sizes the input chooses, and checks each against the
// plain algorithm (search from the front, erase what was taken). The raw input also goes through the
// character helpers, since texts from the network reach them unchecked.
#include "core/wire/LineBuffer.h"
#include "core/wire/Text.h"

#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

using tessil::Bytes;

// Straightforward on purpose: searched from the start and erased from the front on every call.
struct PlainLineBuffer {
    std::size_t maxLine;
    Bytes buffer;

    std::optional<std::vector<Bytes>> append(const Bytes& bytes)
    {
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        std::vector<Bytes> lines;
        for (auto newline = std::find(buffer.begin(), buffer.end(), '\n'); newline != buffer.end();
             newline = std::find(buffer.begin(), buffer.end(), '\n')) {
            lines.emplace_back(buffer.begin(), newline);
            buffer.erase(buffer.begin(), newline + 1);
        }
        if (buffer.size() > maxLine)
            return std::nullopt;
        return lines;
    }
};

void feedLines(FuzzedDataProvider& input, std::size_t maxLine)
{
    tessil::LineBuffer lines(maxLine);
    PlainLineBuffer plain { maxLine, {} };
    Bytes fed;
    Bytes handedOut;
    bool failed = false;
    while (!failed && input.remaining_bytes() > 0) {
        auto chunk = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 6000));
        fed.insert(fed.end(), chunk.begin(), chunk.end());
        auto got = lines.append(chunk);
        auto expected = plain.append(chunk);
        check(got.has_value() == expected.has_value());
        if (!got) {
            check(got.error() == tessil::LineBufferError::lineTooLong);
            failed = true;
            break;
        }
        check(*got == *expected);
        for (const auto& line : *got) {
            check(std::find(line.begin(), line.end(), '\n') == line.end());
            handedOut.insert(handedOut.end(), line.begin(), line.end());
            handedOut.push_back('\n');
        }
    }
    auto rest = lines.drain();
    check(rest == plain.buffer);
    check(lines.drain().empty());
    check(std::find(rest.begin(), rest.end(), '\n') == rest.end());
    check(handedOut.size() + rest.size() <= fed.size());
    check(std::equal(handedOut.begin(), handedOut.end(), fed.begin()));
    // The rest is always what follows the last 0x0A fed, failed call or not.
    auto restStart = fed.end() - static_cast<std::ptrdiff_t>(rest.size());
    check(std::equal(rest.begin(), rest.end(), restStart));
    check(restStart == fed.begin() || restStart[-1] == '\n');
    if (failed)
        check(rest.size() > maxLine);
    else
        check(handedOut.size() + rest.size() == fed.size() && rest.size() <= maxLine);
}

void cutText(std::string_view text)
{
    auto total = tessil::characterCount(text);
    check(total <= text.size());
    check(tessil::firstCharacters(text, total) == text);
    for (std::size_t count : { std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(7), total / 2, total + 1 }) {
        auto cut = tessil::firstCharacters(text, count);
        check(text.substr(0, cut.size()) == cut);
        check(tessil::characterCount(cut) == std::min(count, total));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider forLimit(data, size);
    feedLines(forLimit, 4096);
    // A small limit reaches the failure path with short inputs too.
    FuzzedDataProvider forSmallLimit(data, size);
    auto smallLimit = forSmallLimit.ConsumeIntegralInRange<std::size_t>(0, 64);
    feedLines(forSmallLimit, smallLimit);

    cutText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
