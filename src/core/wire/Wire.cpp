// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Wire.h"

#include "core/wire/JsonCodec.h"

namespace tessil::Wire {

// Converts messages to JSON bytes and back through an intermediate json::Json value, with the
// codec handling the cases and fields.
Result<Bytes, EncodingError> encode(const Message& message)
{
    json::Json object;
    bool ok = std::visit([&](const auto& record) { return json::encodeCase(object, record); }, message);
    // Whatever the object holds by now is discarded, so no partial text gets out.
    if (!ok)
        return fail(EncodingError { "Unable to encode a float that is not finite directly in JSON." });
    return json::dumpCompact(object);
}

Result<Message, DecodingError> decode(ByteView bytes)
{
    auto object = json::parse(bytes);
    if (!object)
        return fail(object.error());
    return json::decodeCase<Message>(*object);
}

} // namespace tessil::Wire
