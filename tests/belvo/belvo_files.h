// Belvo fixture files for the tests of the Belvo loader.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

namespace ostrel::test {

// A Belvo file whose two data areas hold exactly the given bytes, one after
// the other behind the block, with the channelMask and pointCount given.
inline writer::ChecksummedFile belvoWithAreas(const std::vector<uint8_t>& area0, const std::vector<uint8_t>& area1,
                                              uint16_t channelMask, int32_t pointCount) {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.channels[0].samples = area0;
    file.channels[1].samples = area1;
    file.channelMask = channelMask;
    file.pointCount = pointCount;
    return file;
}

// File offsets of the fields the tests change by hand.
namespace belvo_at {
inline constexpr std::size_t kModel = 4;
inline constexpr std::size_t kFormatVersion = 46;
inline constexpr std::size_t kCrc = 56;
inline constexpr std::size_t kBlockSize = 60;
inline constexpr std::size_t kBlockVersion = 62;
inline constexpr std::size_t kTimeMode = 100;
inline constexpr std::size_t kPointCount = 252;
inline constexpr std::size_t kSamples = 476;  // the first byte behind the block
}  // namespace belvo_at

}  // namespace ostrel::test
