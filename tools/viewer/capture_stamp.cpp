/*
 * Opens the path once and takes both the metadata and the first bytes from that descriptor, so a
 * rename between the two steps cannot mix two files in one stamp.
 */
#include "tools/viewer/capture_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::viewer {

std::optional<CaptureStamp> CaptureStamp::of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<CaptureStamp> stamp;
    if (::fstat(fd, &st) == 0) {
        CaptureStamp s;
        s.device = static_cast<uint64_t>(st.st_dev);
        s.inode = static_cast<uint64_t>(st.st_ino);
        s.size = static_cast<uint64_t>(st.st_size);
        // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
        s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        s.header.resize(kHeaderBytes);
        std::size_t got = 0;
        while (got < kHeaderBytes) {
            const ssize_t n = ::pread(fd, s.header.data() + got, kHeaderBytes - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A 100-byte file leaves a header of 100 bytes, not one padded with zeros to kHeaderBytes.
        s.header.resize(got);
        stamp = std::move(s);
    }
    ::close(fd);
    return stamp;
}

}  // namespace ostrel::viewer
