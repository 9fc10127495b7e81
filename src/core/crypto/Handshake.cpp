// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/Handshake.h"

#include "core/wire/JsonCodec.h"

namespace tessil {

// Converts between the record variant and one JSON line: encoding dispatches on the alternative
// held, while decoding parses the text first and then has the case decoder pick the alternative,
// handing either step's error back unchanged.
Result<Bytes, EncodingError> Handshake::line() const
{
    json::Json object;
    std::visit([&](const auto& value) { json::encodeCase(object, value); }, record);
    Bytes bytes = json::dumpCompact(object);
    bytes.push_back('\n');
    return bytes;
}

Result<Handshake, DecodingError> Handshake::fromLine(ByteView line)
{
    auto object = json::parse(line);
    if (!object)
        return fail(object.error());
    auto decoded = json::decodeCase<Record>(*object);
    if (!decoded)
        return fail(decoded.error());
    return Handshake(std::move(*decoded));
}

} // namespace tessil
