/*
 * Answers the tool's file and process questions on POSIX systems, each function by a system call
 * of its own and without state kept between calls. A file's identity is its device and inode
 * number, whether a path or an open descriptor leads to it. Where a reason is given, it is the
 * strerror text of errno.
 */
#include "tools/wfmtool/system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ostrel::wfmtool::system {
namespace {

// Both numbers are needed: an inode number is unique only within its file system.
FileIdentity identity(const struct stat& st) {
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

PathKind kindOf(const std::string& path) {
    struct stat st {};
    // Any failure counts as Missing, also a folder on the way that may not be searched. A dangling
    // link exists for lstat and ends as Other.
    if (::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

std::optional<FileIdentity> identityOf(const std::string& path, bool* folder, std::string* error) {
    struct stat st {};
    // Here a dangling link fails, and *folder then keeps its old value.
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    if (folder) *folder = S_ISDIR(st.st_mode);
    return identity(st);
}

std::optional<FileIdentity> regularFileIdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity(st);
}

int createNew(const std::string& path, std::string* error) {
    // O_EXCL makes the check and the creation one step, so an existing name, even a dangling link,
    // is refused with EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && error) *error = std::strerror(errno);
    return fd;
}

std::string makePrivateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 ? std::string() : std::string(std::strerror(errno));
}

bool hardLink(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()) == 0; }

std::string replace(const std::string& from, const std::string& to) {
    // Works within one file system only; across two it fails with EXDEV.
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::string(std::strerror(errno));
}

std::string forbiddenNameReason(const std::string&) { return ""; }  // every byte but / and NUL is allowed

void removeFile(const std::string& path) noexcept { ::unlink(path.c_str()); }

unsigned long processId() noexcept { return static_cast<unsigned long>(::getpid()); }

bool stderrIsTerminal() noexcept { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace ostrel::wfmtool::system
