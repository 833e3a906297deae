#include "tools/wfmtool/selection.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tools/wfmtool/output_sink.h"

namespace wfmtool {

OutputPlan::OutputPlan(const std::vector<std::string>& paths, const std::string& out, const std::string& suffix) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (paths.size() == 1 && !fs::is_directory(paths.front(), error)) {
        single_ = out;
        return;
    }
    if (out == OutputSink::kStdout) throw std::runtime_error("-o - (stdout) takes one input file");
    fs::create_directories(out, error);
    if (error) throw std::runtime_error(out + ": cannot make the output folder: " + error.message());
    for (const InputFile& input : expandPaths(paths))
        targets_.emplace_back(input.path, (fs::path(out) / fs::path(input.path).stem()).string() + suffix);
}

std::string OutputPlan::targetFor(const std::string& input) const {
    if (!single_.empty()) return single_;
    const auto own = std::find_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.first == input; });
    if (own == targets_.end()) throw std::logic_error("no output planned for " + input);
    const auto first = std::find_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.second == own->second; });
    if (first->first != input)
        throw std::runtime_error("its output " + own->second + " would also be the output of " + first->first);
    return own->second;
}

void addSelectionOptions(CLI::App& command, SelectionOptions& options, const std::string& outputHelp,
                         const std::string& verb) {
    command.add_option("paths", options.paths, "Files and folders (folders are searched recursively)")->required();
    command.add_option("-o,--output", options.out, outputHelp)->required();
    command.add_option("-c,--channels", options.channels, "Channels to " + verb + ", e.g. 1,3 (default: every stored one)")
        ->check(CLI::Validator(channelListValidator(), "LIST"));
    command.add_option("--start", options.start, "First sample (default 0)")->check(CLI::NonNegativeNumber);
    command.add_option("--count", options.count, "Number of samples (default: to the end)")
        ->check(CLI::NonNegativeNumber);
}

int forEachSource(ToolContext& context, const std::vector<std::string>& paths, const std::string& out,
                  const std::string& suffix, const SourceJob& job) {
    const OutputPlan plan(paths, out, suffix);
    Libraries& libraries = context.libraries();
    libraries.requireLoaders();
    return context.forEachFile(paths, [&](const std::string& path, FileReport& report) {
        const std::string target = plan.targetFor(path);
        auto source = libraries.open(path);
        if (!source) {
            report.fail(path, libraries.rejection(path));
            return;
        }
        job({&source->api(), source->file(), path, source->family()}, target);
    });
}

}  // namespace wfmtool
