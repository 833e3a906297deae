// What the tests of the deepest channels share: a Corvel capture of any
// length written piece by piece, and the tool run on it as a child whose
// peak memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {

// Fills out with the codes of samples [first, first + n).
using CodePattern = std::function<void(int64_t first, uint8_t* out, std::size_t n)>;

// Writes a Corvel file whose CH1 holds samples codes at sampleRate, 8 MiB at a time.
void writeDeepCapture(const std::string& path, int64_t samples, float sampleRate, const CodePattern& pattern);

struct ToolRun {
    int status = -1;     // the exit status, or -1 when it did not exit
    long peakKiB = 0;    // its peak resident memory
    std::string output;  // what it wrote on stdout
};

// Runs wfmtool with the arguments, its stdout into a file of the folder.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& folder);

}  // namespace ostrel::test
