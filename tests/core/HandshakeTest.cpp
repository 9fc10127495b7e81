// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/Handshake.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessil {
namespace {

    // Tests the text form of the handshake records. line() turns a record into one JSON object,
    // keyed by the kind of record and ended by a newline; fromLine() takes such a line without its
    // newline and gives back the record or a described error. Byte fields travel as Base64. The
    // decoder judges only form: it refuses wrong types, missing fields and more than one record,
    // but leaves the length of a key to its caller.
    Bytes key(std::uint8_t fill)
    {
        return Bytes(32, fill);
    }

    TEST(Handshake, EachRecordIsOneLineOfItsJson)
    {
        // 32 bytes of 0x01 and of 0x02 in Base64.
        const std::string ones = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
        const std::string twos = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
        const std::pair<Handshake, std::string> cases[] = {
            { hs::Hello { 3, "E1C9", "My iPhone", key(1) },
                R"({"hello":{"version":3,"deviceID":"E1C9","deviceName":"My iPhone","commit":")" + ones + R"("}})" },
            { hs::ServerHello { key(2), "5A0B", "Studio", false },
                R"({"serverHello":{"pub":")" + twos + R"(","macID":"5A0B","macName":"Studio","known":false}})" },
            { hs::Reveal { key(1), true }, R"({"reveal":{"pub":")" + ones + R"(","hasKey":true}})" },
            { hs::Reject { "Update Tessil on both devices" },
                R"({"reject":{"reason":"Update Tessil on both devices"}})" },
        };
        for (const auto& [record, expected] : cases) {
            SCOPED_TRACE(expected);
            auto line = record.line();
            ASSERT_TRUE(line);
            ASSERT_FALSE(line->empty());
            EXPECT_EQ(line->back(), '\n');
            // Drops the final newline, which the check above has confirmed, so any newline still
            // found would be inside the JSON and split the record in two.
            std::string text(asText(*line).substr(0, line->size() - 1));
            EXPECT_EQ(text.find('\n'), std::string::npos);
            // Compared as parsed JSON, so the order of the fields and the way characters are
            // escaped may vary.
            EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(expected));

            // Decodes the handwritten text and not the line produced above, so encoder and decoder
            // are each held to the format and can't drift together.
            auto decoded = Handshake::fromLine(asBytes(expected));
            ASSERT_TRUE(decoded) << decoded.error().description;
            EXPECT_EQ(*decoded, record);
        }
    }

    TEST(Handshake, NamesInDeviceNamesStayOnOneLine)
    {
        // A raw newline in a name would end the record early and let the rest pass for another
        // line. JSON strings must escape control characters, so the name comes back unchanged
        // while the single newline counted below is the terminator.
        Handshake hello = hs::Hello { 3, "id", "Evil\nName\r\x1b[2J", key(0) };
        auto line = hello.line();
        ASSERT_TRUE(line);
        EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
        EXPECT_EQ(Handshake::fromLine(ByteView(*line).first(line->size() - 1)), hello);
    }

    TEST(Handshake, DecodesALineEndingInCarriageReturn)
    {
        // A peer that ends lines with CR LF leaves the CR behind once the line is split at LF;
        // JSON treats it as whitespace.
        auto decoded = Handshake::fromLine(asBytes("{\"reject\":{\"reason\":\"r\"}}\r"));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->as<hs::Reject>()->reason, "r");
    }

    TEST(Handshake, RefusesLinesThatAreNoRecord)
    {
        // From top to bottom: no complete JSON, no record, an unknown record, two records at once,
        // a missing field, a version that is text or a fraction, bytes that are not Base64, a flag
        // that is text, and null in place of the fields.
        const char* lines[] = {
            "",
            "{",
            "{}",
            R"({"ready":{}})",
            R"({"hello":{"version":3,"deviceID":"a","deviceName":"b","commit":"AA=="},"reveal":{"pub":"AA==","hasKey":false}})",
            R"({"hello":{"version":3,"deviceID":"a","deviceName":"b"}})",
            R"({"hello":{"version":"3","deviceID":"a","deviceName":"b","commit":"AA=="}})",
            R"({"hello":{"version":3.5,"deviceID":"a","deviceName":"b","commit":"AA=="}})",
            R"({"reveal":{"pub":"not base64!","hasKey":false}})",
            R"({"reveal":{"pub":"AA==","hasKey":"yes"}})",
            R"({"serverHello":null})",
        };
        for (const char* line : lines) {
            SCOPED_TRACE(line);
            EXPECT_FALSE(Handshake::fromLine(asBytes(line)));
        }
        // Index 4 is the line holding both hello and reveal; a line inserted before it would shift
        // the index. The exact wording is pinned here.
        auto twoCases = Handshake::fromLine(asBytes(lines[4]));
        EXPECT_EQ(twoCases.error().description, "Invalid number of keys found, expected one.");
    }

    TEST(Handshake, KeepsKeysOfAnyLengthForTheCallerToJudge)
    {
        // A commitment or key of the wrong length is a matter for the handshake's logic, not the decoder.
        auto decoded = Handshake::fromLine(asBytes(R"({"reveal":{"pub":"AQID","hasKey":false}})"));
        ASSERT_TRUE(decoded);
        // "AQID" is the three bytes 1, 2 and 3, far short of the 32 used elsewhere, and is still
        // decoded.
        EXPECT_EQ(decoded->as<hs::Reveal>()->pub, (Bytes { 1, 2, 3 }));
    }

} // namespace
} // namespace tessil
