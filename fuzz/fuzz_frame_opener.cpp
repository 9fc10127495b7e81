// SPDX-License-Identifier: GPL-3.0-or-later
// Input: one byte n (taken modulo 8), then n chunk sizes of one byte each, then the stream. The stream
// goes to one opener in those chunks (cycling through the sizes, 0 meaning 1) and to another in a
// single call: both must end alike — the same plaintexts, the same counter, the same error. The key is
// fixed, and the seeds hold frames sealed with it, so mutations reach past authentication.
#include "core/crypto/FrameOpener.h"

#include "FuzzCheck.h"

#include "FuzzKey.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

using tessil::Bytes;
using tessil::ByteView;
using tessil::SecureError;

constexpr std::uint32_t maxFrame = 524288;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteView input(data, size);
    if (input.empty())
        return 0;
    const std::size_t cutCount = std::min<std::size_t>(input[0] % 8, input.size() - 1);
    const ByteView cuts = input.subspan(1, cutCount);
    const ByteView stream = input.subspan(1 + cutCount);
    const tessil::SymmetricKey key = tessil::fuzzing::sealingKey();

    tessil::FrameOpener split(key, maxFrame);
    std::vector<Bytes> splitPlaintexts;
    std::optional<SecureError> splitError;
    for (std::size_t at = 0, turn = 0; at < stream.size() && !splitError; ++turn) {
        const std::size_t chunk = cuts.empty() ? stream.size() : std::max<std::size_t>(cuts[turn % cuts.size()], 1);
        const ByteView piece = stream.subspan(at, std::min(chunk, stream.size() - at));
        at += piece.size();
        auto opened = split.append(piece);
        if (!opened) {
            splitError = opened.error();
            // A failed opener stays failed.
            check(!split.append(piece) && split.append(piece).error() == *splitError);
            break;
        }
        for (auto& plaintext : *opened) {
            check(plaintext.size() + 16 <= maxFrame);
            splitPlaintexts.push_back(std::move(plaintext));
        }
    }
    check(split.counter() >= splitPlaintexts.size());

    tessil::FrameOpener whole(key, maxFrame);
    const auto opened = whole.append(stream);
    check(whole.counter() == split.counter());
    if (opened) {
        check(!splitError);
        check(*opened == splitPlaintexts);
    } else {
        check(splitError == opened.error());
    }
    return 0;
}
