// What the host library asks of the operating system beside loading
// libraries: paths, the program's and a library's folder, the first bytes of
// a file and whether it is free. One implementation per system
// (file_system_posix.cpp, file_system_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::host {

// "/..." on POSIX; "C:\...", "C:/..." or "\\server\..." on Windows.
bool isAbsolutePath(const std::string& path);
bool pathExists(const std::string& path);
// Why path is no folder that can be read ("" when it is one).
std::string folderProblem(const std::string& path);

// The folder of the running program; "." when it cannot be told.
std::string programDir();
// The folder of the library (or program) that holds address; "" when unknown.
std::string moduleDirOf(const void* address);

// Up to count bytes from the start of a regular file; none for anything else,
// which is never waited on (a FIFO without a writer).
std::vector<uint8_t> firstBytesOf(const std::string& path, std::size_t count);

// What the file layer alone says of a file: opened or not (with the system's
// error number and words), a regular file or not, free or held by another open.
struct FileProbe {
    enum class Kind { Unopened, NotRegular, Held, Free } kind = Kind::Unopened;
    int systemError = 0;
    std::string error;
};
FileProbe probeFile(const std::string& path);

}  // namespace ostrel::host
