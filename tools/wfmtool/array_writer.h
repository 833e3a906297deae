// The NumPy arrays and bare binary writers: one file per channel
// ("OUT_CH1.npy", "OUT_CH1.bin") of uint8 codes or float64 values, and a JSON
// description ("OUT.json") of the source, the window and each channel's scaling.
#pragma once

#include <cstddef>
#include <string>

#include "tools/export_formats/export_writer.h"

namespace ostrel::wfmtool {

// Samples per piece of an array export at most.
inline constexpr std::size_t kArrayPieceSamples = std::size_t{1} << 16;

// The channels are read in step on this thread, turned into values on up to
// options.threads workers, and each written in order.
std::string writeNpy(const std::string& out, const ostrel::export_formats::ExportDescription& description,
                     ostrel::export_formats::SampleSource& source, ostrel::export_formats::ExportFiles& files,
                     const ostrel::export_formats::WriteOptions& options);
std::string writeRaw(const std::string& out, const ostrel::export_formats::ExportDescription& description,
                     ostrel::export_formats::SampleSource& source, ostrel::export_formats::ExportFiles& files,
                     const ostrel::export_formats::WriteOptions& options);

}  // namespace ostrel::wfmtool
