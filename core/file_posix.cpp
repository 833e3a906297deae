// The file layer's calls on POSIX systems: open with an exclusive flock,
// fstat for the length, pread.
#include "core/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace ostrel {

Rule File::open(const char* path) noexcept {
    close();
    if (path == nullptr) return Rule::NullPath;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it has no
    // effect on the regular files we go on to accept.
    int fd;
    do {
        fd = sys_->open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Rule::CannotOpen;

    struct stat st {};
    int rc;
    do {
        rc = sys_->fstat(fd, &st);
    } while (rc != 0 && errno == EINTR);
    Rule broken = Rule::None;
    if (rc != 0) {
        broken = Rule::CannotOpen;
    } else if (!S_ISREG(st.st_mode)) {
        broken = Rule::NotRegular;
    } else {
        do {
            rc = sys_->flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) broken = errno == EWOULDBLOCK ? Rule::Held : Rule::CannotOpen;
    }
    if (broken != Rule::None) {
        sys_->close(fd);
        return broken;
    }
    native_ = fd;
    position_ = 0;
    return Rule::None;
}

std::optional<uint64_t> File::length() const noexcept {
    if (!isOpen()) return std::nullopt;
    struct stat st {};
    int rc;
    do {
        rc = sys_->fstat(static_cast<int>(native_), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<std::size_t> File::readSome(uint64_t offset, void* into, std::size_t count) const noexcept {
    for (;;) {
        const ssize_t got = sys_->pread(static_cast<int>(native_), into, count, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::nullopt;
    }
}

void File::close() noexcept {
    if (!isOpen()) return;
    // Closing the descriptor releases the lock; an error of close is ignored,
    // as the descriptor is gone either way on Linux.
    sys_->close(static_cast<int>(native_));
    native_ = kClosed;
}

}  // namespace ostrel
