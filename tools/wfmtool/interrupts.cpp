/*
 * Swaps the stop callback under the mutex held while it runs, so clearing waits.
 */
#include "tools/wfmtool/interrupts.h"

namespace ostrel::wfmtool {

void InterruptGuard::onStopRequest(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = std::move(stop);
}

}  // namespace ostrel::wfmtool
