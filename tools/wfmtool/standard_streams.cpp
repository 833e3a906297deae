#include "tools/wfmtool/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ostrel::wfmtool {

namespace {

[[noreturn]] void stdoutFailed(int error) {
    throw StdoutError(std::string("standard output: ") + std::strerror(error), error);
}

}  // namespace

void occupyClosedStandardDescriptors() noexcept {
#if defined(_WIN32)
    // A missing standard handle fails every write to it already. Output bytes
    // as written, the same as on Linux and as in files (no CR before LF).
    _setmode(_fileno(stdout), _O_BINARY);
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Read-only: a write to it fails with EBADF, as to a closed descriptor.
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
#endif
}

void writeStdout(const void* data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, stdout) != size) stdoutFailed(errno);
}

void flushStdout() {
    if (std::fflush(stdout) != 0) stdoutFailed(errno);
}

bool closeStandardStreams(bool alreadyReported) noexcept {
    const bool hadError = std::ferror(stdout) != 0;  // a write that failed earlier
    const bool flushed = std::fflush(stdout) == 0;
    int error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed) error = closed ? EIO : errno;
    bool ok = !hadError && flushed && closed;
    if (!ok && !alreadyReported) std::fprintf(stderr, "wfmtool: standard output: %s\n", std::strerror(error));
    if (std::ferror(stderr) != 0 || std::fclose(stderr) != 0) ok = false;
    return ok;
}

}  // namespace ostrel::wfmtool
