// The two four-channel families side by side, with their file offsets written
// out here rather than taken from the loaders' layout tables, so a wrong
// constant in a table shows as a failing test.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "tests/support/test_support.h"

namespace ostrel::test {

struct FourChannelFamily {
    Family family;
    uint32_t blockEnd;  // file offset of the first byte behind the block
    uint16_t blockSize;
    uint16_t formatVersion;
    std::vector<std::string> acceptedModels;
    std::vector<std::string> rejectedModels;
    std::vector<uint16_t> rejectedVersions;
    // File offsets.
    uint32_t sampleRate;
    uint32_t timeMode;  // the two bytes behind it are not part of it
    uint32_t timeOffset;
    uint32_t channelInfo;  // of channel 0; channel n's at + 28n
    uint32_t originSpan;
    uint32_t pointCount;
};

// Offsets common to both families, in file offsets.
inline constexpr uint32_t kCrcAt = 56;
inline constexpr uint32_t kChannelMaskAt = 64;
inline constexpr uint32_t kDataOffsetAt = 68;  // of channel 0; channel n's at + 4n

inline std::string model(const char* bytes, std::size_t count) { return std::string(bytes, count); }

inline const std::vector<FourChannelFamily>& fourChannelFamilies() {
    static const std::vector<FourChannelFamily> families{
        {Family::Corvel,
         472,
         416,
         24,
         {"CRV", "CRV1000", "QCRV", "QCRV2000", "CRVX", "QCRVQCRV"},
         {"crv", "Crv", "qcrv", "QCrv", model("CR\0", 3), model("C\0V", 3), model("QCR\0", 4), "QCRX", "QCRW", "QCR",
          "ULM", "BLV", "QBLV", "TVK", " CRV", "XCRV", ""},
         {23, 25, 13, 20, 0},
         100,
         104,
         116,
         124,
         260,
         268},
        {Family::Ulmar,
         416,
         360,
         13,
         {"ULM", "ULM3000", "ULMX", "ULMULM"},
         {"ulm", "Ulm", "uLM", model("UL\0", 3), model("U\0M", 3), " ULM", "XULM", "QULM", model("\0ULM", 4), "ULX",
          "UL", "CRV", "QCRV", "BLV", ""},
         {12, 14, 24, 20, 0},
         96,
         100,
         112,
         120,
         244,
         252},
    };
    return families;
}

// Names the family in test output.
inline void PrintTo(const FourChannelFamily& f, std::ostream* out) { *out << writer::familyName(f.family); }

struct FourChannelName {
    std::string operator()(const ::testing::TestParamInfo<FourChannelFamily>& param) const {
        return writer::familyName(param.param.family);
    }
};

// A valid file of the family with samples in every channel, behind the block.
inline std::vector<uint8_t> fourChannelFile(const FourChannelFamily& f, std::size_t samplesPerChannel = 16) {
    writer::ChecksummedFile file = writer::makeChecksummed(f.family);
    for (std::size_t n = 0; n < 4; ++n)
        file.channels[n].samples = patternSamples(samplesPerChannel, static_cast<uint8_t>(n + 1));
    return writer::build(file);
}

// The field of `size` bytes at the file offset, which must lie in the image.
inline uint8_t* fieldAt(std::vector<uint8_t>& image, uint32_t at, std::size_t size) {
    if (at + size > image.size()) throw std::out_of_range("field beyond the image");
    return image.data() + at;
}
inline void putU16(std::vector<uint8_t>& image, uint32_t at, uint16_t value) { storeU16(fieldAt(image, at, 2), value); }
inline void putU32(std::vector<uint8_t>& image, uint32_t at, uint32_t value) { storeU32(fieldAt(image, at, 4), value); }
inline void putF32(std::vector<uint8_t>& image, uint32_t at, float value) { storeF32(fieldAt(image, at, 4), value); }

// Opens byte images of one family in turn, each written over the same path.
class Prober {
public:
    explicit Prober(Family family) : family_(family), path_(dir_.write({}, "probe.wfm")) {}
    bool opens(const std::vector<uint8_t>& bytes) {
        if (!writer::writeFile(path_, bytes)) throw std::runtime_error("cannot write " + path_);
        return static_cast<bool>(Opened(family_, path_));
    }

private:
    Family family_;
    TempDir dir_;
    std::string path_;
};

}  // namespace ostrel::test
