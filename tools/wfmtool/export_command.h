// wfmtool export: the samples of chosen channels in any format of the export
// table (export_table.h), as raw codes or as values in the channel's unit.
// One path for every format: open the channels, resolve the range, describe
// them, hand them to the format's writer piece by piece with progress, and
// give the outputs their names together only when all are complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/export_formats/export_writer.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/context.h"
#include "tools/wfmtool/export_table.h"
#include "tools/wfmtool/logic_levels.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

struct ExportRequest {
    ExportFormat format = ExportFormat::Csv;
    std::vector<int32_t> channels;  // channel numbers; empty: every stored channel
    int64_t start = 0;
    std::optional<int64_t> count;  // empty: to the end of the longest channel
    bool rawCodes = false;         // the stored codes instead of values
    bool times = false;            // a stored time axis (HDF5)
    bool compress = false;         // deflate (HDF5, MATLAB, NumPy bundle)
    int64_t every = 1;             // CSV: every Nth sample from the first
    bool relative = false;         // CSV: times from the first sample exported
    ostrel::export_formats::LogicChannels logic = ostrel::export_formats::LogicChannels::None;  // sigrok
    LevelOptions levels;     // the logic lines' levels, where given
    int matVersion = 0;      // MATLAB: 5 or 73; 0: 5 where every channel fits
    bool normalize = false;  // WAV: values scaled into ±1
};

// The chosen channels over the range, as every writer receives them.
ostrel::export_formats::ExportDescription describeExport(const SourceFile& source,
                                                         const std::vector<OpenChannel>& channels, SampleRange range,
                                                         const ExportRequest& request);

// The channels read through their loader, from the range's first sample.
class ChannelSamples : public ostrel::export_formats::SampleSource {
public:
    ChannelSamples(const std::vector<OpenChannel>& channels, int64_t first) : channels_(channels), first_(first) {}
    void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) override {
        channels_.at(channel).read(first_ + offset, out, count);
    }

private:
    const std::vector<OpenChannel>& channels_;
    int64_t first_;
};

// A writer's files as outputs of one set (temporary until OutputSet::commit).
class OutputSetFiles : public ostrel::export_formats::ExportFiles {
public:
    explicit OutputSetFiles(OutputSet& outputs);
    ~OutputSetFiles() override;
    ostrel::export_formats::ByteSink& stream(const std::string& name) override;
    std::string path(const std::string& name) override;
    // A reason with every reserved path written as the name it stands for.
    std::string namingTheTargets(std::string reason) const;

private:
    class Sink;
    OutputSet& outputs_;
    std::vector<std::unique_ptr<Sink>> sinks_;
    std::vector<std::pair<std::string, std::string>> reserved_;  // path, name
};

class LoadedWriters;

// Exports one opened file to out; the writers' module is given when the
// format's writer is in it. Throws std::runtime_error with the reason, leaving
// no output behind.
void exportFile(const SourceFile& source, const ExportRequest& request, const std::string& out, ToolContext& context,
                LoadedWriters* module);

}  // namespace ostrel::wfmtool
