// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Bytes.h"
#include "core/Result.h"

#include <cstdint>

namespace tessil {

enum class ParameterSetError {
    // Not a sequence (picture) parameter set NAL unit.
    wrongType,
    // The unit ends before its fields do.
    truncated,
    // A field holds a value H.264 does not allow.
    invalid,
    // Slice groups (a Baseline-only feature no decoder of ours takes).
    unsupported,
};

// What the picture size and the picture parameter set depend on, read from a sequence parameter set.
struct SequenceParameterSet {
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    std::uint32_t id = 0;
    // The displayed size: macroblocks minus the frame cropping.
    int width = 0;
    int height = 0;

    friend bool operator==(const SequenceParameterSet&, const SequenceParameterSet&) = default;
};

// The NAL unit's payload without its emulation-prevention bytes (the 03 in each 00 00 03).
Bytes unescapeNalUnit(ByteView nal);

// A sequence parameter set NAL unit (header byte first, no start code). The fields after the frame cropping
// (the VUI) are not read.
[[nodiscard]] Result<SequenceParameterSet, ParameterSetError> readSequenceParameterSet(ByteView nal);

// Checks that a picture parameter set NAL unit holds its fields up to the stop bit and refers to `sps`.
[[nodiscard]] Result<void, ParameterSetError> checkPictureParameterSet(ByteView nal, const SequenceParameterSet& sps);

} // namespace tessil
