// The one way every subcommand goes through its files (check, info, measure,
// export, plot, view): each input opened on a worker through the loader that
// accepts it, a file that is busy or that no loader accepts recorded as that
// file's failure with its status, the subcommand's job run on each open
// file, and the reports handed on in the order of the inputs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/wfmtool/context.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

// A file a loader accepted, as a subcommand's job gets it.
struct OpenedFile {
    std::size_t index;        // of the input, in the order of the inputs
    const std::string& path;  // as given or found
    SourceHandle& source;     // open; a job may move it out to keep the file open after the run

    // The file as the streaming functions take it; threads: what its work may use.
    SourceFile streaming(unsigned threads = 1) const {
        return {&source.api(), source.file(), path, source.family(), threads};
    }
};

using OpenedFileJob = std::function<void(OpenedFile& file, FileReport& report)>;
using OpenFailureReport = std::function<void(const std::string& path, const Diagnosis& diagnosis, FileReport& report)>;

// A file that does not open, as the subcommands report it: its error line
// ("busy: ..." or "rejected: ..." as the host library words it) and
// kExitBusy or kExitFailed.
void reportOpenFailure(const std::string& path, const Diagnosis& diagnosis, FileReport& report);

// Prints each report as it comes (printReport).
void printEachReport(const InputFile& input, FileReport& report);

// Runs job on every input that opens, on up to context.jobCount() threads
// (job_runner.h: one file at a time under all its names, reports in order,
// the worst status). The loaders must be there, or std::runtime_error.
// JobDescriptors::closedByEachJob only where no job moves its source out.
int runPerFile(ToolContext& context, const std::vector<InputFile>& inputs, const OpenedFileJob& job,
               const ReportSink& sink = printEachReport, const OpenFailureReport& openFailure = reportOpenFailure,
               JobDescriptors descriptors = JobDescriptors::shared);

}  // namespace ostrel::wfmtool
