// Where one output of export or plot goes: stdout, or a file that appears
// complete or not at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tools/wfmtool/atomic_output.h"

namespace wfmtool {

// "-" is stdout, written as it comes; any other name a file written under a
// temporary name and renamed onto it by commit(). An existing target that is
// not a regular file (a link, a device, a FIFO, a folder) is refused, as the
// rename would replace it.
class OutputSink {
public:
    static constexpr const char* kStdout = "-";

    OutputSink(const std::string& target, InterruptGuard& guard);
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void commit();

private:
    std::unique_ptr<AtomicOutput> file_;  // empty for stdout
};

}  // namespace wfmtool
