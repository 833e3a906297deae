// What export and plot share: the options that choose the inputs, the output,
// the channels and the range, where each input's output goes, and the run
// over the inputs opened through their loaders.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/wfmtool/context.h"
#include "tools/wfmtool/streaming.h"

namespace wfmtool {

struct SelectionOptions {
    std::vector<std::string> paths;
    std::string out;
    std::string channels;  // "1,3"; empty: every stored channel
    int64_t start = 0;
    int64_t count = -1;  // -1: to the end

    std::vector<int32_t> channelNumbers() const {
        return channels.empty() ? std::vector<int32_t>{} : parseChannelList(channels);
    }
    std::optional<int64_t> countToEnd() const { return count >= 0 ? std::optional<int64_t>(count) : std::nullopt; }
};
// Adds them to a subcommand; verb says what is done to the channels ("export").
void addSelectionOptions(CLI::App& command, SelectionOptions& options, const std::string& outputHelp,
                         const std::string& verb);

// Where the output of each input file goes. One file named on the command
// line: out itself. Several, or a folder: out is a folder (made when missing)
// and each input's output is named after it, "capture.wfm" giving
// "OUT/capture" + suffix. Two inputs that would write the same name are
// refused rather than overwriting each other.
class OutputPlan {
public:
    OutputPlan(const std::vector<std::string>& paths, const std::string& out, const std::string& suffix);
    // The output name for an input, or std::runtime_error naming the clash.
    std::string targetFor(const std::string& input) const;

private:
    std::vector<std::pair<std::string, std::string>> targets_;  // input, output
    std::string single_;                                        // set when out is one file
};

// Runs job on every input file, opened through the loader that accepts it,
// with its output name from an OutputPlan; the exit status of forEachFile.
using SourceJob = std::function<void(const SourceFile& source, const std::string& target)>;
int forEachSource(ToolContext& context, const std::vector<std::string>& paths, const std::string& out,
                  const std::string& suffix, const SourceJob& job);

}  // namespace wfmtool
