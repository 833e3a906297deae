// wfmtool export to the files other programs open: HDF5, MATLAB, WAV, a NumPy
// bundle and a sigrok session, each written by its format's writer
// (tools/export_formats) from the tool's opened channels, piece by piece, into
// a path the output set reserved and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/export_formats/format_writer.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/context.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/selection.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

struct FormatExportRequest {
    ostrel::export_formats::Format format = ostrel::export_formats::Format::Hdf5;
    std::vector<int32_t> channels;  // channel numbers; empty: every stored channel
    int64_t start = 0;
    std::optional<int64_t> count;  // empty: to the end of the longest channel
    bool rawCodes = false;
    bool times = false;     // a stored time axis (HDF5)
    bool compress = false;  // deflate (HDF5, MATLAB, NumPy bundle)
};

// The names --format takes: the tool's own (csv, npy, raw) and the writers'.
std::vector<std::string> exportFormatNames();

// The writer an export asks for, by --format (empty when not given) or else by
// the output's extension; nullopt for the tool's own formats. A usage error
// (CLI::ValidationError) when the two disagree, or --times or --compress is
// given to a format that has no such thing.
std::optional<ostrel::export_formats::Format> writerFormatOf(const std::string& formatOption, const std::string& out,
                                                             bool times, bool compress);

// Every input of the selection exported in the writer's format, the writers
// loaded from their module (export_plugin.h) for the run; the exit status.
int runFormatExport(ToolContext& context, const SelectionOptions& selection, const FormatExportRequest& request);

}  // namespace ostrel::wfmtool
