// One output file that appears under its name complete or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "tools/wfmtool/interrupts.h"

namespace wfmtool {

// An output file written under a temporary name beside its target and
// renamed onto the target by commit(); destroyed uncommitted (a failure, an
// exception, an interrupt), it removes the temporary file.
class AtomicOutput {
public:
    // Creates the temporary file; throws std::runtime_error with the reason.
    AtomicOutput(const std::string& target, InterruptGuard& guard);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    void write(const void* data, std::size_t size);  // throws on a write error
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes, closes and renames onto the target; throws on failure.
    void commit();

    const std::string& target() const noexcept { return target_; }

private:
    void discard() noexcept;

    InterruptGuard& guard_;
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace wfmtool
