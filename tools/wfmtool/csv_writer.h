// The CSV writer: one row per sample taken, a time column shared by all
// channels or one per channel, values or raw codes, to a file or stdout.
#pragma once

#include <cstdint>
#include <string>

#include "tools/export_formats/export_writer.h"

namespace ostrel::wfmtool {

// Rows a CSV piece holds at most, the most text its rows may take, and the
// most samples of a channel one piece reads (with --every N a piece holds
// fewer rows). Fewer, larger pieces: less handing over between threads.
inline constexpr int64_t kCsvRows = 32768;
inline constexpr std::size_t kCsvPieceText = std::size_t{1} << 20;
inline constexpr int64_t kCsvSpanSamples = int64_t{1} << 16;

// The name of a value column's unit: "V", "A", "unit7" for a code without a
// symbol, "code" for raw codes.
std::string valueUnitName(const ostrel::export_formats::ChannelDescription& channel, bool rawCodes);

// CSV of the channels over the window into the file out, one row per sample
// taken; cells past a channel's end stay empty. The header row is
// "time_s,CH1_V,CH2_V" when all channels share one time base and length, else
// a time column before each channel ("CH1_time_s,CH1_V,CH2_time_s,CH2_V").
// The pieces (at most options.pieceSamples samples of each channel) are read
// on this thread, formatted on options.threads workers, and written here in
// order: the text is the same for any number of threads and piece size.
std::string writeCsv(const std::string& out, const ostrel::export_formats::ExportDescription& description,
                     ostrel::export_formats::SampleSource& source, ostrel::export_formats::ExportFiles& files,
                     const ostrel::export_formats::WriteOptions& options);

}  // namespace ostrel::wfmtool
