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

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/context.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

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

// The names of the files an output target stands for: the target itself, or
// for a set (NPY) every file it may write.
using OutputNames = std::function<std::vector<std::string>(const std::string& target)>;

// Where the output of each input file goes. One file named on the command
// line: out itself. Several, or a folder: out is a folder (made when missing)
// and each input's output is named after it, "capture.wfm" giving
// "OUT/capture" + suffix. Two inputs whose outputs would share a file name
// are refused rather than overwriting each other, and so is an output that is
// the same file as any input (however it is named), before anything is written.
class OutputPlan {
public:
    OutputPlan(const std::vector<std::string>& paths, const std::vector<InputFile>& inputs, const std::string& out,
               const std::string& suffix, const OutputNames& names);
    // The output name for an input, or std::runtime_error naming the clash.
    std::string targetFor(const std::string& input) const;

private:
    struct Planned {
        std::string input;
        std::string target;
        std::vector<std::string> names;
    };
    std::vector<Planned> planned_;
    std::vector<InputFile> inputs_;
    bool single_ = false;
};

// Runs job on every input file, opened through the loader that accepts it,
// with its output name from an OutputPlan; the exit status of forEachFile.
using SourceJob = std::function<void(const SourceFile& source, const std::string& target)>;
int forEachSource(ToolContext& context, const std::vector<std::string>& paths, const std::string& out,
                  const std::string& suffix, const OutputNames& names, const SourceJob& job);

}  // namespace ostrel::wfmtool
