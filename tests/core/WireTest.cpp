// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/wire/Wire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace tessil {
namespace {

    using nlohmann::json;

    // Pins the JSON form of the messages exchanged with the phone, from both directions.
    // Hand-written samples fix the shape of each message case, tables list the inputs the decoder
    // takes and those it refuses with a particular kind of error, and a seeded generator sends
    // random messages through Wire::encode and Wire::decode. The helpers encodedText and
    // decodeText let the tests work with text where Wire works with bytes. Samples and generator
    // both follow the Message variant, so a new case needs a sample at its own place and a way to
    // fill its fields.
    std::string encodedText(const Message& message)
    {
        auto bytes = Wire::encode(message);
        EXPECT_TRUE(bytes) << caseName(message);
        // A failed encoding is already recorded by the expectation above; the empty text lets the
        // caller carry on to its own comparison without dereferencing a missing value.
        return bytes ? std::string(asText(*bytes)) : std::string();
    }

    // Passes the text on as it is, with no check or repair, so tests can feed broken JSON and
    // broken UTF-8 straight to the decoder.
    Result<Message, DecodingError> decodeText(std::string_view text)
    {
        return Wire::decode(asBytes(text));
    }

    // The two lengths exercise both forms of base64 padding: 8 bytes leave two over after two
    // groups of three and end in one "=", while 10 bytes leave one over and end in two.
    const Bytes pngHeader { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    const Bytes jpegHeader { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F' };

    // Pairs a message with its expected text. The text is used twice: as what encoding must equal
    // in value, and as the input that must decode to the message.
    struct Sample {
        Message message;
        const char* json;
    };

    // One sample of every case, in declaration order, with the JSON text the phone sends or expects.
    std::vector<Sample> samples()
    {
        // Built apart from the list because its eight members are positional; their order here is
        // that of the structure, which the long JSON text below spells out by name.
        NowPlaying track { "Music|Song|Artist|Album", "Music", "Song", "Artist", "Album", true, 12, 241 };
        return {
            { msg::Ready {}, R"({"ready":{}})" },
            { msg::Move { 3.5, -2 }, R"({"move":{"dx":3.5,"dy":-2}})" },
            { msg::Click { MouseButton::left, 1 }, R"({"click":{"button":"left","count":1}})" },
            { msg::ButtonDown { MouseButton::left }, R"({"buttonDown":{"_0":"left"}})" },
            { msg::ButtonUp { MouseButton::middle }, R"({"buttonUp":{"_0":"middle"}})" },
            { msg::Scroll { 0, 12.25 }, R"({"scroll":{"dx":0,"dy":12.25}})" },
            { msg::Text { "Hello" }, R"({"text":{"_0":"Hello"}})" },
            { msg::Key { SpecialKey::returnKey }, R"({"key":{"_0":"returnKey"}})" },
            { msg::Media { MediaKey::volumeUp }, R"({"media":{"_0":"volumeUp"}})" },
            { msg::Shortcut { KeyStroke::character("c"), { Modifier::command } },
                R"({"shortcut":{"key":{"char":{"_0":"c"}},"mods":["command"]}})" },
            { msg::Action { SystemAction::overview }, R"({"action":{"_0":"missionControl"}})" },
            { msg::Activate { "com.apple.Safari" }, R"({"activate":{"appID":"com.apple.Safari"}})" },
            { msg::IconRequest { "com.apple.Safari" }, R"({"iconRequest":{"appID":"com.apple.Safari"}})" },
            { msg::ClipboardSet { "abc", true }, R"({"clipboardSet":{"text":"abc","paste":true}})" },
            { msg::ClipboardRequest {}, R"({"clipboardRequest":{}})" },
            { msg::NowPlayingWatch { true }, R"({"nowPlayingWatch":{"_0":true}})" },
            { msg::Seek { 83 }, R"({"seek":{"_0":83}})" },
            { msg::Peek { true, 1280 }, R"({"peek":{"on":true,"maxWidth":1280}})" },
            { msg::PeekKeyframe {}, R"({"peekKeyframe":{}})" },
            { msg::PairingPending {}, R"({"pairingPending":{}})" },
            { msg::Welcome { "Studio", 50123, 123456789 },
                R"({"welcome":{"macName":"Studio","udpPort":50123,"udpSID":123456789}})" },
            { msg::Denied { "Pairing was cancelled on the Mac" },
                R"({"denied":{"reason":"Pairing was cancelled on the Mac"}})" },
            { msg::Status { true }, R"({"status":{"accessibility":true}})" },
            { msg::Apps { { { "com.apple.finder", "Finder", false } } },
                R"({"apps":{"_0":[{"id":"com.apple.finder","name":"Finder","active":false}]}})" },
            { msg::Icon { "com.apple.finder", pngHeader },
                R"({"icon":{"appID":"com.apple.finder","png":"iVBORw0KGgo="}})" },
            { msg::PeekError { "The Mac stopped sharing its screen." },
                R"({"peekError":{"_0":"The Mac stopped sharing its screen."}})" },
            { msg::Clipboard { "abc" }, R"({"clipboard":{"_0":"abc"}})" },
            { msg::NowPlaying { track },
                R"({"nowPlaying":{"_0":{"key":"Music|Song|Artist|Album","app":"Music","title":"Song","artist":"Artist","album":"Album","playing":true,"position":12,"duration":241}}})" },
            { msg::NowPlayingArt { "Music|Song|Artist|Album", jpegHeader },
                R"({"nowPlayingArt":{"key":"Music|Song|Artist|Album","jpeg":"/9j/4AAQSkZJRg=="}})" },
            { msg::HostInfo { "00:11:22:33:44:55", { "192.168.1.20" } },
                R"({"hostInfo":{"mac":"00:11:22:33:44:55","ipv4":["192.168.1.20"]}})" },
        };
    }

    TEST(Wire, EveryCaseHasItsJsonShape)
    {
        auto all = samples();
        // Comparing with the size of the variant makes a case added to Message without a sample
        // fail here, before the loop runs.
        ASSERT_EQ(all.size(), std::variant_size_v<Message>);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& [message, expected] = all[i];
            SCOPED_TRACE(expected);
            // Equal counts alone would let one case appear twice and hide another. With the
            // position tied to the variant index, each case has exactly one sample.
            ASSERT_EQ(message.index(), i) << "one sample per case, in declaration order";
            std::string text = encodedText(message);
            // Member order and number spelling carry no meaning, so texts are compared as JSON values.
            EXPECT_EQ(json::parse(text), json::parse(expected));
            // dump() without arguments writes no whitespace and, since nlohmann's default object
            // is a sorted map, puts members in name order. Equality therefore demands both from
            // the encoder, although the phone's own texts may have another order.
            EXPECT_EQ(text, json::parse(text).dump()) << "not compact";
            auto decoded = decodeText(expected);
            // The assertion has to come before the dereference below. The streamed error is
            // evaluated only when the assertion fails, so error() is not called on a successful
            // result.
            ASSERT_TRUE(decoded) << decoded.error().description;
            EXPECT_EQ(*decoded, message);
        }
    }

    TEST(Wire, EnumerationsTravelAsTheirNames)
    {
        // The wire name need not be the enumerator's name: deleteKey travels as "delete", while
        // returnKey keeps its full name. That is why "return" is unknown two lines further down.
        EXPECT_EQ(textValue(SpecialKey::deleteKey), "delete");
        EXPECT_EQ(enumFromText<SpecialKey>("delete"), SpecialKey::deleteKey);
        EXPECT_EQ(enumFromText<SpecialKey>("return"), std::nullopt);
        // Names are matched with their case, so "Left" is not the "left" that the wire uses.
        EXPECT_EQ(enumFromText<MouseButton>("Left"), std::nullopt);
        // The count and the two end positions notice a value that was dropped from the lists or
        // moved. The random messages draw from these same lists, so a missing value would
        // otherwise go untested without a sign.
        EXPECT_EQ(allCases<SpecialKey>().size(), 10u);
        EXPECT_EQ(allCases<MediaKey>().back(), MediaKey::mute);
        EXPECT_EQ(allCases<Modifier>().front(), Modifier::command);
        // Goes through the whole list, so two keys that shared one name would fail here: the
        // lookup could return just one of them.
        for (auto key : allCases<SpecialKey>())
            EXPECT_EQ(enumFromText<SpecialKey>(textValue(key)), key);
        // The host calls the actions by names of its own; the phone's names stay on the wire.
        const std::vector<std::pair<SystemAction, std::string_view>> actions {
            { SystemAction::overview, "missionControl" }, { SystemAction::applicationWindows, "appExpose" },
            { SystemAction::workspaceLeft, "spaceLeft" }, { SystemAction::workspaceRight, "spaceRight" },
            { SystemAction::lockScreen, "lockScreen" }, { SystemAction::sleepDisplay, "sleepDisplay" }
        };
        // Keeps the hand-written table complete: an action added to the enumeration but not to the
        // table makes the sizes differ.
        EXPECT_EQ(allCases<SystemAction>().size(), actions.size());
        for (const auto& [action, text] : actions) {
            EXPECT_EQ(textValue(action), text);
            EXPECT_EQ(enumFromText<SystemAction>(text), action);
        }
        // One message from each side is enough to show the direction: the phone asks for a key
        // frame, the computer says that a pairing is pending.
        EXPECT_TRUE(isFromPhone(msg::PeekKeyframe {}));
        EXPECT_FALSE(isFromPhone(msg::PairingPending {}));
    }

    TEST(Wire, DecodesWhatTheRulesAllow)
    {
        struct Case {
            const char* json;
            Message expected;
        };
        const Case cases[] = {
            { R"({"extra":1,"ready":{}})", msg::Ready {} },
            { R"({"ready":{"ignored":[1,2]}})", msg::Ready {} },
            { R"({"text":{"_0":""}})", msg::Text { "" } },
            { R"({"nowPlaying":{}})", msg::NowPlaying {} },
            { R"({"nowPlaying":{"_0":null}})", msg::NowPlaying {} },
            { R"({"move":{"dx":1,"dy":2,"dz":3}})", msg::Move { 1, 2 } },
            { R"({"shortcut":{"key":{"special":{"_0":"escape"}},"mods":[]}})",
                msg::Shortcut { KeyStroke::special(SpecialKey::escape), {} } },
            { R"({"shortcut":{"key":{"special":{"_0":"tab"},"other":1},"mods":["command","shift"]}})",
                msg::Shortcut { KeyStroke::special(SpecialKey::tab), { Modifier::command, Modifier::shift } } },
            { R"({"welcome":{"macName":"M","udpPort":65535,"udpSID":4294967295}})",
                msg::Welcome { "M", 65535, 4294967295u } },
            { R"({"welcome":{"macName":"M","udpPort":0,"udpSID":0}})", msg::Welcome { "M", 0, 0 } },
            { R"({"click":{"button":"right","count":-9223372036854775808}})",
                msg::Click { MouseButton::right, std::numeric_limits<std::int64_t>::min() } },
            { R"({"peek":{"on":false,"maxWidth":2.0e3}})", msg::Peek { false, 2000 } },
            { " {\"ready\":{}}\r\n", msg::Ready {} },
            { R"({"text":{"_0":"caf\u00e9 \ud83d\ude00"}})", msg::Text { "caf\xC3\xA9 \xF0\x9F\x98\x80" } },
        };
        for (const auto& [text, expected] : cases) {
            SCOPED_TRACE(text);
            auto decoded = decodeText(text);
            ASSERT_TRUE(decoded) << decoded.error().description;
            EXPECT_EQ(*decoded, expected);
        }
    }

    TEST(Wire, RefusesWhatTheRulesForbid)
    {
        using Kind = DecodingError::Kind;
        // Shared by the rows with no known case or with more than one. The same rule holds for the
        // key inside a shortcut, which is itself a choice between "char" and "special".
        const std::string oneCase = "Invalid number of keys found, expected one.";
        struct Case {
            std::string json;
            Kind kind;
            std::string description; // empty: any text
        };
        // The kinds separate the causes: null where a value is required is valueNotFound, a wrong
        // JSON type is typeMismatch, an absent member is keyNotFound, and a value of the right
        // type that cannot be used is dataCorrupted. The numbers sit just past a limit, such as
        // 4294967296, which is 2 to the power of 32. In "QR==" the R carries 010001, of which two
        // bits complete the byte and the other four, 0001, are not zero, so the base64 is refused.
        // The bytes ED A0 80 would be a lone surrogate, which UTF-8 does not permit.
        const Case cases[] = {
            { R"({"ready":null})", Kind::valueNotFound, "" },
            { R"({"ready":true})", Kind::typeMismatch, "" },
            { R"({"ready":[]})", Kind::typeMismatch, "" },
            { R"({"ready":"x"})", Kind::typeMismatch, "" },
            { R"({"ready":{},"move":{"dx":1,"dy":1}})", Kind::typeMismatch, oneCase },
            { R"({})", Kind::typeMismatch, oneCase },
            { R"({"hover":{}})", Kind::typeMismatch, oneCase },
            { R"({"shortcut":{"key":{"char":{"_0":"c"},"special":{"_0":"tab"}},"mods":[]}})", Kind::typeMismatch,
                oneCase },
            { R"({"shortcut":{"key":{},"mods":[]}})", Kind::typeMismatch, oneCase },
            { R"({"text":{}})", Kind::keyNotFound, R"(No value associated with key "_0".)" },
            { R"({"move":{"dx":1}})", Kind::keyNotFound, R"(No value associated with key "dy".)" },
            { R"({"text":{"_0":null}})", Kind::valueNotFound, "" },
            { R"({"key":{"_0":"return"}})", Kind::dataCorrupted, "" },
            { R"({"welcome":{"macName":"M","udpPort":70000,"udpSID":1}})", Kind::dataCorrupted, "" },
            { R"({"welcome":{"macName":"M","udpPort":1,"udpSID":-1}})", Kind::dataCorrupted, "" },
            { R"({"welcome":{"macName":"M","udpPort":1,"udpSID":4294967296}})", Kind::dataCorrupted, "" },
            { R"({"welcome":{"macName":"M","udpPort":1.5,"udpSID":1}})", Kind::dataCorrupted, "" },
            { R"({"click":{"button":"left","count":9223372036854775808}})", Kind::dataCorrupted, "" },
            { R"({"click":{"button":"left","count":1e30}})", Kind::dataCorrupted, "" },
            { R"({"click":{"button":"left","count":"1"}})", Kind::typeMismatch, "" },
            { R"({"move":{"dx":"1","dy":2}})", Kind::typeMismatch, "" },
            { R"({"clipboardSet":{"text":"a","paste":1}})", Kind::typeMismatch, "" },
            { R"({"icon":{"appID":"a","png":"iVBORw0KGgo"}})", Kind::dataCorrupted, "" },
            { R"({"icon":{"appID":"a","png":"iVBORw0K\nGgo="}})", Kind::dataCorrupted, "" },
            { R"({"icon":{"appID":"a","png":"QR=="}})", Kind::dataCorrupted, "" },
            { R"({"icon":{"appID":"a","png":"Q-=="}})", Kind::dataCorrupted, "" },
            { R"({"apps":{"_0":[{"id":"a","name":"A"}]}})", Kind::keyNotFound, "" },
            { R"({"apps":{"_0":{}}})", Kind::typeMismatch, "" },
            { R"({"hostInfo":{"mac":"m","ipv4":[1]}})", Kind::typeMismatch, "" },
            { R"({"nowPlaying":{"_0":{"key":"k"}}})", Kind::keyNotFound, "" },
            { R"([{"ready":{}}])", Kind::typeMismatch, "" },
            { R"("ready")", Kind::typeMismatch, "" },
            { R"({"ready":{}})"
              "x",
                Kind::dataCorrupted, "The given data was not valid JSON." },
            { R"({"ready":{})", Kind::dataCorrupted, "The given data was not valid JSON." },
            { "", Kind::dataCorrupted, "The given data was not valid JSON." },
            { "{\"text\":{\"_0\":\"\xC3\"}}", Kind::dataCorrupted, "The given data was not valid JSON." },
            { "{\"text\":{\"_0\":\"\xED\xA0\x80\"}}", Kind::dataCorrupted, "The given data was not valid JSON." },
            { "{\"text\":{\"_0\":\"a\nb\"}}", Kind::dataCorrupted, "The given data was not valid JSON." },
            { R"({"move":{"dx":NaN,"dy":0}})", Kind::dataCorrupted, "The given data was not valid JSON." },
            { R"({"move":{"dx":1e400,"dy":0}})", Kind::dataCorrupted, "The given data was not valid JSON." },
            { R"(/* note */ {"ready":{}})", Kind::dataCorrupted, "The given data was not valid JSON." },
        };
        for (const auto& [text, kind, description] : cases) {
            SCOPED_TRACE(text);
            auto decoded = decodeText(text);
            // A fatal check, because error() below has a meaning only when decoding failed.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, kind) << decoded.error().description;
            // The wording is compared just where a row gives one; elsewhere the kind is the
            // contract and the text may change freely.
            if (!description.empty()) {
                EXPECT_EQ(decoded.error().description, description);
            }
        }
    }

    // JSON has no spelling for NaN or infinity, and the refusal table shows that the decoder
    // rejects a bare NaN. Encoding must therefore fail rather than write a text that the other
    // side cannot read.
    TEST(Wire, RefusesToEncodeFloatsThatAreNotFinite)
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        // Each row has one bad number beside good ones, so checking just the first float of a
        // message would not pass: the second row hides it in dy, the last inside the nested track.
        const Message cases[] = {
            msg::Move { nan, 0 },
            msg::Move { 0, -infinity },
            msg::Scroll { infinity, 0 },
            msg::Seek { nan },
            msg::NowPlaying { NowPlaying { "k", "a", "t", "r", "l", true, nan, 1 } },
        };
        for (const auto& message : cases) {
            // The messages have no text to show when one fails, so the name of the case identifies
            // the row.
            SCOPED_TRACE(caseName(message));
            EXPECT_FALSE(Wire::encode(message));
        }
    }

    TEST(Wire, EncodesTheAbsentTrackByLeavingItOut)
    {
        // Compared as exact text, because a null member would decode to the same message and a
        // round trip could not tell the two apart.
        EXPECT_EQ(encodedText(msg::NowPlaying {}), R"({"nowPlaying":{}})");
    }

    TEST(Wire, EscapesTextsSoAMessageStaysOneLine)
    {
        // Holds a newline, quotes, a backslash, a control character and a tab. The space after
        // \x01 matters in C++ as well: a hexadecimal escape takes in all the hex digits that
        // follow it.
        std::string text = encodedText(msg::Text { "line\nbreak \"quoted\" \\ \x01 tab\t" });
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // The first check would also pass if the newline were simply dropped; decoding proves that
        // it was escaped and comes back.
        EXPECT_EQ(*decodeText(text), Message(msg::Text { "line\nbreak \"quoted\" \\ \x01 tab\t" }));
    }

    // Random messages of every case, with random values, survive encoding and decoding unchanged.
    class RandomMessages {
    public:
        // The seed fixes the whole sequence, since all draws come from this one engine. Adding or
        // reordering draws changes the messages that an old seed gives.
        explicit RandomMessages(std::uint64_t seed)
            : m_random(seed)
        { }

        // Chooses a case with equal chance for each and hands over to make, which turns the number
        // known at run time into a type.
        Message next()
        {
            std::size_t index = pick(std::variant_size_v<Message>);
            return make(index, std::make_index_sequence<std::variant_size_v<Message>>());
        }

    private:
        // Tries all the variant's indexes in a fold over the comma operator. With index 1, say,
        // the condition holds for I = 1 alone, so just that alternative is filled and assigned;
        // the others yield 0 without drawing a random number.
        template <std::size_t... I> Message make(std::size_t index, std::index_sequence<I...>)
        {
            Message message;
            ((index == I ? (message = fill<std::variant_alternative_t<I, Message>>(), 0) : 0), ...);
            return message;
        }

        // Record::fields calls the lambda for the fields, and overload resolution picks the
        // randomize that suits each type. A message with a field of a new type does not compile
        // until an overload for it exists.
        template <class Record> Record fill()
        {
            Record record {};
            Record::fields(record, [&](std::string_view, auto& field) { randomize(field); });
            return record;
        }

        // Gives an index from 0 to count - 1. The count must be at least 1: for zero the
        // subtraction would wrap round to the largest std::size_t.
        std::size_t pick(std::size_t count)
        {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
        }

        void randomize(std::string& value)
        {
            // The pieces are whole UTF-8 sequences of one to four bytes, the flag being two of
            // four, so any concatenation stays valid text, which the decoder insists on. Among
            // them are the characters that JSON must escape.
            static const char* pieces[] = { "a", "Z", " ", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xE2\x82\xAC",
                "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "|", "/" };
            value.clear();
            // Draws up to seven pieces; a draw of 0 leaves the text empty, which has to survive as
            // well.
            for (std::size_t n = pick(8); n > 0; --n)
                value += pieces[pick(std::size(pieces))];
        }
        // Needs its own overload although bool counts as integral: a plain function is preferred
        // to a template that matches equally well, so this one is taken.
        void randomize(bool& value) { value = pick(2) == 1; }
        void randomize(double& value)
        {
            // Four ways of drawing, because one range would seldom reach the awkward spellings.
            // All results are finite, as they must be for encoding to succeed.
            switch (pick(4)) {
            case 0:
                value = std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
                break;
            case 1:
                // Scaling a full 64-bit integer by a thousandth gives values with many significant
                // digits, which test whether the written number reads back to the same double.
                value = static_cast<double>(static_cast<std::int64_t>(m_random())) * 1e-3;
                break;
            case 2:
                // Dropping 11 of 64 bits leaves 53, as many as a double holds exactly. The
                // exponent runs from -300 to 299, so the largest value stays below 2 to the power
                // of 352, far from overflow.
                value = std::ldexp(static_cast<double>(m_random() >> 11), static_cast<int>(pick(600)) - 300);
                break;
            default:
                // Whole numbers from -2000 to 1999, including zero; these may be written without a
                // fraction and must still come back as the same double.
                value = static_cast<double>(static_cast<int>(pick(4000)) - 2000);
            }
        }
        // The cast cuts the 64 random bits to the width of the field, so a 16-bit port and a
        // 64-bit count both meet their whole range, negative values included where the type has
        // them.
        template <class T>
        requires std::integral<T>
        void randomize(T& value) { value = static_cast<T>(m_random()); }
        // Draws from allCases instead of casting a number, so the value is one that has a name on
        // the wire.
        template <class E>
        requires std::is_enum_v<E>
        void randomize(E& value) { value = allCases<E>()[pick(allCases<E>().size())]; }
        void randomize(Bytes& value)
        {
            // Lengths from 0 to 39 cover the empty array and all three remainders of a division by
            // three, on which base64 padding depends.
            value.resize(pick(40));
            for (auto& byte : value)
                byte = static_cast<std::uint8_t>(m_random());
        }
        void randomize(KeyStroke& value)
        {
            // Half the strokes are characters and half special keys. The character text may be
            // empty or several characters long, so the round trip relies on no single-character
            // rule.
            if (pick(2) == 0) {
                std::string character;
                randomize(character);
                value = KeyStroke::character(character);
            } else {
                SpecialKey key;
                randomize(key);
                value = KeyStroke::special(key);
            }
        }
        void randomize(AppInfo& value) { randomize(value.id), randomize(value.name), randomize(value.active); }
        void randomize(NowPlaying& value)
        {
            randomize(value.key), randomize(value.app), randomize(value.title), randomize(value.artist);
            randomize(value.album), randomize(value.playing), randomize(value.position), randomize(value.duration);
        }
        template <class T> void randomize(std::optional<T>& value)
        {
            // One in three is left empty. Otherwise emplace must come first: it creates the value
            // that the inner call then writes into.
            if (pick(3) == 0) {
                value.reset();
            } else {
                value.emplace();
                randomize(*value);
            }
        }
        template <class T> void randomize(std::vector<T>& values)
        {
            // Up to four elements, each passed to the overload for its own type. Inside a class
            // the order of declaration does not matter, so templates and plain overloads find one
            // another.
            values.resize(pick(5));
            for (auto& value : values)
                randomize(value);
        }

        std::mt19937_64 m_random;
    };

    TEST(Wire, RandomMessagesSurviveTheRoundTrip)
    {
        // TESSIL_SEED repeats a run.
        const char* given = std::getenv("TESSIL_SEED");
        // Without the variable a new seed is drawn for each run. The text is read as decimal, and
        // strtoull gives 0 when it holds no number.
        const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device {}();
        std::printf("random message seed: %llu\n", static_cast<unsigned long long>(seed));
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomMessages random(seed);
        // The assertions are fatal, so the loop stops at the first message that fails, and the
        // trace above shows the seed that brings it back.
        for (int i = 0; i < 5000; ++i) {
            Message message = random.next();
            auto bytes = Wire::encode(message);
            ASSERT_TRUE(bytes) << caseName(message);
            auto decoded = Wire::decode(*bytes);
            ASSERT_TRUE(decoded) << asText(*bytes) << ": " << decoded.error().description;
            // Comparing the decoded message with the original, not two encoded texts, catches a
            // field that the encoder leaves out.
            ASSERT_EQ(*decoded, message) << asText(*bytes);
        }
    }

} // namespace
} // namespace tessil
