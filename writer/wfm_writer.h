// Builds waveform files of every family, field by field. Each description starts
// valid from make*(); a test changes exactly the field it wants broken. The
// bytes the loaders do not interpret are settable too (fill, or edit the
// image and call sealChecksum).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::writer {

enum class Family { Belvo, Corvel, Ulmar, Tavik };

const char* familyName(Family family) noexcept;
std::optional<Family> familyFromName(const std::string& name) noexcept;

// What making a file of the family needs beyond its fields: the channels it
// stores, the sample levels per vertical division and the code of the
// reference level (the one on the centre line).
struct FamilyConstants {
    int32_t channelCount = 0;
    int32_t levelsPerDiv = 0;
    int32_t refLevel = 0;
};
FamilyConstants familyConstants(Family family);

// The Belvo channel mask of a split capture read as channels 0..channels-1.
uint16_t splitChannelMask(int32_t channels) noexcept;

struct Header {
    uint16_t magic = 0xA5A5;
    uint16_t headerSize = 56;
    std::string model;  // written from header offset 4, at most 42 bytes
    uint16_t formatVersion = 0;
};

struct Channel {
    float scale = 1.0f;   // units per division
    float offset = 0.0f;  // units
    uint8_t unit = 0;
    std::vector<uint8_t> samples;  // in natural order
};

struct TimeBase {
    float sampleRate = 1.0e6f;
    uint16_t timeMode = 0;
    uint32_t timeAux1 = 0;
    uint32_t timeAux2 = 0;
    int64_t timeOffset = 0;  // units of 1e-12 s
    int32_t originSpan = 0;
};

// Belvo, Corvel and Ulmar files.
struct ChecksummedFile {
    Family family = Family::Belvo;
    Header header;
    uint16_t blockSize = 0;
    uint16_t blockVersion = 1;
    std::optional<uint16_t> channelMask;                // default: a bit per channel with samples (and split)
    std::array<std::optional<uint32_t>, 4> dataOffset;  // default: areas placed one after another behind the block
    TimeBase timeBase;
    std::optional<int32_t> pointCount;  // default: the longest channel (or the split capture)
    std::array<Channel, 4> channels;    // Belvo stores channels 0 and 1
    // Belvo split storage: when set, the capture is written even samples to
    // channel 0's area and odd samples to channel 1's, and splitStorage is set.
    std::optional<std::vector<uint8_t>> splitCapture;
    std::optional<uint32_t> crc;  // default: the checksum of the block
    uint8_t fill = 0;             // every byte the loader does not interpret
};

// Tavik files: the samples of all stored channels interleaved in groups.
struct TavikFile {
    uint32_t leadIn = 0xFFFFFF01u;
    Header header;
    std::array<uint8_t, 4> gap{};  // file offsets 60..63
    uint16_t blockSize = 216;
    uint16_t blockVersion = 0x1001;
    std::optional<uint32_t> channelMask;              // default: a bit per channel with samples
    std::array<std::optional<uint32_t>, 4> dataBase;  // default: 280, behind the block
    uint8_t timeMode = 0;
    std::optional<uint32_t> memoryDepth;  // default: 512 + packed count x samples
    float gigaSampleRate = 1.0f;
    uint32_t timeAux1 = 0;
    uint32_t timeAux2 = 0;
    int64_t timeOffset = 0;
    std::array<Channel, 4> channels;  // stored channels share one sample count
    uint8_t unusedGroupByte = 0;      // the byte of a group no channel owns
    uint8_t fill = 0;
};

// Valid defaults: the family's header values and an empty, valid block.
ChecksummedFile makeChecksummed(Family family);
TavikFile makeTavik();

std::vector<uint8_t> build(const ChecksummedFile& file);
std::vector<uint8_t> build(const TavikFile& file);

// Recomputes the block checksum of a Belvo, Corvel or Ulmar image in place
// after a test changed bytes of the block.
void sealChecksum(std::vector<uint8_t>& image, Family family);

// Writes the image to path (replacing it); false on any error.
bool writeFile(const std::string& path, const std::vector<uint8_t>& image);

}  // namespace ostrel::writer
