#include "tools/wfmtool/interrupts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace wfmtool {

namespace fs = std::filesystem;

namespace {

// Wakes the watcher when the guard ends; ignored by default, so one sent from
// outside changes nothing.
constexpr int kWakeSignal = SIGURG;

// Every asynchronous signal whose default action ends the process.
std::vector<int> endingSignals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                             SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
    return signals;
}

bool ignoredByTheCaller(int signal) {
    struct sigaction action {};
    return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    sigemptyset(&taken_);
    // A disposition the caller set to ignore stays: a background job in a
    // script keeps ignoring SIGINT.
    for (int signal : endingSignals())
        if (!ignoredByTheCaller(signal)) sigaddset(&taken_, signal);
    sigset_t blocked = taken_;
    sigaddset(&blocked, kWakeSignal);
    // Blocked before any other thread exists, so every thread inherits it.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process or memory limit): the signals stay
        // blocked, so one that comes waits until every temporary file is
        // gone and ends the process when the guard is destroyed.
    }
}

InterruptGuard::~InterruptGuard() {
    stopping_ = true;
    if (watcher_.joinable()) {
        pthread_kill(watcher_.native_handle(), kWakeSignal);
        watcher_.join();
    }
    sigset_t blocked = taken_;
    sigaddset(&blocked, kWakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

void InterruptGuard::onStopRequest(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = std::move(stop);
}

bool InterruptGuard::takes(int signal) const noexcept { return sigismember(&taken_, signal) == 1; }

void InterruptGuard::watch() {
    sigset_t waited = taken_;
    sigaddset(&waited, kWakeSignal);
    int signal = 0;
    for (;;) {
        if (sigwait(&waited, &signal) != 0) continue;
        if (signal == SIGINT || signal == SIGTERM) {
            std::lock_guard<std::mutex> lock(stopMutex_);
            if (stop_) {
                std::function<void()> stop = std::move(stop_);
                stop_ = nullptr;
                stop();
                continue;
            }
        }
        if (signal != kWakeSignal) break;
        if (stopping_) return;
    }
    endBy(signal);
}

void InterruptGuard::endBy(int signal) {
    // Keep the lock to the end: no temporary file can be created or renamed
    // between this clean-up and the end of the process.
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    std::error_code ignored;
    for (const std::string& folder : folders_) fs::remove_all(folder, ignored);
    std::signal(signal, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

int InterruptGuard::createFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) paths_.push_back(path);
    return fd;
}

int InterruptGuard::createFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int made = ::mkdir(path.c_str(), 0700);
    if (made == 0) folders_.push_back(path);
    return made;
}

std::string InterruptGuard::renameAll(const std::vector<Move>& moves) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With more than one file, each old target is kept under a name of its
    // own (a hard link, else moved away) until every rename has worked.
    struct Kept {
        std::string name;  // empty: the target did not exist
        bool movedAway = false;
    };
    std::vector<Kept> kept(moves.size());
    std::string error;
    for (std::size_t i = 0; moves.size() > 1 && i < moves.size() && error.empty(); ++i) {
        struct stat st {};
        if (::lstat(moves[i].to.c_str(), &st) != 0) continue;
        const std::string backup = temporaryName(moves[i].to);
        if (!S_ISREG(st.st_mode))
            error = moves[i].to + " exists and is not a regular file";
        else if (::link(moves[i].to.c_str(), backup.c_str()) == 0)
            kept[i] = {backup, false};
        else if (::rename(moves[i].to.c_str(), backup.c_str()) == 0)
            kept[i] = {backup, true};
        else
            error = "cannot keep " + moves[i].to + " until the others are written: " + std::strerror(errno);
    }
    std::size_t renamed = 0;  // the targets that hold their new file
    while (error.empty() && renamed < moves.size()) {
        if (::rename(moves[renamed].from.c_str(), moves[renamed].to.c_str()) != 0)
            error = "cannot replace " + moves[renamed].to + ": " + std::strerror(errno);
        else
            ++renamed;
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const bool isNew = i < renamed;  // the target holds the new file
        if (isNew) forget(moves[i].from);
        if (error.empty() || !isNew) {
            // Done, or never replaced: the old file stays (or comes back) at its name.
            if (kept[i].movedAway && !error.empty()) ::rename(kept[i].name.c_str(), moves[i].to.c_str());
            else if (!kept[i].name.empty()) ::unlink(kept[i].name.c_str());
        } else if (kept[i].name.empty()) {
            ::unlink(moves[i].to.c_str());  // new beside old: the new file goes
        } else {
            ::rename(kept[i].name.c_str(), moves[i].to.c_str());  // the old file comes back
        }
    }
    return error;
}

void InterruptGuard::removeFile(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(path.c_str());
    forget(path);
}

void InterruptGuard::removeFolder(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ignored;
    try {
        fs::remove_all(path, ignored);
    } catch (...) {
        // Out of memory while walking it: the folder stays, as after a crash.
    }
    folders_.erase(std::remove(folders_.begin(), folders_.end(), path), folders_.end());
}

void InterruptGuard::forget(const std::string& path) noexcept {
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

std::string InterruptGuard::temporaryName(const std::string& target) {
    const fs::path path(target);
    const std::string dir = path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
    const std::string own = ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++created_);
    // Within NAME_MAX however long the target's name: its own part is cut.
    std::string name = path.filename().string();
    constexpr std::size_t kNameMax = 255;
    if (1 + name.size() + own.size() > kNameMax) name.resize(kNameMax - 1 - own.size());
    return dir + "." + name + own;
}

}  // namespace wfmtool
