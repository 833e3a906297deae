#include "tools/wfmtool/export_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/format_export.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/selection.h"

namespace wfmtool {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kFloat64Descr = ">f8";
#else
constexpr const char* kFloat64Descr = "<f8";
#endif
constexpr const char* kUint8Descr = "|u1";

constexpr int64_t kCsvRows = 1 << 16;  // rows formatted between two reads of each channel

// CSV text built in a buffer of bounded size and written out whenever it fills.
class CsvText {
public:
    explicit CsvText(OutputSink& out) : out_(out) { text_.resize(kFlushAt + 4096); }

    void number(double value) {
        reserveCell();
        const auto result = std::to_chars(text_.data() + used_, text_.data() + text_.size(), value);
        used_ = static_cast<std::size_t>(result.ptr - text_.data());
    }
    void cell(const std::string& formatted) {
        reserveCell();
        std::memcpy(text_.data() + used_, formatted.data(), formatted.size());
        used_ += formatted.size();
    }
    // Room for a separator or a line end is left by reserveCell.
    void put(char c) { text_[used_++] = c; }
    void put(const std::string& s) {
        for (char c : s) {
            reserveCell();
            put(c);
        }
    }
    // Ends a row; writes the buffer out once it holds enough.
    void endRow() {
        put('\n');
        if (used_ >= kFlushAt) flush();
    }
    void flush() {
        out_.write(text_.data(), used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
    static constexpr std::size_t kMaxCellText = 32;  // a shortest-form double has at most 24 characters

    void reserveCell() {
        if (used_ + kMaxCellText > text_.size()) flush();
    }

    OutputSink& out_;
    std::vector<char> text_;
    std::size_t used_ = 0;
};

// Samples of the channel within [first, first + rows), from first.
int64_t samplesInRows(const OpenChannel& channel, int64_t first, int64_t rows) {
    return std::clamp<int64_t>(channel.length() - first, 0, rows);
}

// A sample has only 256 codes: the text of each code's cell is made once.
std::vector<std::string> codeCells(const ChannelScaling& scaling, bool rawCodes) {
    std::vector<std::string> cells(256);
    for (int code = 0; code < 256; ++code) {
        char text[32];
        const auto result = rawCodes ? std::to_chars(text, text + sizeof text, code)
                                     : std::to_chars(text, text + sizeof text, scaling.value(static_cast<uint8_t>(code)));
        cells[static_cast<std::size_t>(code)].assign(text, result.ptr);
    }
    return cells;
}

bool sharesOneTimeBase(const std::vector<OpenChannel>& channels) {
    return std::all_of(channels.begin(), channels.end(), [&](const OpenChannel& c) {
        return c.scaling().sameTimeBase(channels.front().scaling());
    });
}

}  // namespace

const char* formatExtension(ExportFormat format) {
    switch (format) {
        case ExportFormat::Csv: return "csv";
        case ExportFormat::Npy: return "npy";
        case ExportFormat::Raw: return "bin";
    }
    return "";
}

ExportTargets exportTargets(ExportFormat format, const std::string& out, const std::vector<int32_t>& channels) {
    if (format == ExportFormat::Csv) return {{out}, {}};
    std::string stem = out;
    const std::string extension = std::string(".") + formatExtension(format);
    if (stem.size() > extension.size() && stem.compare(stem.size() - extension.size(), extension.size(), extension) == 0)
        stem.resize(stem.size() - extension.size());
    ExportTargets targets;
    for (int32_t n : channels) targets.channelFiles.push_back(stem + "_" + channelName(n) + extension);
    targets.description = stem + ".json";
    return targets;
}

void writeCsv(const std::vector<OpenChannel>& channels, SampleRange range, bool rawCodes, OutputSink& out,
              const ProgressFn& progress) {
    const bool sharedTime = sharesOneTimeBase(channels);
    CsvText text(out);
    if (sharedTime) text.put("time_s");
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (!sharedTime) text.put((c == 0 ? "" : ",") + channels[c].name() + "_time_s");
        text.put("," + channels[c].name());
    }
    text.endRow();

    std::vector<std::vector<uint8_t>> pieces(channels.size(),
                                             std::vector<uint8_t>(static_cast<std::size_t>(std::min(range.count, kCsvRows))));
    std::vector<int64_t> present(channels.size());
    std::vector<std::vector<std::string>> cells;
    for (const OpenChannel& c : channels) cells.push_back(codeCells(c.scaling(), rawCodes));
    for (int64_t done = 0; done < range.count;) {
        const int64_t first = range.start + done;
        const int64_t rows = std::min(range.count - done, kCsvRows);
        uint64_t samples = 0;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            present[c] = samplesInRows(channels[c], first, rows);
            if (present[c] > 0) channels[c].read(first, pieces[c].data(), static_cast<std::size_t>(present[c]));
            samples += static_cast<uint64_t>(present[c]);
        }
        for (int64_t k = 0; k < rows; ++k) {
            if (sharedTime) text.number(channels.front().scaling().time(first + k));
            for (std::size_t c = 0; c < channels.size(); ++c) {
                if (!sharedTime) {
                    if (c != 0) text.put(',');
                    if (k < present[c]) text.number(channels[c].scaling().time(first + k));
                }
                text.put(',');
                if (k < present[c]) text.cell(cells[c][pieces[c][static_cast<std::size_t>(k)]]);
            }
            text.endRow();
        }
        done += rows;
        if (progress) progress(samples);
    }
    text.flush();
}

std::string npyHeader(const char* descr, uint64_t length) {
    std::string dict = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(length) + ",), }";
    // Magic (6), version (2), header length (2), then the dictionary padded
    // with spaces and ended by a newline to a multiple of 64 bytes.
    const std::size_t unpadded = 10 + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    std::string header("\x93NUMPY\x01\x00", 8);
    header.push_back(static_cast<char>(dict.size() & 0xFF));
    header.push_back(static_cast<char>(dict.size() >> 8));
    return header + dict;
}

void writeArray(const OpenChannel& channel, SampleRange range, bool rawCodes, bool withNpyHeader, OutputSink& out,
                const ProgressFn& progress) {
    const int64_t count = samplesInRows(channel, range.start, range.count);
    if (withNpyHeader) out.write(npyHeader(rawCodes ? kUint8Descr : kFloat64Descr, static_cast<uint64_t>(count)));
    std::array<double, 256> valueOf{};
    for (int code = 0; code < 256; ++code) valueOf[code] = channel.scaling().value(static_cast<uint8_t>(code));
    std::vector<double> values;
    forEachPiece(channel, range.start, count, [&](int64_t, const uint8_t* samples, std::size_t n) {
        if (rawCodes) {
            out.write(samples, n);
        } else {
            values.resize(n);
            for (std::size_t i = 0; i < n; ++i) values[i] = valueOf[samples[i]];
            out.write(values.data(), n * sizeof(double));
        }
        if (progress) progress(n);
    });
}

namespace {

nlohmann::ordered_json describeChannel(const OpenChannel& channel, SampleRange range, const std::string& file,
                                       bool rawCodes) {
    const ChannelScaling& s = channel.scaling();
    const int64_t count = samplesInRows(channel, range.start, range.count);
    nlohmann::ordered_json entry;
    entry["name"] = channel.name();
    addName(entry, "file", std::filesystem::path(file).filename().string());
    entry["dtype"] = rawCodes ? "uint8" : "float64";
    entry["first_sample"] = range.start;
    entry["samples"] = count;
    entry["channel_samples"] = channel.length();
    entry["unit_code"] = s.unit;
    entry["y_ref"] = s.yRef;
    entry["y_or"] = s.yOr;
    entry["y_inc"] = jsonNumber(s.yInc);
    entry["x_or"] = jsonNumber(s.xOr);
    entry["x_inc"] = jsonNumber(s.xInc);
    return entry;
}

void writeDescription(const SourceFile& source, const std::vector<OpenChannel>& channels, SampleRange range,
                      const ExportTargets& targets, bool rawCodes, OutputSink& out) {
    nlohmann::ordered_json doc;
    addName(doc, "source", source.path);
    doc["family"] = source.family;
    doc["content"] = rawCodes ? "raw codes" : "values in the channel's unit";
    doc["value"] = "(raw - y_ref - y_or) * y_inc";
    doc["time_s"] = "x_or + i * x_inc, i counted from sample 0 of the channel";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t c = 0; c < channels.size(); ++c)
        list.push_back(describeChannel(channels[c], range, targets.channelFiles[c], rawCodes));
    doc["channels"] = list;
    // dump() prints doubles in the shortest form that reads back exactly.
    out.write(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace

void exportFile(const SourceFile& source, const ExportRequest& request, const std::string& out,
                ToolContext& context) {
    const std::vector<OpenChannel> channels = openChannels(source, request.channels);
    int64_t longest = 0;
    std::vector<int32_t> numbers;
    for (const OpenChannel& c : channels) {
        longest = std::max(longest, c.length());
        numbers.push_back(c.number());
    }
    const SampleRange range = resolveRange(longest, request.start, request.count);
    const ExportTargets targets = exportTargets(request.format, out, numbers);

    uint64_t total = 0;
    for (const OpenChannel& c : channels) total += static_cast<uint64_t>(samplesInRows(c, range.start, range.count));
    ProgressLine progressLine("export " + source.path, total, context.options.quiet);
    const ProgressFn progress = [&](uint64_t samples) { progressLine.advance(samples); };

    // Every output exists only under its temporary name until all are complete.
    if (request.format != ExportFormat::Csv && out == OutputSink::kStdout)
        throw std::runtime_error("-o - (stdout) takes CSV only; npy and raw write a file per channel");
    OutputSet outputs(context.interrupts);
    std::vector<OutputSink*> sinks;
    for (const std::string& target : targets.channelFiles) sinks.push_back(&outputs.add(target));
    if (request.format == ExportFormat::Csv) {
        writeCsv(channels, range, request.rawCodes, *sinks.front(), progress);
    } else {
        for (std::size_t c = 0; c < channels.size(); ++c)
            writeArray(channels[c], range, request.rawCodes, request.format == ExportFormat::Npy, *sinks[c],
                       progress);
        writeDescription(source, channels, range, targets, request.rawCodes, outputs.add(targets.description));
    }
    outputs.commit();
}

namespace {

struct ExportOptions : SelectionOptions {
    std::string format;  // empty: by the output's extension, else csv
    bool raw = false;
    bool times = false;
    bool compress = false;
};

ExportRequest requestOf(const ExportOptions& options) {
    ExportRequest request;
    request.format = options.format == "npy" ? ExportFormat::Npy
                     : options.format == "raw" ? ExportFormat::Raw
                                               : ExportFormat::Csv;
    request.channels = options.channelNumbers();
    request.start = options.start;
    request.count = options.countToEnd();
    request.rawCodes = options.raw;
    return request;
}

int runExport(ToolContext& context, const ExportOptions& options) {
    if (const auto format = writerFormatOf(options.format, options.out, options.times, options.compress))
        return runFormatExport(context, options,
                               {*format, options.channelNumbers(), options.start, options.countToEnd(), options.raw,
                                options.times, options.compress});
    const ExportRequest request = requestOf(options);
    // Every file an export may write: CSV its one file, NPY and raw a file for
    // each channel that may be stored and the description.
    const auto names = [&](const std::string& target) {
        const ExportTargets targets = exportTargets(request.format, target, {0, 1, 2, 3});
        std::vector<std::string> all = targets.channelFiles;
        if (!targets.description.empty()) all.push_back(targets.description);
        return all;
    };
    return forEachSource(context, options.paths, options.out, request.format == ExportFormat::Csv ? ".csv" : "", names,
                         [&](const SourceFile& source, const std::string& target) {
                             exportFile(source, request, target, context);
                         });
}

}  // namespace

void addExportCommand(CLI::App& app, ToolContext& context) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export", "Samples as CSV, NumPy arrays, bare binary, HDF5, MATLAB, WAV, a NumPy bundle or a sigrok session: value = (raw - yRef - yOr) * yInc, "
                  "time of sample i = xOr + i * xInc");
    addSelectionOptions(*command, *options,
                        "Output file (- for stdout, CSV only); for npy and raw the name before _CH1.npy and .json; "
                        "with several inputs, a folder",
                        "export");
    command->add_option("--format", options->format,
                        "csv (default), npy, raw (bare uint8 or float64), hdf5, mat, wav, npz or sigrok "
                        "(default: by the output's extension: .h5, .mat, .wav, .npz, .sr)")
        ->check(CLI::IsMember(exportFormatNames()));
    command->add_flag("--raw", options->raw, "Raw sample codes (0..255) instead of values in the channel's unit");
    command->add_flag("--times", options->times, "hdf5: store each channel's time axis as well");
    command->add_flag("--compress", options->compress, "hdf5, mat, npz: deflate the data");
    command->callback([&context, options] { context.status = runExport(context, *options); });
}

}  // namespace wfmtool
