// One piece of work at a time on a thread of its own, beside the caller's
// (a writer's conversion of the next piece while it writes this one). Where
// no thread can be had, the work runs in start() on the caller's thread.
#pragma once

#include <functional>
#include <thread>

namespace ostrel::export_formats {

class BackgroundTask {
public:
    BackgroundTask() = default;
    ~BackgroundTask() { wait(); }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts work once the work before it is done. The work must not throw.
    void start(std::function<void()> work);
    // Returns once the work started last is done.
    void wait();

private:
    std::function<void()> work_;
    std::thread thread_;
};

}  // namespace ostrel::export_formats
