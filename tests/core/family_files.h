// Valid files of every family for the tests of the behaviour the loaders share.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace ostrel::test {

// A valid file of the family whose channel 0 holds the samples (channel 0
// only; each family stores it its own way).
inline std::vector<uint8_t> fileWithSamples(Family family, std::vector<uint8_t> samples) {
    if (family == Family::Tavik) {
        writer::TavikFile file = writer::makeTavik();
        file.channels[0].samples = std::move(samples);
        return writer::build(file);
    }
    writer::ChecksummedFile file = writer::makeChecksummed(family);
    file.channels[0].samples = std::move(samples);
    return writer::build(file);
}

// The families whose channels are plain runs from their data offset.
inline const std::vector<Family>& checkedFamilies() {
    static const std::vector<Family> families{Family::Belvo, Family::Corvel, Family::Ulmar};
    return families;
}

}  // namespace ostrel::test
