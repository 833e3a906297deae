// The temporary files of a run, removed when a signal ends the process.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wfmtool {

// Removes registered temporary files when a signal arrives whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, ...;
// on Windows Ctrl-C, Ctrl-Break and the console's closing, logoff and shutdown),
// then lets the signal end the process as it would have; a signal the caller
// set to be ignored stays ignored. The signals are blocked
// in every thread and taken by one watcher thread, so no handler runs in an
// arbitrary context and no state is global. Blocked signals stay blocked in
// programs started from the tool. When no thread can be made, a signal is
// taken once the guard ends, after every temporary file has gone.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // A fresh name beside target for its temporary file.
    std::string temporaryName(const std::string& target);
    // Creates the file (it must not exist) and registers it; the descriptor,
    // or -1 with the reason in *error.
    int createFile(const std::string& path, std::string* error);
    // Makes a private folder (it must not exist) and registers it: it goes
    // with everything in it, whatever a library left there. "" or the reason.
    std::string createFolder(const std::string& path);
    // Renames registered files onto their targets, all or none: when one
    // rename fails, the targets renamed before it get their old files back
    // (or go, when they had none). No signal is taken in between. Gives ""
    // or the reason of the failure.
    struct Move {
        std::string from;
        std::string to;
    };
    std::string renameAll(const std::vector<Move>& moves);
    // Removes a registered file and forgets it.
    void removeFile(const std::string& path) noexcept;
    // Removes a registered folder with all it holds and forgets it.
    void removeFolder(const std::string& path) noexcept;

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
    void watch();
    void forget(const std::string& path) noexcept;
    // With mutex_ held: every registered file and folder goes.
    void removeTemporaries() noexcept;

    // Creation, renaming and removal hold the lock, so a registered path and
    // an existing temporary file are the same thing when a signal comes.
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<std::string> folders_;
    std::mutex stopMutex_;
    std::function<void()> stop_;
    std::atomic<uint64_t> created_{0};
    std::atomic<bool> stopping_{false};
#if defined(_WIN32)
    friend struct ConsoleEvents;
#else
    sigset_t taken_;
    std::thread watcher_;
#endif
};

}  // namespace wfmtool
