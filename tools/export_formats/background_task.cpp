/*
 * Runs one job at a time on its own thread, joining the last before replacing work_, which that
 * thread reads through this.
 */
#include "tools/export_formats/background_task.h"

#include <system_error>
#include <utility>

namespace ostrel::export_formats {

void BackgroundTask::start(std::function<void()> work) {
    wait();
    work_ = std::move(work);
    try {
        thread_ = std::thread([this] { work_(); });
    } catch (const std::system_error&) {
        work_();
    }
}

void BackgroundTask::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace ostrel::export_formats
