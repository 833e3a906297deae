// The Windows part of the fault-injection loop: the faulty Win32 call table
// over the real calls, the faults it injects (EIO as ERROR_IO_DEVICE, EACCES
// as ERROR_ACCESS_DENIED, short reads), the share and handle checks.
#pragma once

#include <windows.h>

#include <string>

#include "platform/wide_path.h"

namespace ostrel::test {
namespace {

constexpr Fault kFaults[] = {Fault::Eio, Fault::Eacces, Fault::Short};

// The Win32 error of a failing call; 0 for the faults that are no failure of it.
DWORD failureOf(Fault fault) {
    switch (fault) {
        case Fault::Eio: return ERROR_IO_DEVICE;
        case Fault::Eacces: return ERROR_ACCESS_DENIED;
        default: return 0;
    }
}

// The error the failing call left, for lastError (the loaders ask right after).
DWORD injectedError = 0;

void* faultyCreateFile(const wchar_t* path, unsigned long access, unsigned long share, unsigned long disposition,
                       unsigned long flags) {
    if (const DWORD error = failureOf(strike()); error != 0) {
        injectedError = error;
        return INVALID_HANDLE_VALUE;
    }
    injectedError = 0;
    return systemCalls().createFile(path, access, share, disposition, flags);
}

unsigned long faultyGetFileType(void* handle) {
    if (const DWORD error = failureOf(strike()); error != 0) {
        injectedError = error;
        return FILE_TYPE_UNKNOWN;
    }
    return systemCalls().getFileType(handle);
}

unsigned long faultyGetFileAttributes(const wchar_t* path) { return systemCalls().getFileAttributes(path); }

int faultyGetFileSize(void* handle, int64_t* size) {
    if (const DWORD error = failureOf(strike()); error != 0) {
        injectedError = error;
        return FALSE;
    }
    return systemCalls().getFileSize(handle, size);
}

int faultyReadAt(void* handle, void* buffer, unsigned long count, unsigned long* got, uint64_t offset) {
    const Fault fault = strike();
    if (fault == Fault::Short && count > 1) count /= 2;
    if (const DWORD error = failureOf(fault); error != 0) {
        injectedError = error;
        return FALSE;
    }
    injectedError = 0;
    return systemCalls().readAt(handle, buffer, count, got, offset);
}

// As on Windows, the handle is gone even when CloseHandle reports an error.
int faultyCloseHandle(void* handle) {
    const DWORD error = failureOf(strike());
    const int closed = systemCalls().closeHandle(handle);
    if (error == 0) return closed;
    injectedError = error;
    return FALSE;
}

unsigned long faultyLastError() { return injectedError != 0 ? injectedError : systemCalls().lastError(); }

constexpr SysCalls kFaulty{faultyCreateFile, faultyGetFileType, faultyGetFileAttributes, faultyGetFileSize,
                           faultyReadAt,     faultyCloseHandle, faultyLastError};

// No open holds the file: it opens unshared.
bool lockIsFree(const std::string& path) {
    const auto wide = platform::widePath(path.c_str());
    HANDLE file = CreateFileW(wide.get(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

int openDescriptors() {
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
}

}  // namespace
}  // namespace ostrel::test
