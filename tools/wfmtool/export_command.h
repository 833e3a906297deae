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

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/context.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

enum class ExportFormat { Csv, Npy, Raw };

struct ExportRequest {
    ExportFormat format = ExportFormat::Csv;
    std::vector<int32_t> channels;  // channel numbers; empty: every stored channel
    int64_t start = 0;
    std::optional<int64_t> count;  // empty: to the end of the longest channel
    bool rawCodes = false;         // the stored codes instead of values
    int64_t every = 1;             // CSV: every Nth sample from the first
    bool relative = false;         // CSV: times from the first sample exported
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

// Rows a CSV piece holds, and the most samples of a channel one piece reads
// (with --every N a piece holds fewer rows).
inline constexpr int64_t kCsvRows = 8192;
inline constexpr int64_t kCsvSpanSamples = int64_t{1} << 16;

struct CsvOptions {
    bool rawCodes = false;
    int64_t every = 1;       // every Nth sample of the range, from its first
    bool relative = false;   // time (i - start) * xInc instead of xOr + i * xInc
    unsigned threads = 1;    // threads that format; 0: all on the calling thread
    int64_t rowsPerPiece = kCsvRows;
};

// The name of a value column's unit: "V", "A", "unit7" for a code without a
// symbol, "code" for raw codes.
std::string valueUnitName(int32_t unitCode, bool rawCodes);

// The header row: "time_s,CH1_V,CH2_V" when all channels share one time base
// and length, else a time column before each channel
// ("CH1_time_s,CH1_V,CH2_time_s,CH2_V").
std::string csvHeader(const std::vector<OpenChannel>& channels, bool rawCodes);

// CSV of the channels over the range, one row per sample taken; cells past a
// channel's end stay empty. The pieces are read on this thread, formatted on
// the workers, and written here in order: the text is the same for any number
// of threads and piece size.
void writeCsv(const std::vector<OpenChannel>& channels, SampleRange range, const CsvOptions& options, OutputSink& out,
              const ProgressFn& progress);

// Samples per piece of an array export.
inline constexpr std::size_t kArrayPieceSamples = std::size_t{1} << 16;

// One .npy (or bare .bin) per channel, into outs[c]: uint8 codes or float64
// values. The channels are read in step on this thread, turned into values on
// up to threads workers, and each written in order.
void writeArrays(const std::vector<OpenChannel>& channels, SampleRange range, bool rawCodes, bool npyHeader,
                 const std::vector<OutputSink*>& outs, unsigned threads, const ProgressFn& progress,
                 std::size_t pieceSamples = kArrayPieceSamples);


// Exports one file; every output is written under a temporary name and only
// renamed into place when all of it has been written. Throws
// std::runtime_error with the reason on failure.
void exportFile(const SourceFile& source, const ExportRequest& request, const std::string& out,
                ToolContext& context);

}  // namespace ostrel::wfmtool
