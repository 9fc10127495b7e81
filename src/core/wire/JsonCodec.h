// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the records of the protocol become JSON and back. Shared by the messages and the handshake
// records; private to the core, which alone links the JSON library.

#include "core/Result.h"
#include "core/wire/Base64.h"
#include "core/wire/Message.h"
#include "core/wire/Wire.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessil::json {

using Json = nlohmann::json;

// Holds for an enumeration whose EnumTexts has a member `texts`. Other types drop out of the
// overloads below that use it, so those do not compete for numbers or records.
template <class E>
concept TextEnumeration = std::is_enum_v<E> && requires
{
    EnumTexts<E>::texts;
};

// ---- Encoding. Each function returns false when the value has no JSON form (a float that is not finite).

inline bool encodeValue(Json& out, const std::string& value)
{
    out = value;
    return true;
}

inline bool encodeValue(Json& out, bool value)
{
    out = value;
    return true;
}

inline bool encodeValue(Json& out, double value)
{
    // JSON has no NaN or infinity. The library would write null for them, which the decoder of a
    // double refuses.
    if (!std::isfinite(value))
        return false;
    out = value;
    return true;
}

// Takes integers of every width, while decoding has overloads for std::int64_t, std::uint16_t and
// std::uint32_t alone. bool is excluded and keeps its own overload.
template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)inline bool encodeValue(Json& out, T value)
{
    out = value;
    return true;
}

// Not a template, so it is preferred over the overload for vectors should both fit, and the bytes
// become one string instead of an array of numbers.
inline bool encodeValue(Json& out, const Bytes& value)
{
    out = base64Encode(value);
    return true;
}

template <TextEnumeration E> bool encodeValue(Json& out, E value)
{
    out = textValue(value);
    return true;
}

// Declared ahead of encodeField, whose call to encodeValue has to find them.
template <class T> bool encodeValue(Json& out, const std::vector<T>& values);
bool encodeValue(Json& out, const KeyStroke& value);
bool encodeValue(Json& out, const AppInfo& value);
bool encodeValue(Json& out, const NowPlaying& value);

// The value is encoded aside first, so a failure adds no member to `object`.
template <class T> bool encodeField(Json& object, std::string_view name, const T& value)
{
    Json encoded;
    if (!encodeValue(encoded, value))
        return false;
    object[std::string(name)] = std::move(encoded);
    return true;
}

// An absent optional value is written by leaving its member out.
template <class T> bool encodeField(Json& object, std::string_view name, const std::optional<T>& value)
{
    // Absence is a success: the result is true and `object` stays unchanged.
    return !value || encodeField(object, name, *value);
}

// Replaces whatever `object` held. After a failed field the rest are skipped and `object` is left
// incomplete, so the caller must drop it, as encodeCase does.
template <class Record> bool encodeFields(Json& object, const Record& record)
{
    object = Json::object();
    bool ok = true;
    Record::fields(
        record, [&](std::string_view name, const auto& field) { ok = ok && encodeField(object, name, field); });
    return ok;
}

// An empty vector becomes [] and the order is kept. One element without a JSON form fails the
// whole array and leaves `out` with the elements before it.
template <class T> bool encodeValue(Json& out, const std::vector<T>& values)
{
    out = Json::array();
    for (const auto& value : values) {
        Json element;
        if (!encodeValue(element, value))
            return false;
        out.push_back(std::move(element));
    }
    return true;
}

// A record of a tagged variant: one member named after its case, holding the object of its fields.
template <class Record> bool encodeCase(Json& out, const Record& record)
{
    // Built first, so `out` is touched only when all fields have been encoded. A CharacterKey of
    // "a" gives {"char":{"_0":"a"}}.
    Json payload;
    if (!encodeFields(payload, record))
        return false;
    out = Json::object();
    out[std::string(Record::name)] = std::move(payload);
    return true;
}

Bytes dumpCompact(const Json& value);

// ---- Decoding.

using Decoded = Result<void, DecodingError>;

// `path` is the place of the value counted from the root, empty for the root itself. The decoders
// pass it down only to put it into errors.
DecodingError typeMismatch(std::string_view expected, const Json& found, const std::string& path);
DecodingError corrupted(std::string description, const std::string& path);

std::string joinPath(const std::string& path, std::string_view name);

// These overloads report null as valueNotFound and another wrong type as typeMismatch.
Decoded decodeValue(const Json& in, std::string& out, const std::string& path);
Decoded decodeValue(const Json& in, bool& out, const std::string& path);
Decoded decodeValue(const Json& in, double& out, const std::string& path);
Decoded decodeValue(const Json& in, std::int64_t& out, const std::string& path);
Decoded decodeValue(const Json& in, std::uint16_t& out, const std::string& path);
Decoded decodeValue(const Json& in, std::uint32_t& out, const std::string& path);
Decoded decodeValue(const Json& in, Bytes& out, const std::string& path);
Decoded decodeValue(const Json& in, KeyStroke& out, const std::string& path);
Decoded decodeValue(const Json& in, AppInfo& out, const std::string& path);
Decoded decodeValue(const Json& in, NowPlaying& out, const std::string& path);

Decoded decodeEnumText(const Json& in, std::string_view typeName, const std::string& path, std::string_view& text);

template <TextEnumeration E> Decoded decodeValue(const Json& in, E& out, const std::string& path)
{
    std::string_view text;
    if (auto ok = decodeEnumText(in, "String", path, text); !ok)
        return ok;
    auto value = enumFromText<E>(text);
    // A string that names no value is corrupted data; a value that is not a string was already
    // refused above as a wrong type.
    if (!value)
        return fail(
            corrupted("Cannot initialize the enumeration from invalid String value " + std::string(text), path));
    out = *value;
    return {};
}

template <class T> Decoded decodeValue(const Json& in, std::vector<T>& out, const std::string& path)
{
    // Null is a typeMismatch here, unlike in the overloads for single values.
    if (!in.is_array())
        return fail(typeMismatch("Array", in, path));
    // Collected apart from `out`, which is replaced as a whole at the end or not at all.
    std::vector<T> values;
    values.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        T value {};
        // Indexes start at 0, so an error in the third element of "list" is reported at "list[2]".
        if (auto ok = decodeValue(in[i], value, path + "[" + std::to_string(i) + "]"); !ok)
            return ok;
        values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
}

Decoded requireMember(const Json& object, std::string_view name, const std::string& path, const Json*& member);

template <class T> Decoded decodeField(const Json& object, std::string_view name, T& out, const std::string& path)
{
    const Json* member = nullptr;
    // A missing member is reported at the path of `object`, a bad value at the member's own path,
    // joined below.
    if (auto ok = requireMember(object, name, path, member); !ok)
        return ok;
    return decodeValue(*member, out, joinPath(path, name));
}

// An optional value is absent when its member is missing or null.
template <class T>
Decoded decodeField(const Json& object, std::string_view name, std::optional<T>& out, const std::string& path)
{
    auto member = object.find(name);
    // Clears `out`, so a value from before does not survive an absent member.
    if (member == object.end() || member->is_null()) {
        out.reset();
        return {};
    }
    // A member that is present but does not decode is an error; it is not treated as absent.
    T value {};
    if (auto ok = decodeValue(*member, value, joinPath(path, name)); !ok)
        return ok;
    out = std::move(value);
    return {};
}

// Writes straight into `record`, so the fields before a failure are already changed. Pass a fresh
// record and drop it on error, as decodeCase does. Once a field has failed, the later ones are not
// decoded.
template <class Record> Decoded decodeFields(const Json& object, Record& record, const std::string& path)
{
    Decoded result;
    Record::fields(record, [&](std::string_view name, auto& field) {
        if (result)
            result = decodeField(object, name, field, path);
    });
    return result;
}

// Finds the one member of `object` whose name is one of `names` and checks that its value is an object;
// members with other names are ignored.
Result<std::pair<std::size_t, const Json*>, DecodingError> findCase(
    const Json& object, std::span<const std::string_view> names, const std::string& path);

// Lists the names in the order of the variant's alternatives. The index found by findCase
// therefore also picks the alternative and its decoder.
template <class Variant> struct CaseNames;
template <class... Records> struct CaseNames<std::variant<Records...>> {
    static constexpr std::array<std::string_view, sizeof...(Records)> names { Records::name... };
};

// Decodes a tagged variant whose records each name their case and list their fields.
template <class Variant> Result<Variant, DecodingError> decodeCase(const Json& in, const std::string& path = {})
{
    auto found = findCase(in, CaseNames<Variant>::names, path);
    if (!found)
        return fail(found.error());
    auto [index, payload] = *found;

    using Decoder = Result<Variant, DecodingError> (*)(const Json&, const std::string&);
    // The index is known only at run time and cannot select a type, so a table built at compile
    // time holds one function for each alternative. The unary plus turns each lambda into a plain
    // function pointer, which works because they capture nothing. For KeyStrokeCases, "special"
    // has index 1 and leads to the decoder that fills a SpecialKeyCase.
    static constexpr auto decoders = []<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<Decoder, sizeof...(I)> { +[](const Json& object,
                                                        const std::string& where) -> Result<Variant, DecodingError> {
            std::variant_alternative_t<I, Variant> record {};
            if (auto ok = decodeFields(object, record, where); !ok)
                return fail(ok.error());
            // Built by position and not by type, so the alternative always matches the name that
            // was found.
            return Variant(std::in_place_index<I>, std::move(record));
        }... };
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>());
    // findCase returns only indexes within the names, so the access stays inside the table. The
    // case name joins the path: a bad "_0" under "special" in a member "key" is reported at
    // "key.special._0".
    return decoders[index](*payload, joinPath(path, CaseNames<Variant>::names[index]));
}

// Parses a JSON text; a text that is not JSON (including invalid UTF-8) is `dataCorrupted`.
Result<Json, DecodingError> parse(ByteView bytes);

} // namespace tessil::json
