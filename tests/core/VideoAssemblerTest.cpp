// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/video/VideoAssembler.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using test::hexBytes;

    // Parameter sets as x264 wrote them for pictures of the named size.
    struct ParameterSets {
        const char* name;
        const char* sps;
        const char* pps;
        // The size after cropping, which is what readSequenceParameterSet has to report. H.264
        // codes whole 16x16 macroblocks, so a 1278x718 picture is stored as 1280x720 and the SPS
        // says how much to cut off.
        int width;
        int height;
    };

    const ParameterSets high1278x718 {
        "High, 4:2:0, cropped to 1278x718",
        "6764001facd9405005beab0110000003001000000303c0f1831960",
        "68ebe3cb22c0",
        1278,
        718,
    };

    // Later tests take entry 1 as a second, different format next to high1278x718, so its size
    // must stay different from 1278x718.
    const ParameterSets parameterSets[] = {
        high1278x718,
        { "High 4:4:4 with scaling lists", "67f4001e919b281405ff138088000003000800000301e078b16cb0", "68ebe3c44c000440",
            640, 360 },
        { "High, interlaced", "6764001eacd940b47b6022000003000200000300783e28532c", "68fba3cb22c0", 720, 480 },
        { "Constrained Baseline", "6742c00bd902c4ec0440000003004000000f03c50a92", "68cb83cb20", 176, 144 },
    };

    TEST(H264ParameterSetsTest, SizeComesFromTheSequenceParameterSet)
    {
        for (const auto& sets : parameterSets) {
            SCOPED_TRACE(sets.name);
            auto sps = readSequenceParameterSet(hexBytes(sets.sps));
            ASSERT_TRUE(sps);
            EXPECT_EQ(sps->width, sets.width);
            EXPECT_EQ(sps->height, sets.height);
            // The PPS is checked against the SPS just read, not alone: in H.264 a PPS names the
            // SPS it belongs to, and the number of its scaling lists can depend on the chroma
            // format given there.
            EXPECT_TRUE(checkPictureParameterSet(hexBytes(sets.pps), *sps));
        }
    }

    TEST(H264ParameterSetsTest, EmulationPreventionBytesAreDropped)
    {
        // Each 03 that follows two zeros goes, also the one at the very end with nothing behind
        // it: 11 bytes become 8.
        EXPECT_EQ(unescapeNalUnit(hexBytes("00000300 00000301 000003")), hexBytes("000000 000001 0000"));
        // Only after two zeros.
        EXPECT_EQ(unescapeNalUnit(hexBytes("0003 000003 03")), hexBytes("0003 0000 03"));
    }

    // Each case expects a particular error, so a wrong NAL type, data that ends too early and
    // impossible values stay distinguishable. The forbidden bit case is 0x67 with its top bit set:
    // the type bits still say SPS, yet it is refused as wrongType. The Exp-Golomb case has 64 zero
    // bits where a code needs a 1 after at most 32, so it is invalid and not merely truncated.
    TEST(H264ParameterSetsTest, DamagedParameterSetsAreRefused)
    {
        const Bytes sps = hexBytes(high1278x718.sps);
        const Bytes pps = hexBytes(high1278x718.pps);
        const struct {
            const char* name;
            Bytes nal;
            ParameterSetError error;
        } spsCases[] = {
            { "empty", {}, ParameterSetError::wrongType },
            { "a PPS", pps, ParameterSetError::wrongType },
            { "forbidden bit", hexBytes("e764001facd9"), ParameterSetError::wrongType },
            { "cut before the size", Bytes(sps.begin(), sps.begin() + 6), ParameterSetError::truncated },
            { "an endless Exp-Golomb code", hexBytes("6742c00b 00000000 00000000"), ParameterSetError::invalid },
        };
        for (const auto& c : spsCases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(readSequenceParameterSet(c.nal), fail(c.error));
        }

        const auto read = *readSequenceParameterSet(sps);
        // Differs from the SPS that was read in its id alone, so the refusal of an otherwise
        // intact PPS can only come from the id it refers to.
        auto otherId = read;
        otherId.id = 1;
        const struct {
            const char* name;
            Bytes nal;
            SequenceParameterSet sps;
            ParameterSetError error;
        } ppsCases[] = {
            { "an SPS", sps, read, ParameterSetError::wrongType },
            { "cut to its first byte", Bytes(pps.begin(), pps.begin() + 2), read, ParameterSetError::truncated },
            { "cut in half", Bytes(pps.begin(), pps.begin() + 3), read, ParameterSetError::truncated },
            { "another SPS's", pps, otherId, ParameterSetError::invalid },
        };
        for (const auto& c : ppsCases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(checkPictureParameterSet(c.nal, c.sps), fail(c.error));
        }
    }

    // A key packet with the given parameter sets. The default avcc is one NAL unit behind its
    // 4-byte length: 00000002, then the two bytes 65 88. Passing {} gives a key packet without
    // picture data.
    VideoPacket key(const ParameterSets& sets, Bytes avcc = hexBytes("00000002 6588"))
    {
        return { .isKey = true, .sps = hexBytes(sets.sps), .pps = hexBytes(sets.pps), .avcc = std::move(avcc) };
    }

    // isKey keeps its default of false and the parameter sets stay empty, so such a packet depends
    // on a format set by an earlier key packet.
    VideoPacket delta()
    {
        VideoPacket packet;
        packet.avcc = hexBytes("00000002 419a");
        return packet;
    }

    // Follows one assembler through its states: without a format, with the format of a key packet,
    // and without one again after reset.
    TEST(VideoAssemblerTest, DeltaPacketsWaitForAKeyPacket)
    {
        VideoAssembler assembler;
        EXPECT_EQ(assembler.sample(delta()), fail(AssemblyError::noFormat));
        EXPECT_EQ(assembler.dimensions(), VideoAssembler::Size {});

        auto sample = assembler.sample(key(high1278x718));
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->avcc, hexBytes("00000002 6588"));
        EXPECT_TRUE(sample->isKey);
        ASSERT_TRUE(sample->format);
        EXPECT_EQ(sample->format->sps, hexBytes(high1278x718.sps));
        EXPECT_EQ(sample->format->pps, hexBytes(high1278x718.pps));
        EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 1278, 718 }));

        auto next = assembler.sample(delta());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->avcc, delta().avcc);
        EXPECT_FALSE(next->isKey);
        // A delta sample carries the format of the last key packet, although the packet itself has
        // no parameter sets.
        EXPECT_EQ(next->format, sample->format);

        assembler.reset();
        EXPECT_EQ(assembler.dimensions(), VideoAssembler::Size {});
        EXPECT_EQ(assembler.format(), nullptr);
        EXPECT_EQ(assembler.sample(delta()), fail(AssemblyError::noFormat));
        // After reset a key packet of another size is taken like a first one.
        EXPECT_TRUE(assembler.sample(key(parameterSets[1])));
        EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 640, 360 }));
    }

    // A refused key packet must change nothing. Each one is tried on an assembler without a
    // format, which has to stay without, and again after a good key packet, whose format has to
    // survive.
    TEST(VideoAssemblerTest, UnusableKeyPacketKeepsTheFormatBefore)
    {
        const auto truncatedPps = [] {
            // Built from the 640x360 sets and not the 1278x718 ones, so a format wrongly taken
            // from the refused packet would differ from the one before.
            auto packet = key(parameterSets[1]);
            packet.pps.resize(3);
            return packet;
        };
        const auto emptyPps = [] {
            auto packet = key(parameterSets[1]);
            packet.pps.clear();
            return packet;
        };
        const auto emptySps = [] {
            auto packet = key(parameterSets[1]);
            packet.sps.clear();
            return packet;
        };
        for (const auto& [name, packet] : { std::pair { "truncated PPS", truncatedPps() },
                 std::pair { "empty PPS", emptyPps() }, std::pair { "empty SPS", emptySps() } }) {
            SCOPED_TRACE(name);
            VideoAssembler assembler;
            EXPECT_EQ(assembler.sample(packet), fail(AssemblyError::badParameterSets));
            EXPECT_EQ(assembler.format(), nullptr);

            ASSERT_TRUE(assembler.sample(key(high1278x718)));
            const auto format = assembler.format();
            EXPECT_EQ(assembler.sample(packet), fail(AssemblyError::badParameterSets));
            EXPECT_EQ(assembler.format(), format);
            // The stream goes on after the refused packet: delta packets still decode against the
            // older format.
            auto next = assembler.sample(delta());
            ASSERT_TRUE(next);
            EXPECT_EQ(next->format, format);
        }
    }

    TEST(VideoAssemblerTest, KeyPacketWithoutDataStillSetsTheFormat)
    {
        VideoAssembler assembler;
        // The parameter sets are taken over before the missing picture data is reported, so the
        // call fails and the format is set all the same.
        EXPECT_EQ(assembler.sample(key(high1278x718, {})), fail(AssemblyError::emptyFrame));
        EXPECT_EQ(assembler.dimensions(), (VideoAssembler::Size { 1278, 718 }));
        EXPECT_TRUE(assembler.sample(delta()));
        // A delta packet without data. A format exists by now, so the error is emptyFrame and not
        // noFormat.
        EXPECT_EQ(assembler.sample(VideoPacket {}), fail(AssemblyError::emptyFrame));
    }

} // namespace
} // namespace tessil
