// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/JsonCodec.h"

namespace tessil::json {

namespace {

    // Holds the part of the codec that needs no templates in the header: decoders for plain
    // values, field lists for AppInfo and NowPlaying, and the case lookup for tagged variants.
    // parse() makes a tree, the decodeValue overloads walk it, and the first error comes back with
    // the path of the place where it arose. In the other direction encodeValue builds a tree and
    // dumpCompact turns it into bytes. The decodeValue overloads here change their output only on
    // success.
    std::string foundName(const Json& value)
    {
        switch (value.type()) {
        case Json::value_t::null:
            return "a null value";
        case Json::value_t::object:
            return "a dictionary";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::boolean:
            return "bool";
        // The library keeps signed, unsigned and floating numbers as separate types; all of them
        // share this text.
        default:
            return "a number";
        }
    }

    // For a value already found to have the wrong type. Null gets its own error kind, so a caller
    // can tell an empty value from one of another type.
    DecodingError mismatchOrMissing(std::string_view expected, const Json& found, const std::string& path)
    {
        if (found.is_null())
            return { DecodingError::Kind::valueNotFound,
                "Expected " + std::string(expected) + " value but found null instead.", path };
        return typeMismatch(expected, found, path);
    }

    // An integer field takes any JSON number that has its exact value: 7, 7.0 and 7e0 alike.
    template <class T> Decoded decodeInteger(const Json& in, T& out, std::string_view typeName, const std::string& path)
    {
        if (!in.is_number())
            return fail(mismatchOrMissing(typeName, in, path));
        constexpr auto low = std::numeric_limits<T>::min();
        constexpr auto high = std::numeric_limits<T>::max();
        // Used for fractions as well: 7.5 is refused with the same error as 70000 for a UInt16.
        auto outOfRange = [&] {
            return corrupted(
                "Parsed JSON number <" + in.dump() + "> does not fit in " + std::string(typeName) + ".", path);
        };
        // Must come before the next test, which is true for unsigned numbers too. Read as signed,
        // 9223372036854775808 would turn negative and pass for an Int.
        if (in.is_number_unsigned()) {
            auto value = in.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(high))
                return fail(outOfRange());
            out = static_cast<T>(value);
        } else if (in.is_number_integer()) {
            auto value = in.get<std::int64_t>();
            // The test for value > 0 guards the cast: as an unsigned number, -1 would be larger
            // than any upper limit.
            if (value < static_cast<std::int64_t>(low)
                || (value > 0 && static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(high)))
                return fail(outOfRange());
            out = static_cast<T>(value);
        } else {
            double value = in.get<double>();
            // The bounds are powers of two, exact as doubles: [low, high + 1).
            double lowBound = static_cast<double>(low);
            // For UInt16 this is 65536. For Int the upper limit already rounds to 2^63 as a double
            // and adding 1 leaves it there, so the excluded bound is right for both.
            double highBound = static_cast<double>(high) + 1.0;
            // Negated so that NaN is refused as well. The range must be settled before the cast
            // below, which is undefined for values that do not fit.
            if (!(value >= lowBound && value < highBound) || std::trunc(value) != value)
                return fail(outOfRange());
            out = static_cast<T>(value);
        }
        return {};
    }

} // namespace

// An indent of -1 puts everything on one line without spaces, and `false` leaves characters beyond
// ASCII as UTF-8 instead of escaping them.
Bytes dumpCompact(const Json& value)
{
    // Texts that came from this computer are valid UTF-8; should one not be, it is repaired rather than
    // thrown over.
    auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return { text.begin(), text.end() };
}

DecodingError typeMismatch(std::string_view expected, const Json& found, const std::string& path)
{
    return { DecodingError::Kind::typeMismatch,
        "Expected to decode " + std::string(expected) + " but found " + foundName(found) + " instead.", path };
}

DecodingError corrupted(std::string description, const std::string& path)
{
    return { DecodingError::Kind::dataCorrupted, std::move(description), path };
}

// The root has an empty path, so its members get no leading dot. With the indexes added for
// arrays, a path looks like "list[2].name".
std::string joinPath(const std::string& path, std::string_view name)
{
    if (path.empty())
        return std::string(name);
    return path + "." + std::string(name);
}

Decoded decodeValue(const Json& in, std::string& out, const std::string& path)
{
    if (!in.is_string())
        return fail(mismatchOrMissing("String", in, path));
    out = in.get_ref<const std::string&>();
    return {};
}

// Numbers are refused: 0 and 1 do not stand for false and true.
Decoded decodeValue(const Json& in, bool& out, const std::string& path)
{
    if (!in.is_boolean())
        return fail(mismatchOrMissing("Bool", in, path));
    out = in.get<bool>();
    return {};
}

// Whole numbers are taken too, so 3 gives 3.0; integers beyond 2^53 may be rounded.
Decoded decodeValue(const Json& in, double& out, const std::string& path)
{
    if (!in.is_number())
        return fail(mismatchOrMissing("Double", in, path));
    out = in.get<double>();
    return {};
}

// This and the next two overloads differ in the range of the output type and in the type name
// shown in errors.
Decoded decodeValue(const Json& in, std::int64_t& out, const std::string& path)
{
    return decodeInteger(in, out, "Int", path);
}

Decoded decodeValue(const Json& in, std::uint16_t& out, const std::string& path)
{
    return decodeInteger(in, out, "UInt16", path);
}

Decoded decodeValue(const Json& in, std::uint32_t& out, const std::string& path)
{
    return decodeInteger(in, out, "UInt32", path);
}

// Bytes travel as Base64 text. A value that is not a string is a type error, while a string that
// fails to decode is corrupted data.
Decoded decodeValue(const Json& in, Bytes& out, const std::string& path)
{
    if (!in.is_string())
        return fail(mismatchOrMissing("String", in, path));
    auto bytes = base64Decode(in.get_ref<const std::string&>());
    if (!bytes)
        return fail(corrupted("Encountered Data is not valid Base64.", path));
    out = std::move(*bytes);
    return {};
}

// `text` becomes a view into the string held by `in`, not a copy, so it may be used only while
// `in` lives unchanged.
Decoded decodeEnumText(const Json& in, std::string_view typeName, const std::string& path, std::string_view& text)
{
    if (!in.is_string())
        return fail(mismatchOrMissing(typeName, in, path));
    text = in.get_ref<const std::string&>();
    return {};
}

namespace {

    // The two cases of a key stroke, with their one value under "_0".
    struct CharacterKey {
        static constexpr std::string_view name = "char";
        std::string value;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    struct SpecialKeyCase {
        static constexpr std::string_view name = "special";
        // Only a starting value: decodeCase makes a default record and fills it, and a missing
        // "_0" is an error.
        SpecialKey value = SpecialKey::returnKey;
        template <class S, class F> static void fields(S& s, F&& f) { f("_0", s.value); }
    };
    using KeyStrokeCases = std::variant<CharacterKey, SpecialKeyCase>;

    // S is const when encoding and mutable when decoding, so one list fixes the member names for
    // both directions.
    template <class S, class F> void appInfoFields(S& s, F&& f)
    {
        f("id", s.id), f("name", s.name), f("active", s.active);
    }

    // The order of the calls decides which error is reported when several members are bad.
    template <class S, class F> void nowPlayingFields(S& s, F&& f)
    {
        f("key", s.key), f("app", s.app), f("title", s.title), f("artist", s.artist), f("album", s.album);
        f("playing", s.playing), f("position", s.position), f("duration", s.duration);
    }

    // Supplies the fields() that encodeRecord and decodeRecord call. The general template has no
    // body, so a record without an adapter does not compile.
    template <class Record> struct Adapter;
    template <> struct Adapter<AppInfo> {
        template <class S, class F> static void fields(S& s, F&& f) { appInfoFields(s, f); }
    };
    template <> struct Adapter<NowPlaying> {
        template <class S, class F> static void fields(S& s, F&& f) { nowPlayingFields(s, f); }
    };

    template <class Record> bool encodeRecord(Json& out, const Record& record)
    {
        out = Json::object();
        // Once a field fails, the later calls do nothing; `out` then holds only the members before
        // it and must not be used.
        bool ok = true;
        Adapter<Record>::fields(
            record, [&](std::string_view name, const auto& field) { ok = ok && encodeField(out, name, field); });
        return ok;
    }

    template <class Record> Decoded decodeRecord(const Json& in, Record& out, const std::string& path)
    {
        if (!in.is_object())
            return fail(mismatchOrMissing("Dictionary<String, Any>", in, path));
        // Filled apart from `out`, so a failure half way leaves the caller's value as it was.
        Record record;
        Decoded result;
        Adapter<Record>::fields(record, [&](std::string_view name, auto& field) {
            // The walk over the fields cannot be stopped, so later fields are skipped and the
            // first error is kept.
            if (result)
                result = decodeField(in, name, field, path);
        });
        if (result)
            out = std::move(record);
        return result;
    }

} // namespace

bool encodeValue(Json& out, const KeyStroke& value)
{
    if (const auto* character = value.asCharacter())
        return encodeCase(out, CharacterKey { *character });
    // Relies on a stroke that holds no character holding a special key.
    return encodeCase(out, SpecialKeyCase { *value.asSpecial() });
}

bool encodeValue(Json& out, const AppInfo& value)
{
    return encodeRecord(out, value);
}

bool encodeValue(Json& out, const NowPlaying& value)
{
    return encodeRecord(out, value);
}

// Goes through the local case records: {"char":{"_0":"a"}} is first a CharacterKey and then the
// character stroke "a".
Decoded decodeValue(const Json& in, KeyStroke& out, const std::string& path)
{
    auto stroke = decodeCase<KeyStrokeCases>(in, path);
    if (!stroke)
        return fail(stroke.error());
    if (auto* character = std::get_if<CharacterKey>(&*stroke))
        out = KeyStroke::character(std::move(character->value));
    else
        out = KeyStroke::special(std::get<SpecialKeyCase>(*stroke).value);
    return {};
}

Decoded decodeValue(const Json& in, AppInfo& out, const std::string& path)
{
    return decodeRecord(in, out, path);
}

Decoded decodeValue(const Json& in, NowPlaying& out, const std::string& path)
{
    return decodeRecord(in, out, path);
}

// `member` points into `object` and is set only on success. A member whose value is null counts as
// found; judging the value is left to its decoder. The error carries the path of the object, with
// the missing name in its text.
Decoded requireMember(const Json& object, std::string_view name, const std::string& path, const Json*& member)
{
    auto found = object.find(name);
    if (found == object.end())
        return fail(DecodingError {
            DecodingError::Kind::keyNotFound, "No value associated with key \"" + std::string(name) + "\".", path });
    member = &*found;
    return {};
}

Result<std::pair<std::size_t, const Json*>, DecodingError> findCase(
    const Json& object, std::span<const std::string_view> names, const std::string& path)
{
    if (!object.is_object())
        return fail(mismatchOrMissing("Dictionary<String, Any>", object, path));
    std::size_t count = 0;
    std::size_t index = 0;
    const Json* payload = nullptr;
    // Goes through all members instead of stopping at the first match, so an object with both
    // "char" and "special" counts 2 and is refused, as is one with neither.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& key = member.key();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key) {
                ++count;
                index = i;
                payload = &member.value();
                break;
            }
        }
    }
    if (count != 1)
        return fail(
            DecodingError { DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.", path });
    // From here on errors point at the payload. The count of one guarantees that `index` and
    // `payload` were set.
    std::string where = joinPath(path, names[index]);
    if (!payload->is_object())
        return fail(mismatchOrMissing("Dictionary<String, Any>", *payload, where));
    // The pointer leads into `object`, which must outlive its use.
    return std::pair { index, payload };
}

Result<Json, DecodingError> parse(ByteView bytes)
{
    auto text = asText(bytes);
    // The last argument turns exceptions off: a bad text comes back as a discarded value, tested
    // next.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return fail(corrupted("The given data was not valid JSON.", {}));
    return value;
}

} // namespace tessil::json
