/*
 * Answers the host library's questions about paths, modules and files with POSIX calls. Failures
 * come back as values, such as an empty string, an empty vector or a FileProbe, rather than as
 * exceptions of its own. Where a file is opened, its type is checked on the descriptor and not on
 * the path, so the check and what follows concern the same file.
 */
#include "host/file_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::host {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// stat follows symbolic links, so a link whose target is gone does not exist here.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string folderProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? std::string() : "not a folder";
}

std::string programDir() {
    std::string buffer(4096, '\0');
    // readlink writes no terminator, so its result is the only sign of the length. Where /proc is
    // absent it fails and the answer is ".".
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    buffer.resize(static_cast<std::size_t>(n));
    const std::string dir = folderOf(buffer);
    return dir.empty() ? "." : dir;
}

std::string moduleDirOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return folderOf(info.dli_fname);
}

std::vector<uint8_t> firstBytesOf(const std::string& path, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    // got is still -1 for anything but a regular file, so that case and a failed read both give no
    // bytes.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

FileProbe probeFile(const std::string& path) {
    FileProbe probe;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        probe.systemError = errno;
        probe.error = std::strerror(errno);
        return probe;
    }
    struct stat st {};
    // The lock is shared and does not wait, so probes do not exclude each other but an exclusive
    // lock elsewhere shows as Held. A flock failure for another reason counts as Free. Closing the
    // descriptor drops the lock.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        probe.kind = FileProbe::Kind::NotRegular;
    else if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        probe.kind = FileProbe::Kind::Held;
    else
        probe.kind = FileProbe::Kind::Free;
    ::close(fd);
    return probe;
}

}  // namespace ostrel::host
