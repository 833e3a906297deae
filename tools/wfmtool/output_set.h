// The outputs of one export or plot: standard output, or files that take
// their names together, complete, or not at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/wfmtool/atomic_output.h"

namespace ostrel::wfmtool {

// One output: "-" is stdout, written as it comes; any other name a file of
// the set. An existing target that is not a regular file (a link, a device,
// a FIFO, a folder) is refused, as the rename would replace it.
class OutputSink {
public:
    static constexpr const char* kStdout = "-";

    OutputSink(const std::string& target, TemporaryFiles& temporaries);
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

private:
    friend class OutputSet;
    std::unique_ptr<AtomicOutput> file_;  // empty for stdout
};

// Every file of the set is written, flushed and closed under its temporary
// name before any takes its final name, and the renames are all or none: after
// any failure no final name holds new data beside old.
class OutputSet {
public:
    explicit OutputSet(TemporaryFiles& temporaries) : temporaries_(temporaries) {}

    // A new output of the set; its temporary file is made now.
    OutputSink& add(const std::string& target);
    // A new output of the set that a library writes by path: the path where
    // it writes, in a private folder made now (ReservedOutput).
    const std::string& reserve(const std::string& target);
    // Throws std::runtime_error with the reason when any file fails.
    void commit();

private:
    TemporaryFiles& temporaries_;
    std::vector<std::unique_ptr<OutputSink>> sinks_;
    std::vector<std::unique_ptr<ReservedOutput>> reserved_;
};

}  // namespace ostrel::wfmtool
