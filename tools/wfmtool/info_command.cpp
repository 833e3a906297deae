// wfmtool info: what each file holds, from the loader's getters, as text or
// as one JSON document whose numbers read back bit for bit.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "tools/wfmtool/commands.h"

namespace wfmtool {
namespace {

using nlohmann::json;
using ostrel::host::WfmApi;

struct ChannelFacts {
    int32_t number = 0;
    int32_t samples = 0;
    int32_t yOr = 0;
    int32_t yRef = 0;
    int32_t unit = 0;
    double yInc = 0;
    double xInc = 0;
    double xOr = 0;
};

struct FileFacts {
    std::string family;
    uint32_t bitmap = 0;
    std::vector<ChannelFacts> channels;
    std::vector<int32_t> unopened;  // bits of the bitmap no channel opens for
};

std::string channelName(int32_t number) { return "CH" + std::to_string(number + 1); }

// The time of sample i, as a host computes it.
double sampleTime(const ChannelFacts& ch, int64_t i) { return ch.xOr + static_cast<double>(i) * ch.xInc; }

// The sample rate the loader holds: chGetXInc is 1 / rate in double, and the
// rate a float32, so rounding 1 / xInc to float32 recovers it exactly.
double sampleRate(const ChannelFacts& ch) { return static_cast<float>(1.0 / ch.xInc); }

std::optional<FileFacts> gather(const ostrel::host::LoaderSet& loaders, const std::string& path) {
    auto match = loaders.open(path);
    if (!match) return std::nullopt;
    const WfmApi& api = match->loader->api();
    FileFacts facts;
    facts.family = match->loader->family();
    facts.bitmap = api.wfmGetBm(match->file.get());
    for (int32_t n = 0; n < 32; ++n) {
        if (((facts.bitmap >> n) & 1u) == 0) continue;
        WfmChannel* ch = api.chOpen(match->file.get(), n);
        if (ch == nullptr) {
            facts.unopened.push_back(n);
            continue;
        }
        ChannelFacts c;
        c.number = n;
        c.samples = api.chGetLength(ch);
        c.yInc = api.chGetYInc(ch);
        c.yOr = api.chGetYOr(ch);
        c.yRef = api.chGetYRef(ch);
        c.unit = api.chGetYUnit(ch);
        c.xInc = api.chGetXInc(ch);
        c.xOr = api.chGetXOr(ch);
        api.chClose(ch);
        facts.channels.push_back(c);
    }
    return facts;
}

// The shortest text that reads back as the same double.
std::string number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// JSON has no NaN or infinity: those become the strings "NaN", "Infinity"
// and "-Infinity" rather than null, so no value is lost.
json jsonNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

std::string text(const std::string& path, const FileFacts& facts) {
    char bitmap[16];
    std::snprintf(bitmap, sizeof bitmap, "0x%08" PRIX32, facts.bitmap);
    std::string out = path + "\n";
    out += "  family          " + facts.family + "\n";
    out += "  channel bitmap  " + std::string(bitmap) + "\n";
    for (int32_t bit : facts.unopened) out += "  bit " + std::to_string(bit) + "           set, no channel opens\n";
    for (const ChannelFacts& ch : facts.channels) {
        out += "  " + channelName(ch.number) + "\n";
        out += "    samples       " + std::to_string(ch.samples) + "\n";
        out += "    yInc          " + number(ch.yInc) + "\n";
        out += "    yOr           " + std::to_string(ch.yOr) + "\n";
        out += "    yRef          " + std::to_string(ch.yRef) + "\n";
        out += "    unit          " + std::to_string(ch.unit) + "\n";
        out += "    sample rate   " + number(sampleRate(ch)) + " /s\n";
        out += "    xInc          " + number(ch.xInc) + " s\n";
        out += "    xOr           " + number(ch.xOr) + " s\n";
        if (ch.samples > 0) {
            out += "    first sample  " + number(sampleTime(ch, 0)) + " s\n";
            out += "    last sample   " + number(sampleTime(ch, ch.samples - 1)) + " s\n";
        }
    }
    return out;
}

json toJson(const std::string& path, const FileFacts& facts) {
    json file{{"path", path}, {"family", facts.family}, {"channelBitmap", facts.bitmap}};
    file["unopenedBits"] = facts.unopened;
    json channels = json::array();
    for (const ChannelFacts& ch : facts.channels) {
        json c{{"name", channelName(ch.number)},
               {"number", ch.number},
               {"samples", ch.samples},
               {"yInc", jsonNumber(ch.yInc)},
               {"yOr", ch.yOr},
               {"yRef", ch.yRef},
               {"unit", ch.unit},
               {"sampleRate", jsonNumber(sampleRate(ch))},
               {"xInc", jsonNumber(ch.xInc)},
               {"xOr", jsonNumber(ch.xOr)}};
        c["firstTime"] = ch.samples > 0 ? jsonNumber(sampleTime(ch, 0)) : json();
        c["lastTime"] = ch.samples > 0 ? jsonNumber(sampleTime(ch, ch.samples - 1)) : json();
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
    const ostrel::host::LoaderSet& loaders = context.loaders();
    auto job = [&](const std::string& path, FileReport& report) {
        const auto facts = gather(loaders, path);
        if (!facts) {
            report.fail(path, "no loader accepts it");
            if (options.json) report.out = json{{"path", path}, {"error", "no loader accepts it"}}.dump();
            return;
        }
        report.out = options.json ? toJson(path, *facts).dump() : text(path, *facts);
    };
    if (!options.json) return context.forEachFile(options.paths, job);

    json files = json::array();
    const int status = context.forEachFile(options.paths, job, [&](const InputFile& input, FileReport& report) {
        files.push_back(report.out.empty() ? json{{"path", input.path}, {"error", input.error}}
                                           : json::parse(report.out));
        report.out.clear();
        ToolContext::print(report);
    });
    std::printf("%s\n", json{{"files", std::move(files)}}.dump(2).c_str());
    return status;
}

}  // namespace

void addInfoCommand(CLI::App& app, ToolContext& context) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "What each file holds: family, channels, scaling, time base");
    info->add_option("paths", options->paths, "Files and folders (folders are searched recursively)")->required();
    info->add_flag("--json", options->json, "One JSON document; every number reads back exactly");
    info->callback([&context, options] { context.status = runInfo(context, *options); });
}

}  // namespace wfmtool
