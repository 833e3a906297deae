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

#include "tools/wfmtool/context.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/streaming.h"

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

}  // namespace wfmtool
