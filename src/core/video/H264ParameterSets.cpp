// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/video/H264ParameterSets.h"

#include <optional>

namespace tessil {

namespace {

    // Reads H.264 sequence and picture parameter sets far enough to learn the picture size and to
    // reject malformed units. Both readers pass the unit through payloadOf, which checks the
    // header byte and removes the escape bytes, and then walk the fields in order with a
    // BitReader. Fields whose values are not needed must still be read, because variable-length
    // codes leave no other way to find the next field. The picture set is checked against a
    // sequence set that was read before it.
    constexpr std::uint8_t spsType = 7;
    constexpr std::uint8_t ppsType = 8;

    // Reads the bits of an unescaped payload, most significant first. Past the end every read fails, and the
    // failure sticks, so a parser can read a run of fields and check once.
    class BitReader {
    public:
        explicit BitReader(ByteView bytes)
            : m_bytes(bytes)
        { }

        // Past the end, or a code too long to be valid.
        bool failed() const { return m_failed || m_invalid; }
        bool invalid() const { return m_invalid; }
        std::size_t position() const { return m_position; }

        // count may be 0, which returns 0 without moving; unsignedCode relies on that for its
        // one-bit code.
        std::uint32_t bits(int count)
        {
            std::uint32_t value = 0;
            for (int i = 0; i < count; ++i)
                value = value << 1 | bit();
            return value;
        }

        std::uint32_t bit()
        {
            // The position stays put here, and the 0 returned looks like real data, so values mean
            // nothing until failed() has been checked.
            if (m_position >= m_bytes.size() * 8) {
                m_failed = true;
                return 0;
            }
            // Position 10 is in byte 1, shifted right by 7 - 2 = 5: the third bit from the top.
            const std::uint32_t value = m_bytes[m_position / 8] >> (7 - m_position % 8) & 1;
            ++m_position;
            return value;
        }

        // ue(v): Exp-Golomb, at most 32 bits of value; a longer code is invalid input.
        std::uint32_t unsignedCode()
        {
            int zeros = 0;
            while (bit() == 0) {
                // bit() returns 0 past the end, so without this check the loop would count on to
                // 32 zeros and report a truncated unit as invalid.
                if (m_failed)
                    return 0;
                // With 31 zeros the largest value is 2^32 - 2, which still fits the return type.
                if (++zeros > 31) {
                    m_invalid = true;
                    return 0;
                }
            }
            // The loop has already consumed the 1 that ends the zeros. For 00101, zeros is 2 and
            // the remaining bits 01 give 4 - 1 + 1 = 4.
            return static_cast<std::uint32_t>((std::uint64_t { 1 } << zeros) - 1 + bits(zeros));
        }

        // se(v)
        std::int64_t signedCode()
        {
            const std::uint32_t code = unsignedCode();
            // Odd codes are positive, even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
            return code % 2 ? static_cast<std::int64_t>(code / 2) + 1 : -static_cast<std::int64_t>(code / 2);
        }

    private:
        // Only a view: the payload must outlive the reader.
        ByteView m_bytes;
        std::size_t m_position = 0;
        bool m_failed = false;
        bool m_invalid = false;
    };

    // Meant for a reader that has failed. An overlong code takes precedence; otherwise the bits
    // ran out.
    ParameterSetError readError(const BitReader& reader)
    {
        return reader.invalid() ? ParameterSetError::invalid : ParameterSetError::truncated;
    }

    // The header byte: forbidden bit clear, the given type.
    Result<Bytes, ParameterSetError> payloadOf(ByteView nal, std::uint8_t type)
    {
        // The two bits between the forbidden bit and the type are ignored, so 0x67 and 0x27 both
        // pass as type 7. Testing for empty first keeps nal[0] and subspan(1) in range.
        if (nal.empty() || (nal[0] & 0x80) != 0 || (nal[0] & 0x1F) != type)
            return fail(ParameterSetError::wrongType);
        return unescapeNalUnit(nal.subspan(1));
    }

    // Moves the reader past one list and drops its values. Once next becomes 0, the rest of the
    // list repeats last and has no codes in the stream, so reading on would consume the fields
    // that follow.
    void skipScalingList(BitReader& reader, int size)
    {
        std::int64_t last = 8;
        std::int64_t next = 8;
        for (int i = 0; i < size && next != 0 && !reader.failed(); ++i) {
            const std::int64_t delta = reader.signedCode();
            next = (last + delta + 256) % 256;
            last = next == 0 ? last : next;
        }
    }

    // These profiles carry chroma format, bit depth and scaling fields after the id. A wrong
    // answer here would shift the reading of everything behind them.
    bool hasChromaFields(std::uint8_t profile)
    {
        switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
        }
    }

    // The bit position of the rbsp stop bit: the last bit set in the payload.
    std::optional<std::size_t> stopBit(const Bytes& payload)
    {
        // Trailing zero bytes are skipped, and a payload with no set bit gives nothing. For E8 80
        // the last set bit is the top of byte 1: low is 7 and the result is 8.
        for (std::size_t i = payload.size(); i-- > 0;) {
            if (payload[i] == 0)
                continue;
            int low = 0;
            while ((payload[i] >> low & 1) == 0)
                ++low;
            return i * 8 + static_cast<std::size_t>(7 - low);
        }
        return std::nullopt;
    }

} // namespace

Bytes unescapeNalUnit(ByteView nal)
{
    Bytes out;
    out.reserve(nal.size());
    int zeros = 0;
    for (std::uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            // The count restarts after a dropped 3; otherwise the second 3 of 00 00 03 03, which
            // is data, would be lost as well.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

Result<SequenceParameterSet, ParameterSetError> readSequenceParameterSet(ByteView nal)
{
    auto payload = payloadOf(nal, spsType);
    if (!payload)
        return fail(payload.error());
    BitReader reader(*payload);
    SequenceParameterSet sps;
    sps.profile = static_cast<std::uint8_t>(reader.bits(8));
    reader.bits(8); // constraint flags and reserved bits
    sps.level = static_cast<std::uint8_t>(reader.bits(8));
    sps.id = reader.unsignedCode();
    if (sps.id > 31)
        return fail(ParameterSetError::invalid);

    // Profiles without the chroma fields are 4:2:0, which is format 1.
    std::uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (hasChromaFields(sps.profile)) {
        chromaFormat = reader.unsignedCode();
        if (chromaFormat > 3)
            return fail(ParameterSetError::invalid);
        if (chromaFormat == 3)
            separateColourPlanes = reader.bit() != 0;
        // The second code is read only if the first is in range; skipping it does no harm, as the
        // function then returns.
        if (reader.unsignedCode() > 6 || reader.unsignedCode() > 6) // luma and chroma bit depth minus 8
            return fail(ParameterSetError::invalid);
        reader.bit(); // qpprime_y_zero_transform_bypass_flag
        if (reader.bit()) { // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 with 16 entries and the others 8x8 with 64; 4:4:4 has
            // six of the larger ones instead of two.
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists && !reader.failed(); ++i)
                if (reader.bit())
                    skipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    if (reader.unsignedCode() > 12) // log2_max_frame_num_minus4
        return fail(ParameterSetError::invalid);
    const std::uint32_t pictureOrderCountType = reader.unsignedCode();
    if (pictureOrderCountType == 0) {
        if (reader.unsignedCode() > 12) // log2_max_pic_order_cnt_lsb_minus4
            return fail(ParameterSetError::invalid);
    } else if (pictureOrderCountType == 1) {
        reader.bit(); // delta_pic_order_always_zero_flag
        reader.signedCode(); // offset_for_non_ref_pic
        reader.signedCode(); // offset_for_top_to_bottom_field
        const std::uint32_t cycle = reader.unsignedCode();
        if (cycle > 255)
            return fail(ParameterSetError::invalid);
        for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i)
            reader.signedCode();
    } else if (pictureOrderCountType != 2) {
        return fail(ParameterSetError::invalid);
    }
    reader.unsignedCode(); // max_num_ref_frames
    reader.bit(); // gaps_in_frame_num_value_allowed_flag
    // 64 bits keep the later multiplication by 16, and by 2 for fields, from wrapping.
    const std::uint64_t widthInMacroblocks = std::uint64_t { reader.unsignedCode() } + 1;
    const std::uint64_t heightInMapUnits = std::uint64_t { reader.unsignedCode() } + 1;
    const bool frameMacroblocksOnly = reader.bit() != 0;
    if (!frameMacroblocksOnly)
        reader.bit(); // mb_adaptive_frame_field_flag
    reader.bit(); // direct_8x8_inference_flag
    std::uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.bit()) {
        cropLeft = reader.unsignedCode();
        cropRight = reader.unsignedCode();
        cropTop = reader.unsignedCode();
        cropBottom = reader.unsignedCode();
    }
    // Reads past the end gave 0 and slipped through the range checks above, so the size may be
    // computed only after this.
    if (reader.failed())
        return fail(readError(reader));

    // Frame cropping counts in chroma samples (luma samples without chroma), and in field pairs for fields.
    const std::uint64_t chromaArrayType = separateColourPlanes ? 0 : chromaFormat;
    const std::uint64_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const std::uint64_t fieldFactor = frameMacroblocksOnly ? 1 : 2;
    const std::uint64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidth;
    const std::uint64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeight) * fieldFactor;
    // The largest level allows 139264 macroblocks a frame; sizes beyond 65536 pixels are no real stream.
    constexpr std::uint64_t maxSide = 65536;
    const std::uint64_t fullWidth = widthInMacroblocks * 16;
    // With fields allowed, a map unit covers two macroblock rows: 34 units give 34 * 16 * 2 = 1088
    // lines, the same as 68 units in a frame-only stream.
    const std::uint64_t fullHeight = heightInMapUnits * 16 * fieldFactor;
    if (fullWidth > maxSide || fullHeight > maxSide)
        return fail(ParameterSetError::invalid);
    const std::uint64_t cropX = (cropLeft + cropRight) * cropUnitX;
    const std::uint64_t cropY = (cropTop + cropBottom) * cropUnitY;
    // A crop smaller than the full side keeps the subtractions below from wrapping and leaves at
    // least one pixel.
    if (cropLeft > maxSide || cropRight > maxSide || cropTop > maxSide || cropBottom > maxSide || cropX >= fullWidth
        || cropY >= fullHeight)
        return fail(ParameterSetError::invalid);
    // For 4:2:0 frames of 120 by 68 macroblocks, the full size is 1920x1088; a cropBottom of 4
    // removes 4 * 2 = 8 lines, leaving 1080.
    sps.width = static_cast<int>(fullWidth - cropX);
    sps.height = static_cast<int>(fullHeight - cropY);
    return sps;
}

Result<void, ParameterSetError> checkPictureParameterSet(ByteView nal, const SequenceParameterSet& sps)
{
    auto payload = payloadOf(nal, ppsType);
    if (!payload)
        return fail(payload.error());
    BitReader reader(*payload);
    if (reader.unsignedCode() > 255) // pic_parameter_set_id
        return fail(ParameterSetError::invalid);
    const std::uint32_t spsId = reader.unsignedCode();
    reader.bit(); // entropy_coding_mode_flag
    reader.bit(); // bottom_field_pic_order_in_frame_present_flag
    const std::uint32_t sliceGroups = reader.unsignedCode();
    // Checked before the values are compared, so that a unit cut short is reported as truncated
    // and not as naming the wrong sequence set.
    if (reader.failed())
        return fail(readError(reader));
    if (spsId != sps.id)
        return fail(ParameterSetError::invalid);
    // The field holds the number of groups minus one, so 0 means a single group. Other values are
    // followed by a group map that is not parsed here.
    if (sliceGroups != 0)
        return fail(ParameterSetError::unsupported);
    if (reader.unsignedCode() > 31 || reader.unsignedCode() > 31) // num_ref_idx_l0/l1_default_active_minus1
        return fail(ParameterSetError::invalid);
    reader.bit(); // weighted_pred_flag
    if (reader.bits(2) > 2) // weighted_bipred_idc
        return fail(ParameterSetError::invalid);
    reader.signedCode(); // pic_init_qp_minus26
    reader.signedCode(); // pic_init_qs_minus26
    reader.signedCode(); // chroma_qp_index_offset
    reader.bit(); // deblocking_filter_control_present_flag
    reader.bit(); // constrained_intra_pred_flag
    reader.bit(); // redundant_pic_cnt_present_flag
    // What may follow (the 8x8 transform and its scaling lists) is optional; the stop bit must come after the
    // fields read so far, or the unit was cut short.
    const auto stop = stopBit(*payload);
    if (reader.invalid())
        return fail(ParameterSetError::invalid);
    // position is the next unread bit, and the stop bit may sit exactly there: after 20 bits read,
    // a stop at 20 passes and one at 19 fails, because it was consumed as field data.
    if (reader.failed() || !stop || *stop < reader.position())
        return fail(ParameterSetError::truncated);
    return {};
}

} // namespace tessil
