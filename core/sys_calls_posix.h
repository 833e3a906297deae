// The POSIX calls of the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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
const SysCalls& systemCalls() noexcept;

}  // namespace ostrel
