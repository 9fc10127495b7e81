// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/wire/Message.h"

#include <string>

namespace tessil {

// Why a JSON text did not decode. `description` is the text a standard decoder gives, such as
// "Invalid number of keys found, expected one."; `codingPath` names where, such as "welcome.udpPort".
struct DecodingError {
    enum class Kind {
        dataCorrupted, // not JSON, or a value that is no valid case or Base64
        typeMismatch, // a value of another JSON type, or not exactly one case name
        keyNotFound,
        valueNotFound, // null where a value must be
    };

    Kind kind;
    std::string description;
    std::string codingPath;

    bool operator==(const DecodingError&) const = default;
};

// Encoding fails only for a float that is not finite: JSON has no spelling for it.
struct EncodingError {
    std::string description;

    bool operator==(const EncodingError&) const = default;
};

namespace Wire {

    // The message's compact JSON text in UTF-8, with nothing before or after it.
    [[nodiscard]] Result<Bytes, EncodingError> encode(const Message& message);

    // The inverse. Nothing is partly decoded: the whole message or an error.
    [[nodiscard]] Result<Message, DecodingError> decode(ByteView bytes);

} // namespace Wire

} // namespace tessil
