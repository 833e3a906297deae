// The progress line of long work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace ostrel::wfmtool {

// A line on stderr saying how far long work has got, shown only when stderr
// is a terminal, the work is large and --quiet is not given. Safe to advance
// from several threads; redrawn at most a few times a second.
class ProgressLine {
public:
    static constexpr uint64_t kShowFrom = 4u << 20;  // units of work (bytes) below which no line shows

    ProgressLine(std::string label, uint64_t total, bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void advance(uint64_t done);

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool enabled_;
    std::atomic<uint64_t> done_{0};
    std::mutex drawing_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace ostrel::wfmtool
