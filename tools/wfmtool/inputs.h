// The input files of a command: the paths given, with folders walked.
#pragma once

#include <string>
#include <vector>

namespace wfmtool {

// A file given on the command line or found in a folder; error is set when
// the path named nothing usable.
struct InputFile {
    std::string path;
    std::string error;
};

// Files named stay as given; folders are walked recursively and their
// regular files (hidden ones skipped) taken in sorted order.
std::vector<InputFile> expandPaths(const std::vector<std::string>& paths);

}  // namespace wfmtool
