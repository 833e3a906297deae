/*
 * Runs a subcommand's job over its inputs on worker threads. Each input is opened inside
 * forEachFile's callback, then goes either to the job or to openFailure, and both write to the
 * report that the sink receives.
 */
#include "tools/wfmtool/per_file_run.h"

#include <optional>

namespace ostrel::wfmtool {

void reportOpenFailure(const std::string& path, const Diagnosis& diagnosis, FileReport& report) {
    report.fail(path, diagnosis.failure(), diagnosis.busy() ? kExitBusy : kExitFailed);
}

void printEachReport(const InputFile&, FileReport& report) { printReport(report); }

int runPerFile(ToolContext& context, const std::vector<InputFile>& inputs, const OpenedFileJob& job,
               const ReportSink& sink, const OpenFailureReport& openFailure, JobDescriptors descriptors) {
    const Libraries& libraries = context.libraries();
    // Checked before any worker starts, so absent loaders stop the run once instead of failing
    // file by file.
    libraries.requireLoaders();
    return forEachFile(
        inputs, context.jobCount(),
        [&](std::size_t index, const std::string& path, FileReport& report) {
            std::optional<SourceHandle> source;
            const Diagnosis diagnosis = libraries.open(path, source);
            if (!diagnosis.accepted()) {
                openFailure(path, diagnosis, report);
                return;
            }
            // Refers to the local path and source, so it must not outlive the job call.
            OpenedFile file{index, path, *source};
            job(file, report);
        },
        sink, descriptors);
}

}  // namespace ostrel::wfmtool
