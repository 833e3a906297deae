/*
 * Decides where each input's output goes and runs a job on every input with that name.
 * forEachSource expands the paths, builds one OutputPlan for all inputs, and asks it for a target
 * as each file's turn comes. The plan works out all targets up front but checks for clashes only
 * in targetFor, so a clash is reported against the input that causes it.
 */
#include "tools/wfmtool/selection.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/per_file_run.h"
#include "tools/wfmtool/piece_pipeline.h"

namespace ostrel::wfmtool {

// names is called here once per input and its result kept, so the later checks compare stored
// lists and never call it again.
OutputPlan::OutputPlan(const std::vector<std::string>& paths, const std::vector<InputFile>& inputs,
                       const std::string& out, const std::string& suffix, const OutputNames& names)
    : inputs_(inputs) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A folder holding a single file still takes the folder branch, because the test is on the
    // paths as given, not on the expanded inputs. A path that does not exist is no directory, so
    // alone it counts as single.
    single_ = paths.size() == 1 && !fs::is_directory(paths.front(), error);
    if (single_) {
        for (const InputFile& input : inputs) planned_.push_back({input.path, out, names(out)});
        return;
    }
    if (out == OutputSink::kStdout) throw std::runtime_error("-o - (stdout) takes one input file");
    // A folder that already exists is no error, and the call resets error, so nothing left from
    // is_directory is taken for a failure.
    fs::create_directories(out, error);
    if (error) throw std::runtime_error(out + ": cannot make the output folder: " + error.message());
    for (const InputFile& input : inputs) {
        // stem drops the folder and the last extension only: "a/run.1.wfm" becomes "run.1" in the
        // output folder. Inputs "a/x.wfm" and "b/x.wfm" therefore get the same target, which
        // targetFor catches.
        const std::string target = (fs::path(out) / fs::path(input.path).stem()).string() + suffix;
        planned_.push_back({input.path, target, names(target)});
    }
}

namespace {

// One common name is enough, so two sets that overlap only in part also clash.
bool shareAName(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& name) { return std::find(b.begin(), b.end(), name) != b.end(); });
}

}  // namespace

// Expects the path exactly as it stands in the inputs given to the constructor; any other string
// is a programming error, hence the logic_error.
std::string OutputPlan::targetFor(const std::string& input) const {
    const auto own = std::find_if(planned_.begin(), planned_.end(), [&](const Planned& p) { return p.input == input; });
    if (own == planned_.end()) throw std::logic_error("no output planned for " + input);
    if (!single_) {
        // The search ends before the input's own entry, so only earlier inputs count: of two that
        // clash, the first keeps its output and the second is refused.
        const auto first =
            std::find_if(planned_.begin(), own, [&](const Planned& p) { return shareAName(p.names, own->names); });
        if (first != own)
            throw std::runtime_error("its output " + own->target + " would also be the output of " + first->input);
    }
    // The same file as an input, through any name: refused, so no input is
    // ever written over. Standard output counts too when it is a file.
    for (const std::string& name : own->names) {
        // Descriptor 1 is standard output, which has no path to look up.
        const std::optional<FileIdentity> identity =
            name == OutputSink::kStdout ? regularFileIdentityOf(1) : identityOf(name);
        // Without an identity there is nothing to compare, so the name passes.
        if (!identity) continue;
        for (const InputFile& other : inputs_)
            if (other.identity && *other.identity == *identity)
                throw std::runtime_error("its output " +
                                         (name == OutputSink::kStdout ? std::string("(stdout)") : name) +
                                         " is the input " + other.path + "; name another output");
    }
    return own->target;
}

// verb is put into the help text: "export" gives "Channels to export, e.g. 1,3".
void addSelectionOptions(CLI::App& command, SelectionOptions& options, const std::string& outputHelp,
                         const std::string& verb) {
    command.add_option("paths", options.paths, "Files and folders (folders are searched recursively)")->required();
    command.add_option("-o,--output", options.out, outputHelp)->required();
    command
        .add_option("-c,--channels", options.channels, "Channels to " + verb + ", e.g. 1,3 (default: every stored one)")
        ->check(CLI::Validator(channelListValidator(), "LIST"));
    addDecimalOption(command, "--start", options.start, "First sample (default 0)", 0, INT64_MAX);
    addDecimalOption(command, "--count", options.count, "Number of samples (default: to the end)", 0, INT64_MAX);
}

int forEachSource(ToolContext& context, const std::vector<std::string>& paths, const std::string& out,
                  const std::string& suffix, const OutputNames& names, const SourceJob& job) {
    const std::vector<InputFile> inputs = expandPaths(paths);
    const OutputPlan plan(paths, inputs, out, suffix, names);
    const unsigned threads = PiecePipeline::workersFor(context.jobCount(), inputs.size());
    // targetFor runs while the arguments are made, so a refused output throws before job starts on
    // that input.
    return runPerFile(context, inputs,
                      [&](OpenedFile& file, FileReport&) { job(file.streaming(threads), plan.targetFor(file.path)); });
}

}  // namespace ostrel::wfmtool
