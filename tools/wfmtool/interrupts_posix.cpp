// The interrupt guard's signals on POSIX systems: blocked in every thread,
// taken by one watcher thread with sigwait.
#include "tools/wfmtool/interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace ostrel::wfmtool {

namespace {

// Wakes the watcher when the guard ends; ignored by default, so one sent from
// outside changes nothing.
constexpr int kWakeSignal = SIGURG;

// Every asynchronous signal whose default action ends the process.
std::vector<int> endingSignals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                             SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR};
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
    const std::unique_lock<std::mutex> lock = removeAll();
    std::signal(signal, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

}  // namespace ostrel::wfmtool
