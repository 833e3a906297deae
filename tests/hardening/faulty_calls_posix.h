// The POSIX part of the fault-injection loop: the faulty call table over the
// real calls, the faults it injects, the lock and descriptor checks.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/hardening/descriptors.h"

namespace ostrel::test {
namespace {

// The errno of a failing call; 0 for the faults that are no failure of it.
int failureOf(Fault fault) {
    switch (fault) {
        case Fault::Eio: return EIO;
        case Fault::Eacces: return EACCES;
        case Fault::Interrupted: return EINTR;
        default: return 0;
    }
}

template <typename Call>
auto failOr(Call&& call) -> decltype(call()) {
    if (const int error = failureOf(strike()); error != 0) {
        errno = error;
        return -1;
    }
    return call();
}

int faultyOpen(const char* path, int flags) {
    return failOr([&] { return ::open(path, flags); });
}
int faultyFstat(int fd, struct stat* st) {
    return failOr([&] { return ::fstat(fd, st); });
}
int faultyFlock(int fd, int operation) {
    return failOr([&] { return ::flock(fd, operation); });
}

ssize_t faultyPread(int fd, void* buffer, size_t count, off_t offset) {
    const Fault fault = strike();
    if (fault == Fault::Short && count > 1) return ::pread(fd, buffer, count / 2, offset);
    if (const int error = failureOf(fault); error != 0) {
        errno = error;
        return -1;
    }
    return ::pread(fd, buffer, count, offset);
}

// As on Linux, the descriptor is gone even when close reports an error.
int faultyClose(int fd) {
    const int error = failureOf(strike());
    const int rc = ::close(fd);
    if (error == 0) return rc;
    errno = error;
    return -1;
}

constexpr Fault kFaults[] = {Fault::Eio, Fault::Eacces, Fault::Short, Fault::Interrupted};
constexpr SysCalls kFaulty{faultyOpen, faultyFstat, faultyFlock, faultyPread, faultyClose};

bool lockIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace
}  // namespace ostrel::test
