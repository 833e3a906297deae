/*
 * Makes the shared libraries on demand and answers questions about the command line and the thread
 * count.
 */
#include "tools/wfmtool/context.h"

#include <algorithm>
#include <thread>

namespace ostrel::wfmtool {

Libraries& ToolContext::libraries() {
    // Held across both test and creation, so concurrent first calls make one instance.
    std::lock_guard<std::mutex> lock(making_);
    if (!libraries_) libraries_ = std::make_unique<Libraries>(options.loaderDir, options.waitSeconds);
    return *libraries_;
}

bool ToolContext::mayRun(const std::string& command) const {
    return std::find(words.begin(), words.end(), command) != words.end();
}

unsigned ToolContext::jobCount() const noexcept {
    if (options.jobs != 0) return options.jobs;
    // The standard lets this return 0 when the count is unknown.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace ostrel::wfmtool
