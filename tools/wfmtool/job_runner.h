// Running one job per input file on several threads, with each file's output
// handed on in the order of the files.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/inputs.h"

namespace ostrel::wfmtool {

// What one file's job produced: printed when every earlier file's report has
// been printed, so the output of parallel jobs never interleaves.
// NOLINTNEXTLINE(bugprone-exception-escape): its moves do not throw; the JSON library's is not marked so.
struct FileReport {
    std::string out;                     // for stdout
    std::string err;                     // for stderr: lines "wfmtool: PATH: reason"
    nlohmann::ordered_json entry;        // the file's value, for a sink that gathers one document
    std::optional<std::string> failure;  // why the file failed: the reason of its first failure
    int status = kExitOk;                // the exit status it asks for (exit_status.h)
    std::exception_ptr fatal;            // a failure that ends the run (standard output lost)
    bool outOfMemory = false;            // the job ran out of memory; its line is worded where memory is left

    // Records a failure of the file: its reason, one line on stderr, its status.
    void fail(const std::string& path, const std::string& reason, int failStatus = kExitFailed);
};

// index: of the input, in the order of the inputs.
using FileJob = std::function<void(std::size_t index, const std::string& path, FileReport& report)>;
using ReportSink = std::function<void(const InputFile& input, FileReport& report)>;

// Whether each worker thread takes a descriptor table of its own
// (descriptor_table.h): only for jobs that close every descriptor they open
// before they return, so the opens and closes of many small files do not
// wait for each other on the process's table.
enum class JobDescriptors { shared, closedByEachJob };

// Runs the job for every input on up to jobs threads and hands each report to
// the sink on this thread, in the order of the inputs. A job's exception
// becomes a failure of its file; later files still run. A StdoutError of a
// job is thrown on from here, as an exception of the sink. An exception of the
// sink stops further files and is thrown on once the running ones ended.
// A file reached under several names (the same device and inode) is worked
// on by one job at a time, its names in order. Gives the worst status of the
// files (exit_status.h).
int forEachFile(const std::vector<InputFile>& inputs, unsigned jobs, const FileJob& job, const ReportSink& sink,
                JobDescriptors descriptors = JobDescriptors::shared);

// Prints a report: out on stdout, then err on stderr; throws when stdout
// cannot be written.
void printReport(const FileReport& report);

}  // namespace ostrel::wfmtool
