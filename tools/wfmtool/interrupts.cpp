#include "tools/wfmtool/interrupts.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <unistd.h>

namespace wfmtool {

namespace fs = std::filesystem;

namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    const sigset_t set = interruptSignals();
    // Blocked before any other thread exists, so every thread inherits it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

InterruptGuard::~InterruptGuard() {
    stopping_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptGuard::watch() {
    const sigset_t set = interruptSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    if (stopping_) return;
    // Keep the lock to the end: no temporary file can be created or renamed
    // between this clean-up and the end of the process.
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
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

bool InterruptGuard::renameFile(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    if (renamed) forget(from);
    return renamed;
}

void InterruptGuard::removeFile(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(path.c_str());
    forget(path);
}

void InterruptGuard::forget(const std::string& path) noexcept {
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

std::string InterruptGuard::temporaryName(const std::string& target) {
    const fs::path path(target);
    const std::string dir = path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
    return dir + "." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(++created_);
}

}  // namespace wfmtool
