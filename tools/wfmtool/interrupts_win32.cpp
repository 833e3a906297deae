// The interrupt guard on Windows: a console control handler, which the
// system calls on a thread of its own for Ctrl-C, Ctrl-Break, the closing of
// the console, logoff and shutdown. A Ctrl-C the caller disabled (a process
// started with it ignored) never reaches the handler: it stays ignored.
#include "tools/wfmtool/interrupts.h"

#include <windows.h>

namespace ostrel::wfmtool {

// The handler takes no argument, so the guard of the run is found here: the
// one process-wide slot the tool has, set and cleared by the guard itself.
struct ConsoleEvents {
    static std::atomic<InterruptGuard*> guard;

    static BOOL WINAPI handle(DWORD event) {
        InterruptGuard* const taken = guard.load();
        if (taken == nullptr) return FALSE;  // the system's own handling: the process ends
        const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
        if (interrupt) {
            std::lock_guard<std::mutex> lock(taken->stopMutex_);
            if (taken->stop_) {
                std::function<void()> stop = std::move(taken->stop_);
                taken->stop_ = nullptr;
                stop();
                return TRUE;
            }
        }
        taken->endBy(interrupt ? SIGINT : SIGTERM);
    }
};
std::atomic<InterruptGuard*> ConsoleEvents::guard{nullptr};

InterruptGuard::InterruptGuard() {
    ConsoleEvents::guard = this;
    SetConsoleCtrlHandler(ConsoleEvents::handle, TRUE);
}

InterruptGuard::~InterruptGuard() {
    stopping_ = true;
    SetConsoleCtrlHandler(ConsoleEvents::handle, FALSE);
    ConsoleEvents::guard = nullptr;
}

bool InterruptGuard::takes(int signal) const noexcept { return signal == SIGINT || signal == SIGTERM; }

void InterruptGuard::endBy(int signal) {
    // Keep the lock to the end: no temporary file can be created or renamed
    // between this clean-up and the end of the process.
    const std::unique_lock<std::mutex> lock = removeAll();
    // The status a console program ended by Ctrl-C has.
    ExitProcess(signal == SIGINT ? STATUS_CONTROL_C_EXIT : 128u + static_cast<unsigned>(signal));
}

}  // namespace ostrel::wfmtool
