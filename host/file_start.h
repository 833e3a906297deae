// The first bytes of a file, read with one open and no lock: what a host
// compares with each family's recognition facts before any loader opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::host {

struct FileStart {
    // Enough for every family's lead-in, header and information block.
    static constexpr std::size_t kCapacity = 4096;
    uint8_t bytes[kCapacity];
    std::size_t size = 0;  // bytes read: the file's length when shorter
};

// Reads the start of the regular file at path into start; false when it
// cannot be opened or read or is not a regular file, which the check
// libraries then word. The loader that opens the file takes its lock.
bool readFileStart(const std::string& path, FileStart& start);

}  // namespace ostrel::host
