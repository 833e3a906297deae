// wfmtool decode: serial protocols on analog channels. Each channel a decoder
// names becomes a logic line (logic_threshold.h) at levels given or measured,
// and the lines stream through the protocol decoders' module in pieces; each
// annotation is printed as it comes, with its start and end in seconds, as a
// table, one JSON document or CSV rows. Memory stays bounded at any depth.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_measure.h"
#include "tools/decode/decode_module.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/csv_field.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/inputs.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/logic_levels.h"
#include "tools/wfmtool/logic_threshold.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/per_file_run.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/source_file.h"
#include "tools/wfmtool/standard_streams.h"
#include "tools/wfmtool/tool_module.h"
#include "tools/wfmtool/usage_error.h"

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::ordered_json;
namespace dc = ostrel::decode;

struct DecodeOptions {
    std::string path;
    std::vector<std::string> decoders;  // -P
    std::vector<std::string> levels;    // --levels [CHn=]LOW:HIGH
    int64_t start = 0, count = -1;
    bool json = false, csv = false;
    bool stats = false;
};


// "uart:rx=CH1:baudrate=115200,midi": a stack of decoders, bottom first.
std::vector<dc::DecoderSpec> parseStack(const std::string& text) {
    std::vector<dc::DecoderSpec> stack;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        dc::DecoderSpec spec;
        std::size_t field = 0;
        for (bool first = true; field <= part.size(); first = false) {
            const std::size_t colon = std::min(part.find(':', field), part.size());
            const std::string item = part.substr(field, colon - field);
            if (first) {
                spec.id = item;
            } else {
                const std::size_t equals = item.find('=');
                if (equals == std::string::npos || equals == 0)
                    throw CLI::ValidationError("-P", "'" + item + "' is not KEY=VALUE");
                spec.settings.emplace_back(item.substr(0, equals), item.substr(equals + 1));
            }
            field = colon + 1;
        }
        if (spec.id.empty()) throw CLI::ValidationError("-P", "'" + text + "' names no decoder");
        stack.push_back(std::move(spec));
        at = comma + 1;
    }
    return stack;
}

// Prints each annotation as it comes, in the form asked for.
class AnnotationPrinter {
public:
    AnnotationPrinter(const DecodeOptions& o, const ChannelScaling& time, int64_t first)
        : options_(o), time_(time), first_(first) {}

    void begin(const std::string& path, const std::string& family, const std::vector<std::string>& names,
               const std::vector<LogicLevels>& levels) {
        if (options_.json) {
            json file;
            addName(file, "path", path);
            file["family"] = family;
            file["sampleRate"] = jsonNumber(1.0 / time_.xInc);
            json channels = json::array();
            for (std::size_t k = 0; k < names.size(); ++k)
                channels.push_back({{"name", names[k]}, {"low", jsonNumber(levels[k].low)}, {"high", jsonNumber(levels[k].high)}});
            file["channels"] = std::move(channels);
            std::string head = json{{"files", json::array({file})}}.dump();
            head.resize(head.size() - 3);  // reopen the file's object: "}]}"
            writeStdout(head + ",\"annotations\":[");
        } else if (options_.csv) {
            writeStdout("start,end,startSample,endSample,decoder,class,text\n");
        }
    }

    void print(const dc::Annotation& a) {
        const int64_t startSample = first_ + static_cast<int64_t>(a.start);
        const int64_t endSample = first_ + static_cast<int64_t>(a.end);
        const double start = time_.time(startSample), end = time_.time(endSample);
        if (options_.json) {
            json entry{{"start", jsonNumber(start)}, {"end", jsonNumber(end)},  {"startSample", startSample},
                       {"endSample", endSample},     {"decoder", a.decoder}, {"class", a.annotationClass},
                       {"text", validUtf8(a.text)}};
            writeStdout((printed_++ ? "," : "") + entry.dump());
        } else if (options_.csv) {
            writeStdout(shortestText(start) + "," + shortestText(end) + "," + std::to_string(startSample) + "," +
                        std::to_string(endSample) + "," + csvField(a.decoder) + "," + csvField(a.annotationClass) +
                        "," + csvField(a.text) + "\n");
        } else {
            std::string line = tableTime(start);
            line.resize(std::max<std::size_t>(line.size() + 1, 16), ' ');
            std::string to = tableTime(end);
            to.resize(std::max<std::size_t>(to.size() + 1, 16), ' ');
            std::string decoder = a.decoder + " " + a.annotationClass;
            decoder.resize(std::max<std::size_t>(decoder.size() + 1, 22), ' ');
            writeStdout(line + to + decoder + oneLine(a.text) + "\n");
        }
    }

    void end() {
        if (options_.json) writeStdout("]}]}\n");
    }

private:
    // Seconds with the decimals that tell two neighbouring samples apart.
    std::string tableTime(double seconds) const {
        const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(time_.xInc))) + 1, 0, 15);
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
        return text;
    }

    const DecodeOptions& options_;
    ChannelScaling time_;
    int64_t first_;
    int64_t printed_ = 0;
};

// Decodes one open file, printing its annotations as they come. UsageError
// for settings the file or the decoders cannot take.
void decodeFile(const SourceFile& source, dc::DecodeRequest request, const LevelOptions& levelOptions,
                const DecodeOptions& o) {
    // The logic lines: every channel a setting names, in the order first named.
    std::vector<int32_t> numbers;
    for (auto& stack : request.stacks)
        for (auto& spec : stack)
            for (auto& [key, value] : spec.settings)
                if (const std::optional<int32_t> n = channelNamed(value)) {
                    value = channelName(*n);
                    if (std::find(numbers.begin(), numbers.end(), *n) == numbers.end()) numbers.push_back(*n);
                }
    if (numbers.empty()) throw UsageError("no decoder names a channel (e.g. -P uart:rx=CH1)");
    const std::vector<int32_t> stored = storedChannels(*source.api, source.file);
    for (const int32_t n : numbers)
        if (std::find(stored.begin(), stored.end(), n) == stored.end())
            throw UsageError(channelName(n) + " is not stored in the file");
    const std::vector<OpenChannel> channels = openChannels(source, numbers);
    int64_t length = std::numeric_limits<int64_t>::max();
    for (const OpenChannel& c : channels) {
        if (!c.scaling().sameTimeBase(channels.front().scaling()))
            throw UsageError(c.name() + " has another time base than " + channels.front().name());
        length = std::min(length, c.length());
    }
    const double xInc = channels.front().scaling().xInc;
    if (!(std::isfinite(xInc) && xInc > 0)) throw std::runtime_error("the channels have no sample rate");
    const SampleRange range = resolveRange(length, o.start, o.count >= 0 ? std::optional<int64_t>(o.count) : std::nullopt);
    std::vector<const OpenChannel*> lines;
    std::vector<LogicLevels> levels;
    for (const OpenChannel& c : channels) {
        request.channels.push_back(c.name());
        lines.push_back(&c);
        levels.push_back(levelsOf(source, c, levelOptions, range.start, range.count));
    }
    request.sampleRate = 1.0 / xInc;

    const ToolModule module(dc::kDecoderModuleFile, "the protocol decoders");
    const auto& decoders = module.table<dc::DecoderModule>(dc::kDecoderModuleEntry);
    if (decoders.version != dc::kDecoderModuleVersion)
        throw std::runtime_error("the protocol decoders' module is not of this wfmtool");
    const auto started = std::chrono::steady_clock::now();
    LogicLines logic(lines, levels, range.start, range.count);
    AnnotationPrinter printer(o, channels.front().scaling(), range.start);
    // The JSON document's head waits for the decoders to accept the settings.
    bool begun = false;
    const auto begin = [&] {
        if (!begun) printer.begin(source.path, source.family, request.channels, levels);
        begun = true;
    };
    std::string reason;
    std::exception_ptr failure;
    const dc::DecodeOutcome outcome = decoders.decode(
        request, logic,
        [&](const dc::Annotation& a) {
            begin();
            printer.print(a);
        },
        reason, failure);
    if (failure) std::rethrow_exception(failure);
    if (outcome == dc::DecodeOutcome::Refused) throw UsageError(reason);
    if (outcome == dc::DecodeOutcome::Failed) throw std::runtime_error(reason);
    begin();
    printer.end();
    if (o.stats) {
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr,
                     "decode: %lld samples in %.3f s: reading %.3f s, making the logic %.3f s, the decoders %.3f s\n",
                     static_cast<long long>(logic.delivered()), total, logic.readSeconds(),
                     logic.thresholdSeconds(), total - logic.readSeconds() - logic.thresholdSeconds());
    }
}

int runDecode(ToolContext& context, const DecodeOptions& o) {
    dc::DecodeRequest request;
    for (const std::string& text : o.decoders) request.stacks.push_back(parseStack(text));
    const LevelOptions levelOptions = parseLevelOptions(o.levels);
    if (std::filesystem::is_directory(o.path))
        throw CLI::ValidationError("path", o.path + " is a folder: decode takes one file");
    return runPerFile(context, expandPaths({o.path}), [&](OpenedFile& file, FileReport& report) {
        try {
            decodeFile(file.streaming(), request, levelOptions, o);
        } catch (const UsageError& e) {
            report.fail(file.path, e.what(), kExitUsage);
        }
    });
}

}  // namespace

void addDecodeCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App* command = app.add_subcommand(
        "decode", "Serial protocols on analog channels through the sigrok project's protocol decoders");
    command->add_option("path", o->path, "The file")->required();
    command->add_option("-P,--protocol-decoders", o->decoders,
                        "A stack of decoders, bottom first, as ID:KEY=VALUE:...[,ID:...], e.g. "
                        "uart:rx=CH1:baudrate=115200; a KEY naming a decoder's channel takes CHn")
        ->required()
        ->type_name("STACK");
    command->add_option("--levels", o->levels,
                        "[CHn=]LOW:HIGH: the line is high above HIGH and low below LOW, in the channel's unit "
                        "(default: the channel's 10 and 90 % levels)")
        ->type_name("LEVELS");
    addDecimalOption(*command, "--start", o->start, "First sample to decode (default 0)", 0, INT64_MAX);
    addDecimalOption(*command, "--count", o->count, "Samples to decode (default: to the end)", 0, INT64_MAX);
    auto* jsonFlag = command->add_flag("--json", o->json, "One JSON document; the annotations as they come");
    command->add_flag("--csv", o->csv, "CSV rows, a header first")->excludes(jsonFlag);
    command->add_flag("--stats", o->stats, "Say on stderr where the time went: reading, the logic, the decoders");
    command->callback([&context, o] {
        for (const std::string& stack : o->decoders) parseStack(stack);  // a bad stack is a usage error now
        context.status = runDecode(context, *o);
    });
}

}  // namespace ostrel::wfmtool
