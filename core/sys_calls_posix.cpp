/*
 * Forwards each table entry straight to its system call, leaving errno for the caller's retry
 * loops.
 */
#include "core/sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

// ::open is variadic, so it needs this wrapper; with no mode passed, flags must not hold O_CREAT.
int posixOpen(const char* path, int flags) { return ::open(path, flags); }
int posixFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int posixFlock(int fd, int operation) { return ::flock(fd, operation); }
ssize_t posixPread(int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); }
int posixClose(int fd) { return ::close(fd); }

constexpr SysCalls kPosix{posixOpen, posixFstat, posixFlock, posixPread, posixClose};

}  // namespace

const SysCalls& systemCalls() noexcept { return kPosix; }

}  // namespace ostrel
