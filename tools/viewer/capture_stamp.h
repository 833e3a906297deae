// What tells one version of a capture from another: the file the path names
// (device, inode), its size and modification time, and its first bytes, where
// the stored header lies. Taken when the viewer first opens a file and again
// at each later open, so a file rewritten or replaced under the viewer is
// reported, never drawn as a mix of two captures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::viewer {

struct CaptureStamp {
    static constexpr std::size_t kHeaderBytes = 4096;

    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    std::string header;  // the first kHeaderBytes bytes (all of a smaller file)

    bool operator==(const CaptureStamp& other) const noexcept {
        return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
               header == other.header;
    }
    bool operator!=(const CaptureStamp& other) const noexcept { return !(*this == other); }

    // The stamp of what path names now; nothing when it cannot be read.
    static std::optional<CaptureStamp> of(const std::string& path);
};

}  // namespace ostrel::viewer
