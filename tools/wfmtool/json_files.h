// The one JSON document of `info --json` and `measure --json`: every file's
// entry, in the order of the files, and for a file that failed its error.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/wfmtool/per_file_run.h"

namespace ostrel::wfmtool {

// {"path": ..., "error": ...}, the name kept as bytes where it is not UTF-8.
nlohmann::ordered_json failureEntry(const std::string& path, const std::string& reason);

// Runs the job on each file of the paths (folders walked): its report.entry
// is the file's entry; a file that failed gets failureEntry with the reason
// of its first failure. Prints {"files": [...]} once at the end; each
// report's error lines go to stderr as they come. The exit status of the run.
int printFilesAsJson(ToolContext& context, const std::vector<std::string>& paths, const OpenedFileJob& job,
                     JobDescriptors descriptors = JobDescriptors::shared);

}  // namespace ostrel::wfmtool
