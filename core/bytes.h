// Little-endian field access into a block of bytes, the one field reader of
// every format: correct on any host byte order and free of alignment traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

// The first byte is the low one: 34 12 loads as 0x1234.
inline uint16_t loadU16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
inline uint32_t loadU32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The low word comes first, at p, and the high word at p + 4.
inline uint64_t loadU64(const uint8_t* p) noexcept {
    return static_cast<uint64_t>(loadU32(p)) | (static_cast<uint64_t>(loadU32(p + 4)) << 32);
}

// The sign comes from reading the bits as two's complement, so FF FF FF FF gives -1.
inline int32_t loadI32(const uint8_t* p) noexcept { return static_cast<int32_t>(loadU32(p)); }
inline int64_t loadI64(const uint8_t* p) noexcept { return static_cast<int64_t>(loadU64(p)); }

// Copying the bits with memcpy avoids an aliasing violation; float must be 32 bits wide.
inline float loadF32(const uint8_t* p) noexcept {
    const uint32_t bits = loadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void storeU16(uint8_t* p, uint16_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes the lowest byte first, matching loadU32: 0x11223344 is stored as 44 33 22 11.
inline void storeU32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void storeU64(uint8_t* p, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void storeF32(uint8_t* p, float v) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    storeU32(p, bits);
}

// A read-only view of a block with field access at byte offsets.
class ByteView {
public:
    // Keeps the pointer without owning the bytes, so the block must outlive the view.
    constexpr ByteView(const uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    const uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // The accessors do not compare at with size(); the caller must keep at plus the field's width
    // within it.
    uint8_t u8(std::size_t at) const noexcept { return data_[at]; }
    uint16_t u16(std::size_t at) const noexcept { return loadU16(data_ + at); }
    uint32_t u32(std::size_t at) const noexcept { return loadU32(data_ + at); }
    int32_t i32(std::size_t at) const noexcept { return loadI32(data_ + at); }
    int64_t i64(std::size_t at) const noexcept { return loadI64(data_ + at); }
    float f32(std::size_t at) const noexcept { return loadF32(data_ + at); }

private:
    const uint8_t* data_;
    std::size_t size_;
};

}  // namespace ostrel
