// The files the benchmarks and the NumPy peer read: one of each reader kind,
// laid out as the writer lays them out (the samples right behind the
// information block), made once per folder. layout.json in the folder tells
// the NumPy peer where each file's samples lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "writer/wfm_writer.h"

namespace ostrel::bench {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// What one benchmark file holds.
struct BenchFile {
    std::string path;
    writer::Family family;
    int32_t channel;        // the channel the benchmarks read
    uint64_t channelStart;  // file offset of its sample 0 (Belvo split: of the even area)
    uint64_t oddStart;      // Belvo split: file offset of the odd area
    int32_t stride;         // bytes per sample group (1 for a plain channel)
};

class BenchFiles {
public:
    // samples: the length of every channel, the largest read size.
    BenchFiles(std::string dir, std::size_t samples) : dir_(std::move(dir)), samples_(samples) {}

    std::size_t samples() const noexcept { return samples_; }
    const std::string& dir() const noexcept { return dir_; }

    BenchFile plain(writer::Family family) const;  // one plain channel (Tavik: one packed channel)
    BenchFile split() const;                       // a Belvo capture saved split
    BenchFile strided(int32_t channels) const;     // Tavik, 2 or 4 packed channels; channel 0
    BenchFile small() const;                       // a 1 KiB Belvo file
    BenchFile sparse() const;                      // the same header and block in a 4 GiB sparse file

    // Where the writer places the first data area of a file of the family.
    static uint64_t dataStart(writer::Family family);

    // Writes every file that does not exist yet, and layout.json; false on an error.
    bool make() const;
    // Writes only plain(family) when it does not exist yet; false on an error.
    bool makePlain(writer::Family family) const;

private:
    bool writeLayout() const;

    std::string dir_;
    std::size_t samples_;
};

}  // namespace ostrel::bench
