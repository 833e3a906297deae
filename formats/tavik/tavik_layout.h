// The Tavik file layout: a lead-in, the header at file offset 4, four bytes
// never read, and the block at file offsets 64..279 with no checksum.
#pragma once

#include <cstdint>

namespace ostrel::tavik {

// Lead-in and FileHeader
inline constexpr uint32_t kLeadIn = 0xFFFFFF01u;  // the bytes 01 FF FF FF
inline constexpr uint16_t kMagic = 0xA5A6;
inline constexpr const char* kMainPrefix = "TVK";
inline constexpr const char* kSecondPrefix = "QTVK";
inline constexpr uint32_t kHeaderEnd = 60;      // file offset behind the header
inline constexpr int64_t kSkipBeforeBlock = 4;  // file offsets 60..63, not read

// InfoBlock: block offsets; the block starts at file offset 64.
inline constexpr uint32_t kBlockFileOffset = 64;
inline constexpr uint32_t kBlockSize = 216;
inline constexpr uint32_t kTimeAux1 = 0;            // 32 bits
inline constexpr uint32_t kTimeAux2 = 4;            // 32 bits
inline constexpr uint32_t kTimeOffset = 8;          // i64
inline constexpr uint32_t kBlockSizeField = 20;     // u16
inline constexpr uint32_t kBlockVersionField = 22;  // u16
inline constexpr uint16_t kBlockVersion = 0x1001;
inline constexpr uint32_t kChannelMask = 24;     // u32
inline constexpr uint32_t kDataBase = 28;        // u32 of channel 0; channel n at + 4n
inline constexpr uint32_t kTimeMode = 51;        // u8
inline constexpr uint32_t kMemoryDepth = 52;     // u32
inline constexpr uint32_t kGigaSampleRate = 56;  // f32
inline constexpr uint32_t kChannelInfo = 60;     // 28 bytes of channel 0; channel n at + 28n

// Channels
inline constexpr int32_t kChannelCount = 4;
inline constexpr int32_t kLevelsPerDiv = 25;
inline constexpr uint32_t kDepthReserve = 512;      // memoryDepth beyond the samples
inline constexpr uint32_t kGigaBits = 0x4E6E6B28u;  // 1e9 as float32

}  // namespace ostrel::tavik
