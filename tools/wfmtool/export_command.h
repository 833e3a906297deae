// wfmtool export: the samples of chosen channels as CSV, NumPy arrays or bare
// binary, as raw codes or as values in the channel's unit, streamed piece by
// piece so memory stays flat whatever the length of the capture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/wfmtool/streaming.h"
#include "tools/wfmtool/tool_context.h"

namespace wfmtool {

enum class ExportFormat { Csv, Npy, Raw };

struct ExportRequest {
    ExportFormat format = ExportFormat::Csv;
    std::vector<int32_t> channels;  // channel numbers; empty: every stored channel
    int64_t start = 0;
    std::optional<int64_t> count;  // empty: to the end of the longest channel
    bool rawCodes = false;         // the stored codes instead of values
};

// Where an export's bytes go: one file for CSV; for NPY and raw one file per
// channel ("OUT_CH1.npy") and a JSON description ("OUT.json"), where OUT is the
// given name without its extension.
struct ExportTargets {
    std::vector<std::string> channelFiles;  // CSV: the one file
    std::string description;                // empty for CSV
};
ExportTargets exportTargets(ExportFormat format, const std::string& out, const std::vector<int32_t>& channels);

// "csv", "npy", "bin": the extension of the format's data files.
const char* formatExtension(ExportFormat format);

// Where one output goes: "-" is stdout, written as it comes; any other name
// a file written under a temporary name and renamed onto it by commit(). An
// existing target that is not a regular file (a link, a device, a FIFO, a
// folder) is refused, as the rename would replace it.
class OutputSink {
public:
    static constexpr const char* kStdout = "-";

    OutputSink(const std::string& target, InterruptGuard& guard);
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void commit();

private:
    std::unique_ptr<AtomicOutput> file_;  // empty for stdout
};

// Counts the samples as they are written.
using ProgressFn = std::function<void(uint64_t samples)>;

// CSV of the channels over the range: "time_s,CH1,CH2" when all share one
// time base and length, else a time column before each channel
// ("CH1_time_s,CH1,CH2_time_s,CH2"); cells past a channel's end stay empty.
void writeCsv(const std::vector<OpenChannel>& channels, SampleRange range, bool rawCodes, OutputSink& out,
              const ProgressFn& progress);

// One .npy (or bare .bin) per channel: uint8 codes or float64 values.
void writeArray(const OpenChannel& channel, SampleRange range, bool rawCodes, bool npyHeader, OutputSink& out,
                const ProgressFn& progress);

// The NPY version 1.0 header of a one-dimensional array ("|u1" or "<f8").
std::string npyHeader(const char* descr, uint64_t length);

// Exports one file; every output is written under a temporary name and only
// renamed into place when all of it has been written. Throws
// std::runtime_error with the reason on failure.
void exportFile(const SourceFile& source, const ExportRequest& request, const std::string& out,
                ToolContext& context);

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

// The options export and plot share: the inputs, the output, the channels
// and the range.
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

// Runs job on every input file, opened through the loader that accepts it,
// with its output name from an OutputPlan; the exit status of forEachFile.
using SourceJob = std::function<void(const SourceFile& source, const std::string& target)>;
int forEachSource(ToolContext& context, const std::vector<std::string>& paths, const std::string& out,
                  const std::string& suffix, const SourceJob& job);

}  // namespace wfmtool
