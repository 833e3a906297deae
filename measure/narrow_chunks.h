// Counting the codes of a run in chunks of 64 that lie within 16 consecutive
// codes, as a capture's samples do while it rests on one level with a few
// codes of noise: where the processor has 64-byte compares (AVX-512 BW,
// asked at run time) each of the 16 codes is compared with the whole chunk
// at once and its matches counted, one store per code instead of one per
// sample. Other chunks are counted one code at a time. The counts are the
// same either way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::measure {

using CodeTables = std::array<std::array<uint32_t, 256>, 4>;

// Four samples, one into each table: four tables break the store-to-load
// chain of runs of equal codes.
inline void countFour(const uint8_t* codes, CodeTables& tables) noexcept {
    ++tables[0][codes[0]];
    ++tables[1][codes[1]];
    ++tables[2][codes[2]];
    ++tables[3][codes[3]];
}

// Counts the whole chunks of 64 of codes[0 .. n) into tables when the
// processor can compare them 64 at a time; returns how many samples it
// counted (0 when it cannot), the caller counts the rest.
std::size_t countChunks(const uint8_t* codes, std::size_t n, CodeTables& tables) noexcept;

}  // namespace ostrel::measure
