// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"
#include "core/wire/Wire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The records of the handshake that opens every connection, each sent as one line of JSON. Their case
// and field names are wire names.

namespace tessil {

namespace hs {

    // Phone: opens the handshake, committing to its public key for this connection.
    struct Hello {
        static constexpr std::string_view name = "hello";
        std::int64_t version = 0;
        std::string deviceID;
        std::string deviceName;
        Bytes commit; // SHA-256 of the phone's public key
        template <class S, class F> static void fields(S& s, F&& f)
        {
            f("version", s.version), f("deviceID", s.deviceID), f("deviceName", s.deviceName), f("commit", s.commit);
        }
        bool operator==(const Hello&) const = default;
    };

    // This computer: its public key for this connection, and whether it holds a key for the phone.
    struct ServerHello {
        static constexpr std::string_view name = "serverHello";
        Bytes pub;
        std::string macID;
        std::string macName;
        bool known = false;
        template <class S, class F> static void fields(S& s, F&& f)
        {
            f("pub", s.pub), f("macID", s.macID), f("macName", s.macName), f("known", s.known);
        }
        bool operator==(const ServerHello&) const = default;
    };

    // Phone: the public key it committed to, and whether it derives with its stored long-term key.
    struct Reveal {
        static constexpr std::string_view name = "reveal";
        Bytes pub;
        bool hasKey = false;
        template <class S, class F> static void fields(S& s, F&& f) { f("pub", s.pub), f("hasKey", s.hasKey); }
        bool operator==(const Reveal&) const = default;
    };

    // This computer refuses the connection and closes it.
    struct Reject {
        static constexpr std::string_view name = "reject";
        std::string reason;
        template <class S, class F> static void fields(S& s, F&& f) { f("reason", s.reason); }
        bool operator==(const Reject&) const = default;
    };

} // namespace hs

struct Handshake {
    using Record = std::variant<hs::Hello, hs::ServerHello, hs::Reveal, hs::Reject>;

    Record record;

    template <class T>
    requires std::is_constructible_v<Record, T&&> Handshake(T&& value) // NOLINT: a record is a handshake
        : record(std::forward<T>(value))
    { }

    // The record's compact JSON followed by one 0x0A.
    [[nodiscard]] Result<Bytes, EncodingError> line() const;

    // Decodes one line, without its 0x0A, by the same rules as the messages.
    [[nodiscard]] static Result<Handshake, DecodingError> fromLine(ByteView line);

    template <class T> const T* as() const { return std::get_if<T>(&record); }

    bool operator==(const Handshake&) const = default;
};

} // namespace tessil
