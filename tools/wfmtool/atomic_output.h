// One output file that appears under its name complete or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "tools/wfmtool/temporary_files.h"

namespace ostrel::wfmtool {

// An output file written under a temporary name beside its target and
// renamed onto the target by commit() (or with the other files of its set,
// OutputSet); destroyed uncommitted (a failure, an exception, an interrupt),
// it removes the temporary file.
class AtomicOutput {
public:
    // Creates the temporary file; throws std::runtime_error with the reason.
    AtomicOutput(const std::string& target, TemporaryFiles& temporaries);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    void write(const void* data, std::size_t size);  // throws on a write error
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes, closes and renames onto the target; throws on failure.
    void commit();

    // The first half of commit: flushes and closes; throws on failure.
    void finish();
    // After the temporary file took the target's name.
    void renamed() noexcept { temporary_.clear(); }

    const std::string& target() const noexcept { return target_; }
    const std::string& temporary() const noexcept { return temporary_; }

private:
    void discard() noexcept;

    TemporaryFiles& temporaries_;
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// An output file that a library writes by its path (and may replace there
// with a file of its own): the path lies in a private folder beside the
// target, so whatever the library leaves beside it goes with the folder. The
// file takes the target's name with the others of its set (OutputSet);
// destroyed, it removes the folder and all in it.
class ReservedOutput {
public:
    // Makes the folder; throws std::runtime_error with the reason.
    ReservedOutput(const std::string& target, TemporaryFiles& temporaries);
    ~ReservedOutput();
    ReservedOutput(const ReservedOutput&) = delete;
    ReservedOutput& operator=(const ReservedOutput&) = delete;

    // Where the library writes: a name in the folder that nothing holds yet.
    const std::string& path() const noexcept { return path_; }
    // Throws unless the library left a regular file at path().
    void finish() const;

    const std::string& target() const noexcept { return target_; }

private:
    TemporaryFiles& temporaries_;
    std::string target_;
    std::string folder_;
    std::string path_;
};

}  // namespace ostrel::wfmtool
