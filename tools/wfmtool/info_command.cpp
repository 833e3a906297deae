// wfmtool info: what each file holds, from the loader's getters, as text or
// as one JSON document whose numbers read back bit for bit.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/json_files.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/readable_length.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::ordered_json;

// The scaling and length as the loader gives them, next to the number of samples actually present,
// which is smaller when the file ends early.
struct ChannelFacts {
    int32_t number = 0;
    ChannelScaling getters;
    int64_t readable = 0;  // samples the file holds, from sample 0
};

// Everything the text and JSON forms print about a file, collected in one pass so that both show
// the same facts. A set bit of bitmap ends up in either channels or unopened.
struct FileFacts {
    std::string family;
    uint32_t bitmap = 0;
    std::vector<ChannelFacts> channels;
    std::vector<int32_t> unopened;       // bits of the bitmap no channel opens for
    std::optional<StoredFields> stored;  // from the family's check library, when present
};

// The sample rate the loader holds: chGetXInc is 1 / rate in double, and the
// rate a float32, so rounding 1 / xInc to float32 recovers it exactly.
double sampleRate(const ChannelScaling& ch) { return static_cast<float>(1.0 / ch.xInc); }

FileFacts gather(const SourceHandle& source) {
    const WfmLoaderApi& api = source.api();
    FileFacts facts;
    facts.family = source.family();
    facts.bitmap = api.wfmGetBm(source.file());
    facts.stored = source.storedFields();
    for (int32_t n = 0; n < 32; ++n) {
        // Bit n stands for channel number n: a bitmap of 0x5 tries channels 0 and 2 and skips the
        // others.
        if (((facts.bitmap >> n) & 1u) == 0) continue;
        try {
            // Throws when the channel does not open, which puts the bit into unopened and lets the
            // loop go on, so one bad channel does not cost the file its report. An extent that
            // cannot be told counts as 0 readable samples.
            const OpenChannel channel(api, source.file(), n);
            const std::optional<ChannelExtent> extent = channelExtent(api, source.file(), n);
            facts.channels.push_back({n, channel.scaling(), extent ? extent->readable : 0});
        } catch (const std::runtime_error&) {
            facts.unopened.push_back(n);
        }
    }
    return facts;
}

// The stored scale and offset of channel n, when the check library gave them.
std::optional<std::pair<float, float>> storedScaling(const FileFacts& facts, int32_t n) {
    // The stored scale and offset are read for channels 0 to 3 at most, and only below the stored
    // channel count; other channels have no stored values.
    if (!facts.stored || n < 0 || n >= facts.stored->channelCount || n >= 4) return std::nullopt;
    return std::make_pair(facts.stored->scale[n], facts.stored->offset[n]);
}

bool isBelvo(const FileFacts& facts) { return facts.family == "Belvo"; }

std::string line(const char* name, const std::string& value) {
    std::string text = "    ";
    text += name;
    // Pads with spaces so that values start in column 18. After the indent of 4 there is room for
    // a name of 14 characters; a longer one would be cut.
    text.resize(18, ' ');
    return text + value + "\n";
}

std::string text(const std::string& path, const FileFacts& facts) {
    char bitmap[16];
    // The text takes 10 characters and the ending null, which fits the buffer of 16.
    std::snprintf(bitmap, sizeof bitmap, "0x%08" PRIX32, facts.bitmap);
    std::string out = displayName(path) + "\n";
    out += "  family          " + facts.family + "\n";
    out += "  channel bitmap  " + std::string(bitmap) + "\n";
    // Split storage is shown for this family alone, and here the line is left out when the stored
    // fields are absent; toJson writes null in that case.
    if (isBelvo(facts) && facts.stored)
        out += "  stored split    " + std::string(facts.stored->splitStorage ? "yes" : "no") + "\n";
    for (int32_t bit : facts.unopened) out += "  bit " + std::to_string(bit) + " is set, but no channel opens for it\n";
    for (const ChannelFacts& ch : facts.channels) {
        const ChannelScaling& g = ch.getters;
        out += "  " + channelName(ch.number) + "\n";
        out += line("samples", std::to_string(g.length));
        out += line("readable", std::to_string(ch.readable) + (ch.readable < g.length ? ", the file ends early" : ""));
        if (const auto stored = storedScaling(facts, ch.number)) {
            out += line("scale", shortestText(stored->first) + " per division, as stored");
            out += line("offset", shortestText(stored->second) + ", as stored");
        }
        out += line("yInc", shortestText(g.yInc));
        out += line("yOr", std::to_string(g.yOr));
        out += line("yRef", std::to_string(g.yRef));
        out += line("unit", std::to_string(g.unit));
        out += line("sample rate", shortestText(sampleRate(g)) + " /s");
        out += line("xInc", shortestText(g.xInc) + " s");
        out += line("xOr", shortestText(g.xOr) + " s");
        // An empty channel has no first or last sample, and length - 1 would ask for the time of
        // sample -1.
        if (g.length > 0) {
            out += line("first sample", shortestText(g.time(0)) + " s");
            out += line("last sample", shortestText(g.time(g.length - 1)) + " s");
        }
    }
    return out;
}

// Values that are not known are written as null and not left out, so each channel object has the
// same keys. The ordered json type keeps keys in the order they are added here.
json toJson(const std::string& path, const FileFacts& facts) {
    json file;
    addName(file, "path", path);
    file["family"] = facts.family;
    file["channelBitmap"] = facts.bitmap;
    if (isBelvo(facts)) file["splitStorage"] = facts.stored ? json(facts.stored->splitStorage) : json();
    file["unopenedBits"] = facts.unopened;
    json channels = json::array();
    for (const ChannelFacts& ch : facts.channels) {
        const ChannelScaling& g = ch.getters;
        // When absent, scale and offset become null below, while yInc, yOr and yRef are still
        // given, as they come from the loader's getters.
        const auto stored = storedScaling(facts, ch.number);
        json c{{"name", channelName(ch.number)},
               {"number", ch.number},
               {"samples", g.length},
               {"readableSamples", ch.readable},
               {"scale", stored ? jsonNumber(stored->first) : json()},
               {"offset", stored ? jsonNumber(stored->second) : json()},
               {"yInc", jsonNumber(g.yInc)},
               {"yOr", g.yOr},
               {"yRef", g.yRef},
               {"unit", g.unit},
               {"sampleRate", jsonNumber(sampleRate(g))},
               {"xInc", jsonNumber(g.xInc)},
               {"xOr", jsonNumber(g.xOr)}};
        c["firstTime"] = g.length > 0 ? jsonNumber(g.time(0)) : json();
        c["lastTime"] = g.length > 0 ? jsonNumber(g.time(g.length - 1)) : json();
        channels.push_back(std::move(c));
    }
    file["channels"] = std::move(channels);
    return file;
}

struct InfoOptions {
    std::vector<std::string> paths;
    bool json = false;
};

int runInfo(ToolContext& context, const InfoOptions& options) {
    // Fills one of the two report fields: entry for the JSON document or out for text. The choice
    // must match the printing function picked below, which is why both test options.json.
    auto job = [&](OpenedFile& file, FileReport& report) {
        // Without check libraries the fields only they know stay out.
        const FileFacts facts = gather(file.source);
        if (options.json)
            report.entry = toJson(file.path, facts);
        else
            report.out = text(file.path, facts);
    };
    // The job keeps no descriptor open: many small files open faster on tables of their own.
    constexpr JobDescriptors kDescriptors = JobDescriptors::closedByEachJob;
    // Text is printed file by file through printEachReport, whereas JSON goes to printFilesAsJson,
    // as its entries belong to one document.
    if (!options.json)
        return runPerFile(context, expandPaths(options.paths, context.jobCount()), job, printEachReport,
                          reportOpenFailure, kDescriptors);
    return printFilesAsJson(context, options.paths, job, kDescriptors);
}

}  // namespace

void addInfoCommand(CLI::App& app, ToolContext& context) {
    // Shared because CLI11 writes the parsed values into it after this function has returned; the
    // callback's copy of the pointer keeps it alive. The context is captured by reference and must
    // outlive the app.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "What each file holds: family, channels, scaling, time base");
    // The subcommand is already registered at this point, so its name is known to the app even
    // when its options and callback are not set up.
    if (!context.mayRun(info->get_name())) return;
    info->add_option("paths", options->paths, "Files and folders (folders are searched recursively)")->required();
    info->add_flag("--json", options->json, "One JSON document; every number reads back exactly");
    // The callback has no return value, so the exit status travels through the context.
    info->callback([&context, options] { context.status = runInfo(context, *options); });
}

}  // namespace ostrel::wfmtool
