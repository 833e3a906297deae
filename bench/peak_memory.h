// Peak memory of a piece of work beyond what the process held before it, from
// /proc/self/status: the high-water mark is reset just before the work.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ostrel::bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

class PeakMemory {
public:
    // Resets the high-water mark to what is resident now.
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        before_ = statusKiB("VmRSS:");
    }
    // Bytes the peak rose above the start.
    long extraBytes() const { return (statusKiB("VmHWM:") - before_) * 1024; }

private:
    long before_ = 0;
};

}  // namespace ostrel::bench
