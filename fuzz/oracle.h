// An independent model of what each loader must do with a file, written the
// obvious slow way from the file rules, with its own constants (file offsets)
// and its own checksum. It shares no code with the loaders or the writer, so
// a wrong byte or count in either shows as a disagreement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::fuzz {

enum class Family { Belvo, Corvel, Ulmar, Tavik };

const char* familyName(Family family) noexcept;

// The lowest and highest channel numbers the fuzzer asks for.
inline constexpr int32_t kFirstChannelAsked = -1;
inline constexpr int32_t kLastChannelAsked = 33;

enum class ReaderKind { Plain, Split, Strided };

struct ChannelModel {
    bool opens = false;
    ReaderKind kind = ReaderKind::Plain;
    uint64_t dataOffset = 0;  // plain and strided: file offset of sample 0
    uint64_t evenOffset = 0;  // split
    uint64_t oddOffset = 0;   // split
    uint64_t stride = 1;      // strided: bytes per sample group
    int32_t length = 0;
    int32_t levelsPerDiv = 0;
    float scale = 0.0f;
    float offset = 0.0f;
    uint8_t unit = 0;
    float sampleRate = 0.0f;
    uint16_t timeMode = 0;
    int64_t timeOffset = 0;
    int32_t originSpan = 0;
};

struct FileModel {
    bool opens = false;
    uint32_t bitmap = 0;
    // Indexed by channel number - kFirstChannelAsked.
    std::array<ChannelModel, kLastChannelAsked - kFirstChannelAsked + 1> channels{};

    const ChannelModel& channel(int32_t n) const { return channels[static_cast<std::size_t>(n - kFirstChannelAsked)]; }
};

FileModel modelFile(Family family, const uint8_t* data, std::size_t size);

// The bytes a read of count samples at position must place in the buffer; the
// result of the read is the size of the vector.
std::vector<uint8_t> modelRead(const ChannelModel& channel, const uint8_t* data, std::size_t size, int32_t position,
                               int32_t count);

// The position after chSeek, or -1 when the seek must be refused.
int64_t modelSeek(const ChannelModel& channel, int32_t position, int32_t offset, int32_t origin);

// The getters' values.
int32_t modelYOr(const ChannelModel& channel);
double modelYInc(const ChannelModel& channel);
double modelXInc(const ChannelModel& channel);
double modelXOr(const ChannelModel& channel);

// Checksummed families: the file offset and length of the block, or 0 for
// Tavik; and the checksum the block must carry, computed bit by bit.
std::size_t checksummedBlockSize(Family family) noexcept;
uint32_t modelCrc32(const uint8_t* data, std::size_t size) noexcept;

}  // namespace ostrel::fuzz
