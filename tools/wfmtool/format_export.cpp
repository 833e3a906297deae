#include "tools/wfmtool/format_export.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "tools/export_formats/format_choice.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/standard_streams.h"

namespace wfmtool {

namespace ef = ostrel::export_formats;

namespace {

constexpr ef::Format kWriterFormats[] = {ef::Format::Hdf5, ef::Format::Mat, ef::Format::Wav, ef::Format::Npz,
                                         ef::Format::SigrokSession};
const char* const kOwnFormats[] = {"csv", "npy", "raw"};

bool isOwnFormat(const std::string& name) {
    return std::find(std::begin(kOwnFormats), std::end(kOwnFormats), name) != std::end(kOwnFormats);
}

// The extension of the tool's own files, if the output has one (".csv").
bool hasOwnExtension(const std::string& out) {
    const std::string extension = std::filesystem::path(out).extension().string();
    for (const char* own : {".csv", ".npy", ".bin", ".json"})
        if (extension == own) return true;
    return false;
}

// The chosen channels read through the loader, from the window's first sample.
class ChannelSource : public ef::SampleSource {
public:
    ChannelSource(const std::vector<OpenChannel>& channels, int64_t first) : channels_(channels), first_(first) {}
    void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) override {
        channels_.at(channel).read(first_ + offset, out, count);
    }

private:
    const std::vector<OpenChannel>& channels_;
    int64_t first_;
};

ef::ExportDescription describe(const SourceFile& source, const std::vector<OpenChannel>& channels, SampleRange range,
                               const FormatExportRequest& request) {
    ef::ExportDescription d;
    d.family = source.family;
    d.sourceFile = source.path;
    d.first = range.start;
    d.rawCodes = request.rawCodes;
    d.storeTimes = request.times;
    d.compress = request.compress;
    for (const OpenChannel& c : channels) {
        const ChannelScaling& s = c.scaling();
        ef::ChannelDescription ch;
        ch.name = c.name();
        ch.unitCode = s.unit;
        ch.unit = unitSymbol(s.unit);
        ch.yRef = s.yRef;
        ch.yOr = s.yOr;
        ch.yInc = s.yInc;
        ch.xOr = s.xOr;
        ch.xInc = s.xInc;
        ch.count = std::clamp<int64_t>(c.length() - range.start, 0, range.count);
        d.channels.push_back(ch);
    }
    return d;
}

// A writer's reason names the path it wrote; the user knows the target.
std::string namingTheTarget(std::string reason, const std::string& path, const std::string& target) {
    for (std::size_t at = 0; (at = reason.find(path, at)) != std::string::npos; at += target.size())
        reason.replace(at, path.size(), target);
    return reason;
}

}  // namespace

std::vector<std::string> exportFormatNames() {
    std::vector<std::string> names(std::begin(kOwnFormats), std::end(kOwnFormats));
    for (ef::Format f : kWriterFormats) names.emplace_back(ef::formatName(f));
    return names;
}

std::optional<ef::Format> writerFormatOf(const std::string& formatOption, const std::string& out, bool times,
                                         bool compress) {
    std::optional<ef::Format> format;
    if (formatOption.empty() || isOwnFormat(formatOption)) {
        format = ef::formatFromPath(out);
        if (format && !formatOption.empty())
            throw CLI::ValidationError("--format", "--format " + formatOption + " does not match the extension of \"" +
                                                       out + "\" (" + ef::formatName(*format) + ")");
    } else {
        if (hasOwnExtension(out))
            throw CLI::ValidationError("--format", "--format " + formatOption + " does not match the extension of \"" +
                                                       out + "\"");
        try {
            format = ef::chooseFormat(formatOption, out);
        } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--format", e.what());
        }
    }
    const std::string name = format ? ef::formatName(*format) : formatOption.empty() ? "csv" : formatOption;
    if (times && format != ef::Format::Hdf5)
        throw CLI::ValidationError("--times", "--times stores a time axis in HDF5 only, not in " + name);
    if (compress && format != ef::Format::Hdf5 && format != ef::Format::Mat && format != ef::Format::Npz)
        throw CLI::ValidationError("--compress", "--compress applies to hdf5, mat and npz, not to " + name);
    return format;
}

void exportToFormat(const SourceFile& source, const FormatExportRequest& request, const std::string& out,
                    ToolContext& context) {
    const std::vector<OpenChannel> channels = openChannels(source, request.channels);
    int64_t longest = 0;
    for (const OpenChannel& c : channels) longest = std::max(longest, c.length());
    const SampleRange range = resolveRange(longest, request.start, request.count);
    const ef::ExportDescription description = describe(source, channels, range, request);
    // Refused before any file exists.
    if (const std::string reason = ef::unsupportedReason(request.format, description); !reason.empty())
        throw std::runtime_error(std::string(ef::formatName(request.format)) + ": " + reason);

    uint64_t total = 0;
    for (const auto& ch : description.channels) total += static_cast<uint64_t>(ch.count);
    ProgressLine progressLine("export " + source.path, total, context.options.quiet);
    ef::WriteOptions options;
    options.pieceSamples = kPieceSamples;
    options.progress = [&](uint64_t samples) { progressLine.advance(samples); };

    OutputSet outputs(context.interrupts);
    const std::string& path = outputs.reserve(out);
    ChannelSource samples(channels, range.start);
    std::string stated;
    try {
        stated = ef::writeExport(request.format, path, description, samples, options);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(namingTheTarget(e.what(), path, out));
    }
    outputs.commit();
    if (!stated.empty() && !context.options.quiet) writeStdout(out + ": " + stated + "\n");
}

int runFormatExport(ToolContext& context, const SelectionOptions& selection, const FormatExportRequest& request) {
    if (selection.out == OutputSink::kStdout)
        throw CLI::ValidationError("-o", std::string("-o - (stdout) takes CSV only, not ") + ef::formatName(request.format));
    // Refusals that hold for any input are usage errors.
    ef::ExportDescription anyInput;
    anyInput.channels.resize(1);
    anyInput.channels.front().xInc = 1e-6;
    anyInput.rawCodes = request.rawCodes;
    if (const std::string reason = ef::unsupportedReason(request.format, anyInput); !reason.empty())
        throw CLI::ValidationError("--format", reason);
    return forEachSource(context, selection.paths, selection.out, ef::formatExtension(request.format),
                         [](const std::string& target) { return std::vector<std::string>{target}; },
                         [&](const SourceFile& source, const std::string& target) {
                             exportToFormat(source, request, target, context);
                         });
}

}  // namespace wfmtool
