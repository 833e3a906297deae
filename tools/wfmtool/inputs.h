// The input files of a command: the paths given, with folders walked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::wfmtool {

// Which file a name reaches, however it is named (links, other paths).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
};
// The identity of the file the path reaches (links followed), if it exists.
std::optional<FileIdentity> identityOf(const std::string& path);
// The identity of what an open descriptor refers to, when it is a regular file.
std::optional<FileIdentity> regularFileIdentityOf(int fd);

// A file given on the command line or found in a folder; error is set when
// the path named nothing usable.
struct InputFile {
    std::string path;
    std::string error;
    std::optional<FileIdentity> identity;
};

// Files named stay as given; folders are walked recursively and their
// regular files (hidden ones skipped) taken in sorted order. Up to threads
// threads find the identities of a large folder's files.
std::vector<InputFile> expandPaths(const std::vector<std::string>& paths, unsigned threads = 1);
// The paths as given, folders too (for a loader to refuse); a path that
// names nothing has its error, as in expandPaths.
std::vector<InputFile> namedInputs(const std::vector<std::string>& paths);

}  // namespace ostrel::wfmtool
