// The signals that end the process, taken so that the temporary files of the
// run go first.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/wfmtool/temporary_files.h"

namespace ostrel::wfmtool {

// Removes registered temporary files when a signal arrives whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, ...;
// on Windows Ctrl-C, Ctrl-Break and the console's closing, logoff and shutdown),
// then lets the signal end the process as it would have; a signal the caller
// set to be ignored stays ignored. The signals are blocked
// in every thread and taken by one watcher thread, so no handler runs in an
// arbitrary context and no state is global. Blocked signals stay blocked in
// programs started from the tool. When no thread can be made, a signal is
// taken once the guard ends, after every temporary file has gone.
class InterruptGuard : public TemporaryFiles {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // While set, the first SIGINT or SIGTERM calls stop (on the watcher
    // thread) in place of ending the process, for a command that serves
    // until asked to end; a later one ends the process as usual. Cleared
    // with an empty function, which returns only once no call is running.
    void onStopRequest(std::function<void()> stop);

    // Whether the guard takes the signal (the caller did not ignore it).
    bool takes(int signal) const noexcept;
    // Removes the temporary files and ends the process by the signal.
    [[noreturn]] void endBy(int signal);

private:
    std::mutex stopMutex_;
    std::function<void()> stop_;
    std::atomic<bool> stopping_{false};
#if defined(_WIN32)
    friend struct ConsoleEvents;
#else
    void watch();

    sigset_t taken_;
    std::thread watcher_;
#endif
};

}  // namespace ostrel::wfmtool
