/*
 * Writes each channel of an export to an array file of its own, as 8-bit codes or as doubles, with
 * or without an npy header, and describes the arrays in JSON. Both public writers go through
 * writeArrays, which opens the outputs, writes any headers and then passes the samples piece by
 * piece through reading, conversion and writing. Channel index c ties together a channel's
 * description, file name, stream, value table and buffers, so these lists must keep one order.
 */
#include "tools/wfmtool/array_writer.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/export_formats/npy_header.h"
#include "tools/export_formats/writer_support.h"
#include "tools/wfmtool/export_table.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/piece_pipeline.h"

namespace ostrel::wfmtool {

namespace ef = ostrel::export_formats;

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Doubles go out as they lie in memory, so the header has to name the host's byte order.
constexpr const char* kFloat64Descr = ">f8";
#else
constexpr const char* kFloat64Descr = "<f8";
#endif
constexpr const char* kUint8Descr = "|u1";

nlohmann::ordered_json describeChannel(const ef::ExportDescription& d, const ef::ChannelDescription& channel,
                                       const std::string& file) {
    nlohmann::ordered_json entry;
    entry["name"] = channel.name;
    // Relative to the description, which lies beside the arrays.
    addName(entry, "file", std::filesystem::path(file).filename().string());
    entry["dtype"] = d.rawCodes ? "uint8" : "float64";
    entry["firstSample"] = d.first;
    entry["samples"] = channel.count;
    entry["channelSamples"] = channel.channelSamples;
    entry["units"] = channel.unit;
    entry["unit"] = channel.unitCode;
    entry["yRef"] = channel.yRef;
    entry["yOr"] = channel.yOr;
    entry["yInc"] = jsonNumber(channel.yInc);
    entry["xOr"] = jsonNumber(channel.xOr);
    entry["xInc"] = jsonNumber(channel.xInc);
    entry["sampleRate"] = jsonNumber(ef::sampleRate(channel));
    return entry;
}

// Bytes that are not valid UTF-8, as a file name may hold, are replaced in the dump instead of
// making it throw.
void writeDescription(const ef::ExportDescription& d, const ExportOutputNames& names, ef::ByteSink& out) {
    nlohmann::ordered_json doc;
    addName(doc, "sourceFile", ef::absoluteSource(d));
    doc["family"] = d.family;
    doc["content"] = d.rawCodes ? "raw codes" : "values in the channel's unit";
    doc["scaling"] = "(raw - yRef - yOr) * yInc";
    // Element k of an array is i = firstSample + k: with firstSample 1000, element 5 lies at xOr +
    // 1005 * xInc.
    doc["time"] = "xOr + i * xInc seconds, i counted from sample 0 of the channel";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t c = 0; c < d.channels.size(); ++c)
        list.push_back(describeChannel(d, d.channels[c], names.channelFiles[c]));
    doc["channels"] = list;
    // dump() prints doubles in the shortest form that reads back exactly.
    out.write(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

std::string writeArrays(ExportFormat format, const std::string& out, const ef::ExportDescription& d,
                        ef::SampleSource& source, ef::ExportFiles& files, const ef::WriteOptions& options) {
    std::vector<std::string> channelNames;
    for (const ef::ChannelDescription& c : d.channels) channelNames.push_back(c.name);
    const ExportOutputNames names = exportOutputNames(format, out, channelNames);
    std::vector<ef::ByteSink*> outs;
    // The pointers are used until the last piece, so a stream must stay in place while further
    // ones are opened.
    for (const std::string& name : names.channelFiles) outs.push_back(&files.stream(name));
    const bool withNpyHeader = format == ExportFormat::Npy;
    int64_t longest = 0;
    std::vector<ef::ValueTable> valueOf;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        longest = std::max(longest, d.channels[c].count);
        if (withNpyHeader)
            outs[c]->write(ef::npyHeader(d.rawCodes ? kUint8Descr : kFloat64Descr,
                                         "(" + std::to_string(d.channels[c].count) + ",)"));
        valueOf.push_back(ef::valueTable(d.channels[c]));
    }
    // The buffers of one piece, indexed by channel. They keep their full size and old contents
    // between pieces; only the first present[c] entries belong to the current one.
    struct Slot {
        std::vector<std::vector<uint8_t>> samples;
        std::vector<std::vector<double>> values;
        std::vector<std::size_t> present;
    };
    // Turning codes into values takes a fraction of the write: a few workers
    // keep up, and each slot holds eight bytes a sample per channel.
    const unsigned workers = d.rawCodes ? 0 : std::min(options.threads, 3u);
    PiecePipeline pipeline(workers, workers + 2);
    // At least 1, since the piece count below divides by it.
    const auto piece = static_cast<int64_t>(std::clamp<std::size_t>(options.pieceSamples, 1, kArrayPieceSamples));
    const auto held = static_cast<std::size_t>(std::min(piece, longest));
    std::vector<Slot> slots(pipeline.slots());
    for (Slot& slot : slots) {
        slot.samples.assign(d.channels.size(), std::vector<uint8_t>(held));
        slot.values.assign(d.channels.size(), std::vector<double>(d.rawCodes ? 0 : held));
        slot.present.assign(d.channels.size(), 0);
    }
    // Rounds up, so a partial last piece counts; with no samples there are no pieces, and only
    // headers and description are written.
    pipeline.run((longest + piece - 1) / piece,
                 [&](int64_t p, std::size_t s) {
                     for (std::size_t c = 0; c < d.channels.size(); ++c) {
                         // Channels may differ in length: with counts 10 and 5 and pieces of 4,
                         // the first gives 4, 4, 2 and the second 4, 1, 0. The clamp turns the
                         // negative remainder of a finished channel into 0.
                         const auto n =
                             static_cast<std::size_t>(std::clamp<int64_t>(d.channels[c].count - p * piece, 0, piece));
                         if (n > 0) source.read(c, p * piece, slots[s].samples[c].data(), n);
                         slots[s].present[c] = n;
                     }
                 },
                 [&](int64_t, std::size_t s) {
                     // Raw codes are written straight from samples; values has no room for them.
                     if (d.rawCodes) return;
                     for (std::size_t c = 0; c < d.channels.size(); ++c)
                         for (std::size_t i = 0; i < slots[s].present[c]; ++i)
                             slots[s].values[c][i] = valueOf[c][slots[s].samples[c][i]];
                 },
                 [&](int64_t, std::size_t s) {
                     // Writing only appends, so pieces must arrive here in order. Progress gets
                     // this piece's samples summed over the channels, not a running total.
                     uint64_t samples = 0;
                     for (std::size_t c = 0; c < d.channels.size(); ++c) {
                         const std::size_t n = slots[s].present[c];
                         if (d.rawCodes)
                             outs[c]->write(slots[s].samples[c].data(), n);
                         else
                             outs[c]->write(slots[s].values[c].data(), n * sizeof(double));
                         samples += n;
                     }
                     if (options.progress) options.progress(samples);
                 });
    // Comes after the run, so an exception from the pipeline leaves no description written.
    writeDescription(d, names, files.stream(names.description));
    return {};
}

}  // namespace

std::string writeNpy(const std::string& out, const ef::ExportDescription& d, ef::SampleSource& source,
                     ef::ExportFiles& files, const ef::WriteOptions& options) {
    return writeArrays(ExportFormat::Npy, out, d, source, files, options);
}

// No header here: type and length stand only in the JSON description.
std::string writeRaw(const std::string& out, const ef::ExportDescription& d, ef::SampleSource& source,
                     ef::ExportFiles& files, const ef::WriteOptions& options) {
    return writeArrays(ExportFormat::Raw, out, d, source, files, options);
}

}  // namespace ostrel::wfmtool
