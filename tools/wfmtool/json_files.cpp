/*
 * Gathers one entry per input into a single JSON document. The sink appends either the job's entry
 * or one built from the first failure, and the document is written only after the run returns, so
 * an exception from the run leaves it unprinted.
 */
#include "tools/wfmtool/json_files.h"

#include "tools/wfmtool/names.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {

using json = nlohmann::ordered_json;

json failureEntry(const std::string& path, const std::string& reason) {
    json entry;
    addName(entry, "path", path);
    entry["error"] = validUtf8(reason);
    return entry;
}

int printFilesAsJson(ToolContext& context, const std::vector<std::string>& paths, const OpenedFileJob& job,
                     JobDescriptors descriptors) {
    json files = json::array();
    const int status = runPerFile(
        context, expandPaths(paths, context.jobCount()), job,
        [&](const InputFile& input, FileReport& report) {
            files.push_back(report.failure ? failureEntry(input.path, *report.failure) : std::move(report.entry));
            // Text left in out would land on stdout ahead of the document.
            report.out.clear();
            printReport(report);
        },
        reportOpenFailure, descriptors);
    // With replace, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    writeStdout(json{{"files", std::move(files)}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    return status;
}

}  // namespace ostrel::wfmtool
