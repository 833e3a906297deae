/*
 * Computes a CRC-32 four bytes at a time from constant tables, then finishes the last 0 to 3 bytes
 * singly.
 */
#include "ostrel/ostrel_misc.h"

#include <array>
#include <cstddef>

namespace {

// Slicing-by-4 tables, built at compile time: no mutable state anywhere.
constexpr std::array<std::array<uint32_t, 256>, 4> makeTables() {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    // Table t holds the effect of a byte followed by t zero bytes, so each entry needs the one
    // from table t - 1 first.
    for (uint32_t i = 0; i < 256; ++i)
        for (std::size_t t = 1; t < 4; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

constexpr auto kTables = makeTables();

}  // namespace

extern "C" uint32_t GetCRC32(const void* address, uint32_t count) {
    const auto* p = static_cast<const unsigned char*>(address);
    uint32_t crc = 0xFFFFFFFFu;
    for (; count >= 4; count -= 4, p += 4) {
        // Assembled by shifts, so neither alignment nor the host's byte order matters. The first
        // byte lands lowest and, with three bytes after it, uses table 3.
        crc ^= static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
        crc = kTables[3][crc & 0xFFu] ^ kTables[2][(crc >> 8) & 0xFFu] ^ kTables[1][(crc >> 16) & 0xFFu] ^
              kTables[0][crc >> 24];
    }
    for (; count > 0; --count, ++p) crc = kTables[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
