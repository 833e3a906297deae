#include "tools/wfmtool/json_files.h"

#include "tools/wfmtool/error_line.h"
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

int printFilesAsJson(ToolContext& context, const std::vector<std::string>& paths, const FileJob& job) {
    json files = json::array();
    const int status = context.forEachFile(paths, job, [&](const InputFile& input, FileReport& report) {
        if (report.out.empty()) {
            // A path that named nothing, or a job that failed: its one error line.
            const std::string prefix = errorLine(input.path, "");
            std::string reason = report.err.substr(0, report.err.find('\n'));
            if (reason.compare(0, prefix.size() - 1, prefix, 0, prefix.size() - 1) == 0)
                reason.erase(0, prefix.size() - 1);
            files.push_back(failureEntry(input.path, reason));
        } else {
            files.push_back(json::parse(report.out));
        }
        report.out.clear();
        printReport(report);
    });
    writeStdout(json{{"files", std::move(files)}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    return status;
}

}  // namespace ostrel::wfmtool
