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

#include "tools/export_formats/npy_header.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/format_export.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/piece_pipeline.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/selection.h"

namespace ostrel::wfmtool {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kFloat64Descr = ">f8";
#else
constexpr const char* kFloat64Descr = "<f8";
#endif
constexpr const char* kUint8Descr = "|u1";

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

std::string valueUnitName(int32_t unitCode, bool rawCodes) {
    if (rawCodes) return "code";
    const std::string symbol = unitSymbol(unitCode);
    return symbol.empty() ? "unit" + std::to_string(unitCode) : symbol;
}

std::string csvHeader(const std::vector<OpenChannel>& channels, bool rawCodes) {
    const bool sharedTime = sharesOneTimeBase(channels);
    std::string header = sharedTime ? "time_s" : "";
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (!sharedTime) header += (c == 0 ? "" : ",") + channels[c].name() + "_time_s";
        header += "," + channels[c].name() + "_" + valueUnitName(channels[c].scaling().unit, rawCodes);
    }
    return header + "\n";
}

namespace {

constexpr std::size_t kMaxNumberText = 32;  // a shortest-form double has at most 24 characters

// The rows of one CSV piece formatted into text: the same text whichever
// thread formats it and however the rows are cut into pieces.
class CsvRows {
public:
    CsvRows(const std::vector<OpenChannel>& channels, SampleRange range, const CsvOptions& options)
        : channels_(channels), range_(range), options_(options), sharedTime_(sharesOneTimeBase(channels)) {
        for (const OpenChannel& c : channels) cells_.push_back(codeCells(c.scaling(), options.rawCodes));
        rowBound_ = (sharedTime_ ? kMaxNumberText : 0) + 1;
        for (const std::vector<std::string>& cells : cells_) {
            std::size_t widest = 0;
            for (const std::string& cell : cells) widest = std::max(widest, cell.size());
            rowBound_ += 1 + widest + (sharedTime_ ? 0 : kMaxNumberText + 1);
        }
    }

    // The most text one row can take.
    std::size_t rowBound() const noexcept { return rowBound_; }

    // Formats rows whose samples start at sample first, every options.every
    // samples; samples[c] holds present[c] samples of channel c from first.
    // Gives the end of the text written from out (room for rows * rowBound).
    char* format(int64_t first, int64_t rows, const std::vector<std::vector<uint8_t>>& samples,
                 const std::vector<std::size_t>& present, char* out) const {
        for (int64_t k = 0; k < rows; ++k) {
            const int64_t offset = k * options_.every;
            const int64_t index = first + offset;
            if (sharedTime_) out = number(out, timeOf(channels_.front().scaling(), index));
            for (std::size_t c = 0; c < channels_.size(); ++c) {
                const bool here = offset < static_cast<int64_t>(present[c]);
                if (!sharedTime_) {
                    if (c != 0) *out++ = ',';
                    if (here) out = number(out, timeOf(channels_[c].scaling(), index));
                }
                *out++ = ',';
                if (here) {
                    const std::string& cell = cells_[c][samples[c][static_cast<std::size_t>(offset)]];
                    std::memcpy(out, cell.data(), cell.size());
                    out += cell.size();
                }
            }
            *out++ = '\n';
        }
        return out;
    }

private:
    // xOr + i * xInc; relative: (i - first exported) * xInc, each computed on its own.
    double timeOf(const ChannelScaling& scaling, int64_t index) const noexcept {
        return options_.relative ? static_cast<double>(index - range_.start) * scaling.xInc : scaling.time(index);
    }
    static char* number(char* out, double value) noexcept {
        return std::to_chars(out, out + kMaxNumberText, value).ptr;
    }

    const std::vector<OpenChannel>& channels_;
    SampleRange range_;
    CsvOptions options_;
    bool sharedTime_;
    std::vector<std::vector<std::string>> cells_;
    std::size_t rowBound_ = 0;
};

}  // namespace

void writeCsv(const std::vector<OpenChannel>& channels, SampleRange range, const CsvOptions& options, OutputSink& out,
              const ProgressFn& progress) {
    if (options.every < 1 || options.rowsPerPiece < 1) throw std::logic_error("every and rowsPerPiece must be at least 1");
    out.write(csvHeader(channels, options.rawCodes));
    const CsvRows formatter(channels, range, options);
    const int64_t rows = range.count == 0 ? 0 : (range.count - 1) / options.every + 1;
    // A piece reads at most kCsvSpanSamples samples of each channel.
    const int64_t pieceRows =
        std::max<int64_t>(1, std::min<int64_t>(options.rowsPerPiece, kCsvSpanSamples / options.every));
    const int64_t span = (pieceRows - 1) * options.every + 1;

    struct Slot {
        std::vector<std::vector<uint8_t>> samples;
        std::vector<std::size_t> present;
        std::unique_ptr<char[]> text;  // not zeroed: only what the rows write is touched
        std::size_t used = 0;
    };
    PiecePipeline pipeline(options.threads, 2 * std::size_t{options.threads} + 2);
    const auto held = static_cast<std::size_t>(std::min(span, std::max<int64_t>(range.count, 1)));
    const std::size_t textBytes =
        static_cast<std::size_t>(std::min(pieceRows, std::max<int64_t>(rows, 1))) * formatter.rowBound();
    std::vector<Slot> slots(pipeline.slots());
    for (Slot& slot : slots) {
        slot.samples.assign(channels.size(), std::vector<uint8_t>(held));
        slot.present.assign(channels.size(), 0);
        slot.text.reset(new char[textBytes]);
    }
    const auto rowsOf = [&](int64_t p) { return std::min(pieceRows, rows - p * pieceRows); };
    const auto firstOf = [&](int64_t p) { return range.start + p * pieceRows * options.every; };
    pipeline.run(
        (rows + pieceRows - 1) / pieceRows,
        [&](int64_t p, std::size_t s) {
            const auto n = static_cast<std::size_t>((rowsOf(p) - 1) * options.every + 1);
            for (std::size_t c = 0; c < channels.size(); ++c)
                slots[s].present[c] = channels[c].readPresent(firstOf(p), slots[s].samples[c].data(), n);
        },
        [&](int64_t p, std::size_t s) {
            Slot& slot = slots[s];
            const char* end = formatter.format(firstOf(p), rowsOf(p), slot.samples, slot.present, slot.text.get());
            slot.used = static_cast<std::size_t>(end - slot.text.get());
        },
        [&](int64_t, std::size_t s) {
            out.write(slots[s].text.get(), slots[s].used);
            uint64_t cells = 0;
            for (std::size_t present : slots[s].present)
                cells += present == 0 ? 0 : (present - 1) / static_cast<uint64_t>(options.every) + 1;
            if (progress) progress(cells);
        });
}

void writeArrays(const std::vector<OpenChannel>& channels, SampleRange range, bool rawCodes, bool withNpyHeader,
                 const std::vector<OutputSink*>& outs, unsigned threads, const ProgressFn& progress,
                 std::size_t pieceSamples) {
    int64_t longest = 0;
    std::vector<std::array<double, 256>> valueOf(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const int64_t count = samplesInRows(channels[c], range.start, range.count);
        longest = std::max(longest, count);
        if (withNpyHeader) outs[c]->write(ostrel::export_formats::npyHeader(rawCodes ? kUint8Descr : kFloat64Descr,
                                                                          "(" + std::to_string(count) + ",)"));
        for (int code = 0; code < 256; ++code)
            valueOf[c][static_cast<std::size_t>(code)] = channels[c].scaling().value(static_cast<uint8_t>(code));
    }
    struct Slot {
        std::vector<std::vector<uint8_t>> samples;
        std::vector<std::vector<double>> values;
        std::vector<std::size_t> present;
    };
    // Turning codes into values takes a fraction of the write: a few workers
    // keep up, and each slot holds eight bytes a sample per channel.
    const unsigned workers = rawCodes ? 0 : std::min(threads, 3u);
    PiecePipeline pipeline(workers, workers + 2);
    const auto piece = static_cast<int64_t>(std::max<std::size_t>(pieceSamples, 1));
    const auto held = static_cast<std::size_t>(std::min(piece, longest));
    std::vector<Slot> slots(pipeline.slots());
    for (Slot& slot : slots) {
        slot.samples.assign(channels.size(), std::vector<uint8_t>(held));
        slot.values.assign(channels.size(), std::vector<double>(rawCodes ? 0 : held));
        slot.present.assign(channels.size(), 0);
    }
    pipeline.run(
        (longest + piece - 1) / piece,
        [&](int64_t p, std::size_t s) {
            const auto n = static_cast<std::size_t>(std::min(piece, longest - p * piece));
            for (std::size_t c = 0; c < channels.size(); ++c)
                slots[s].present[c] = channels[c].readPresent(range.start + p * piece, slots[s].samples[c].data(), n);
        },
        [&](int64_t, std::size_t s) {
            if (rawCodes) return;
            for (std::size_t c = 0; c < channels.size(); ++c)
                for (std::size_t i = 0; i < slots[s].present[c]; ++i)
                    slots[s].values[c][i] = valueOf[c][slots[s].samples[c][i]];
        },
        [&](int64_t, std::size_t s) {
            uint64_t samples = 0;
            for (std::size_t c = 0; c < channels.size(); ++c) {
                const std::size_t n = slots[s].present[c];
                if (rawCodes)
                    outs[c]->write(slots[s].samples[c].data(), n);
                else
                    outs[c]->write(slots[s].values[c].data(), n * sizeof(double));
                samples += n;
            }
            if (progress) progress(samples);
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

    const int64_t every = request.format == ExportFormat::Csv ? request.every : 1;
    uint64_t total = 0;
    for (const OpenChannel& c : channels) {
        const int64_t present = samplesInRows(c, range.start, range.count);
        total += static_cast<uint64_t>(present == 0 ? 0 : (present - 1) / every + 1);
    }
    ProgressLine progressLine("export " + source.path, total, context.options.quiet);
    const ProgressFn progress = [&](uint64_t samples) { progressLine.advance(samples); };

    // Every output exists only under its temporary name until all are complete.
    if (request.format != ExportFormat::Csv && out == OutputSink::kStdout)
        throw std::runtime_error("-o - (stdout) takes CSV only; npy and raw write a file per channel");
    OutputSet outputs(context.interrupts);
    std::vector<OutputSink*> sinks;
    for (const std::string& target : targets.channelFiles) sinks.push_back(&outputs.add(target));
    if (request.format == ExportFormat::Csv) {
        CsvOptions csv;
        csv.rawCodes = request.rawCodes;
        csv.every = request.every;
        csv.relative = request.relative;
        csv.threads = source.threads;
        writeCsv(channels, range, csv, *sinks.front(), progress);
    } else {
        writeArrays(channels, range, request.rawCodes, request.format == ExportFormat::Npy, sinks, source.threads,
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
    int64_t every = 1;
    bool relative = false;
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
    request.every = options.every;
    request.relative = options.relative;
    return request;
}

int runExport(ToolContext& context, const ExportOptions& options) {
    if (const auto format = writerFormatOf(options.format, options.out, options.times, options.compress))
        return runFormatExport(context, options,
                               {*format, options.channelNumbers(), options.start, options.countToEnd(), options.raw,
                                options.times, options.compress});
    const ExportRequest request = requestOf(options);
    if (request.format != ExportFormat::Csv && (request.every != 1 || request.relative))
        throw CLI::ValidationError(request.every != 1 ? "--every" : "--relative", "is for CSV only");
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
    addDecimalOption(*command, "--every", options->every, "CSV: every Nth sample of the range, from its first (default 1)",
                     1, INT64_MAX);
    command->add_flag("--relative", options->relative,
                      "CSV: time from the first sample exported, (i - start) * xInc, instead of xOr + i * xInc");
    command->callback([&context, options] { context.status = runExport(context, *options); });
}

}  // namespace ostrel::wfmtool
