// The channel records and the plain channel reader, WfmChannel.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/bytes.h"
#include "core/file.h"

namespace ostrel {

// The 28-byte per-channel record, kept whole; three fields are used.
class ChannelInfo {
public:
    static constexpr std::size_t kSize = 28;
    static constexpr std::size_t kScale = 8;
    static constexpr std::size_t kOffset = 12;
    static constexpr std::size_t kUnit = 17;

    ChannelInfo() = default;
    explicit ChannelInfo(const uint8_t* record) noexcept { std::memcpy(bytes_.data(), record, kSize); }

    float scale() const noexcept { return loadF32(bytes_.data() + kScale); }
    float offset() const noexcept { return loadF32(bytes_.data() + kOffset); }
    uint8_t unit() const noexcept { return bytes_[kUnit]; }

private:
    std::array<uint8_t, kSize> bytes_{};
};

// 1e-12 s as the float32 with bit pattern 0x2B8CBCCC.
inline constexpr uint32_t kTimeUnitBits = 0x2B8CBCCCu;
inline float timeUnitSeconds() noexcept {
    float unit;
    std::memcpy(&unit, &kTimeUnitBits, sizeof unit);
    return unit;
}

struct TimeBaseInfo {
    float sampleRate = 0.0f;
    uint16_t timeMode = 0;
    uint32_t timeAux1 = 0;
    uint32_t timeAux2 = 0;
    int64_t timeOffset = 0;
    int32_t originSpan = 0;
    float timeUnit = 0.0f;
};

// Everything a channel factory decides about a reader.
struct ChannelSetup {
    ChannelInfo info;
    TimeBaseInfo timeBase;
    uint64_t dataOffset = 0;  // 64 bits: an offset plus a position never wraps
    int32_t length = 0;
    int32_t levelsPerDiv = 0;
};

inline constexpr int32_t kDotSize = 1;
inline constexpr int32_t kRefLevel = 127;

}  // namespace ostrel

// The channel handle and plain reader: samples lie one after another from
// dataOffset. Variants replace read() only.
struct WfmChannel {
public:
    WfmChannel(std::shared_ptr<ostrel::File> file, const ostrel::ChannelSetup& setup) noexcept;
    virtual ~WfmChannel() = default;
    WfmChannel(const WfmChannel&) = delete;
    WfmChannel& operator=(const WfmChannel&) = delete;

    // Places up to count samples from position into buffer; never moves position.
    virtual int32_t read(uint8_t* buffer, int32_t count) noexcept;

    int32_t seek(int32_t offset, int32_t origin) noexcept;

    int32_t length() const noexcept { return length_; }
    int32_t dotSize() const noexcept { return dotSize_; }
    int32_t yUnit() const noexcept { return info_.unit(); }
    int32_t yOrigin() const noexcept;
    int32_t yReference() const noexcept { return refLevel_; }
    double yIncrement() const noexcept;
    double xOrigin() const noexcept;
    double xIncrement() const noexcept;

protected:
    // The number of bytes a read from position may deliver: count clamped to
    // what is left; 0 or less means nothing to read.
    int64_t clampedCount(int32_t count) const noexcept;

    std::shared_ptr<ostrel::File> file_;
    ostrel::ChannelInfo info_;
    ostrel::TimeBaseInfo timeBase_;
    uint64_t dataOffset_;
    int32_t length_;
    int32_t position_ = 0;
    int32_t dotSize_ = ostrel::kDotSize;
    int32_t levelsPerDiv_;
    int32_t refLevel_ = ostrel::kRefLevel;
};
