#include "tools/wfmtool/context.h"

#include <thread>

namespace ostrel::wfmtool {

Libraries& ToolContext::libraries() {
    std::lock_guard<std::mutex> lock(making_);
    if (!libraries_) libraries_ = std::make_unique<Libraries>(options.loaderDir, options.waitSeconds);
    return *libraries_;
}

unsigned ToolContext::jobCount() const noexcept {
    if (options.jobs != 0) return options.jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

int ToolContext::forEachFile(const std::vector<std::string>& paths, const FileJob& job, const ReportSink& sink) {
    return ostrel::wfmtool::forEachFile(expandPaths(paths), jobCount(), job, sink);
}

int ToolContext::forEachFile(const std::vector<std::string>& paths, const FileJob& job) {
    return forEachFile(paths, job, [](const InputFile&, FileReport& report) { printReport(report); });
}

}  // namespace ostrel::wfmtool
