// Standard output and error as coreutils treat them: every write checked, and
// at exit the streams closed with the result checked too, so a lost write is
// an error, never a success.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ostrel::wfmtool {

// Gives a closed descriptor 0, 1 or 2 something that cannot be written, so no
// file the tool opens later takes its number and output cannot land in it.
void occupyClosedStandardDescriptors() noexcept;

// Standard output cannot be written: the whole run stops, not one file.
struct StdoutError : std::runtime_error {
    StdoutError(const std::string& what, int error) : std::runtime_error(what), errorNumber(error) {}
    int errorNumber;  // errno of the failed write
};

// Writes to stdout; StdoutError "standard output: <reason>" on failure.
void writeStdout(const void* data, std::size_t size);
inline void writeStdout(const std::string& text) { writeStdout(text.data(), text.size()); }
void flushStdout();

// Flushes and closes stdout and stderr. False when any write to either was
// lost; the reason for stdout is printed on stderr unless already reported.
bool closeStandardStreams(bool alreadyReported) noexcept;

}  // namespace ostrel::wfmtool
