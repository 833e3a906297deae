#include "host/file_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::host {

bool readFileStart(const std::string& path, FileStart& start) {
    start.size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Up to the length fstat gave, so a whole small file costs one read; a
    // file grown since is read no further, one shrunk ends the reads early.
    const std::size_t wanted = ok ? static_cast<std::size_t>(std::min<off_t>(st.st_size, FileStart::kCapacity)) : 0;
    while (ok && start.size < wanted) {
        const ssize_t got = ::pread(fd, start.bytes + start.size, wanted - start.size, static_cast<off_t>(start.size));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        start.size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace ostrel::host
