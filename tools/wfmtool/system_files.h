// The calls on files and processes that differ between POSIX systems and
// Windows, for the tool's outputs and inputs (system_files_posix.cpp,
// system_files_win32.cpp). Names are UTF-8 on both.
#pragma once

#include <optional>
#include <string>

#include "tools/wfmtool/inputs.h"

namespace ostrel::wfmtool::system {

enum class PathKind { Missing, Regular, Folder, Other };
// What stands at path, links not followed; Missing also when it cannot be told.
PathKind kindOf(const std::string& path);

// The identity of the file the path reaches (links followed), if it exists;
// *folder says whether it is a folder, *error why not (when it does not).
std::optional<FileIdentity> identityOf(const std::string& path, bool* folder = nullptr, std::string* error = nullptr);
std::optional<FileIdentity> regularFileIdentityOf(int fd);

// A new file (it must not exist) opened for writing; the descriptor, or -1
// with the reason in *error.
int createNew(const std::string& path, std::string* error);
// A new folder only this user may enter; "" or the reason.
std::string makePrivateFolder(const std::string& path);
// A second name for the file at from; false when it cannot be made.
bool hardLink(const std::string& from, const std::string& to);
// Renames from onto to, replacing what is there, in one step; "" or the reason.
std::string replace(const std::string& from, const std::string& to);
// Why the system forbids path as the name of a new file ("" when it allows
// it): on Windows a reserved device name (CON, NUL, COM1, ...), a character of
// <>:"/\|?* or below 32 in the name, or a name ending in a dot or space.
std::string forbiddenNameReason(const std::string& path);
// Removes the file; nothing when it cannot.
void removeFile(const std::string& path) noexcept;

// This process's number, for names of its own.
unsigned long processId() noexcept;
// Whether standard error is a terminal (on Windows a console, with the
// terminal's escape sequences turned on).
bool stderrIsTerminal() noexcept;

}  // namespace ostrel::wfmtool::system
