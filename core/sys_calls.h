// The seam through which the file layer makes every system call, so that a
// test can make any one of them fail, come up short or be interrupted.
#pragma once

#include <sys/types.h>
#include <cstddef>

struct stat;

namespace ostrel {

struct SysCalls {
    int (*open)(const char* path, int flags);
    int (*fstat)(int fd, struct stat* st);
    int (*flock)(int fd, int operation);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    int (*close)(int fd);
};

// The operating system's own calls.
const SysCalls& posixSysCalls() noexcept;

}  // namespace ostrel
