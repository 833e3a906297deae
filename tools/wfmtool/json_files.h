// The one JSON document of `info --json` and `measure --json`: every file's
// entry, in the order of the files, and for a file that failed its error.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/wfmtool/context.h"

namespace ostrel::wfmtool {

// {"path": ..., "error": ...}, the name kept as bytes where it is not UTF-8.
nlohmann::ordered_json failureEntry(const std::string& path, const std::string& reason);

// Runs the job for each file (its report.out is the file's entry, dumped, or
// empty when it failed) and prints {"files": [...]} once at the end; each
// report's error lines go to stderr as they come. The exit status of the run.
int printFilesAsJson(ToolContext& context, const std::vector<std::string>& paths, const FileJob& job);

}  // namespace ostrel::wfmtool
