/*
 * Sums the work reported by several threads in an atomic counter and redraws one terminal line
 * from it. A call that comes too soon, or while another thread draws, skips the drawing but not
 * the counting, so a later redraw catches up.
 */
#include "tools/wfmtool/progress.h"

#include <algorithm>

#include "tools/wfmtool/system_files.h"

namespace ostrel::wfmtool {

ProgressLine::ProgressLine(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)), total_(total), enabled_(!quiet && total >= kShowFrom && system::stderrIsTerminal()) {}

ProgressLine::~ProgressLine() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(drawing_);
    // Back to the line's start and erase it, so later output begins on a clean line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressLine::advance(uint64_t done) {
    if (!enabled_) return;
    draw(done_ += done);
}

void ProgressLine::draw(uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
    if (!lock || now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    // Clamped, so work beyond the announced total still shows 100%.
    const double share = total_ == 0 ? 1.0 : static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
    std::fprintf(stderr, "\r\033[K%s: %3.0f%% of %.1f MB", label_.c_str(), 100.0 * share,
                 static_cast<double>(total_) / 1e6);
    std::fflush(stderr);
}

}  // namespace ostrel::wfmtool
