// wfmtool decode: serial protocols on analog channels. Each channel a decoder
// names becomes a logic line (logic_threshold.h) at levels given or measured,
// and the lines stream through the protocol decoders' module in pieces; each
// annotation is printed as it comes, with its start and end in seconds, as a
// table, one JSON document or CSV rows. Memory stays bounded at any depth.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
#include "tools/wfmtool/protocol_decoding.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/source_file.h"
#include "tools/wfmtool/standard_streams.h"
#include "tools/wfmtool/usage_error.h"

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::ordered_json;
namespace dc = ostrel::decode;

// With neither json nor csv set, the table is printed. A count of -1 stands for everything from
// start to the end, while 0 is a real request for no samples, so decodeFile tests the sign.
struct DecodeOptions {
    std::string path;
    std::vector<std::string> decoders;  // -P
    std::vector<std::string> levels;    // --levels [CHn=]LOW:HIGH
    int64_t start = 0, count = -1;
    bool json = false, csv = false;
    bool stats = false;
};


// Prints each annotation as it comes, in the form asked for.
class AnnotationPrinter {
public:
    // Keeps a reference to the options, so they must outlive the printer, but its own copy of the
    // time scaling. first is the file's sample number at which decoding starts.
    AnnotationPrinter(const DecodeOptions& o, const ChannelScaling& time, int64_t first)
        : options_(o), time_(time), first_(first) {}

    // Must run once, before any print: in the JSON form it leaves a document open that print fills
    // and end closes. names and levels run in parallel, entry k of both describing the same line.
    void begin(const std::string& path, const std::string& family, const std::vector<std::string>& names,
               const std::vector<LogicLevels>& levels) {
        if (options_.json) {
            json file;
            addName(file, "path", path);
            file["family"] = family;
            file["sampleRate"] = jsonNumber(1.0 / time_.xInc);
            json channels = json::array();
            for (std::size_t k = 0; k < names.size(); ++k)
                channels.push_back(
                    {{"name", names[k]}, {"low", jsonNumber(levels[k].low)}, {"high", jsonNumber(levels[k].high)}});
            file["channels"] = std::move(channels);
            // The head is dumped as a complete document, so its quoting and commas come from the
            // library, and then cut open again. Its last three characters close the file's object,
            // the files array and the document; end writes them back after the annotations.
            std::string head = json{{"files", json::array({file})}}.dump();
            head.resize(head.size() - 3);  // reopen the file's object: "}]}"
            writeStdout(head + ",\"annotations\":[");
        } else if (options_.csv) {
            writeStdout("start,end,startSample,endSample,decoder,class,text\n");
        }
    }

    // Annotation positions count from the first decoded sample. With first_ 1000, a start of 25 is
    // sample 1025 of the file, and its time is taken from that number, so times stay those of the
    // file whatever --start was.
    void print(const dc::Annotation& a) {
        const int64_t startSample = first_ + static_cast<int64_t>(a.start);
        const int64_t endSample = first_ + static_cast<int64_t>(a.end);
        const double start = time_.time(startSample), end = time_.time(endSample);
        if (options_.json) {
            // The library's dump throws on text that is not UTF-8, so the annotation's text is
            // made valid first.
            json entry{{"start", jsonNumber(start)}, {"end", jsonNumber(end)}, {"startSample", startSample},
                       {"endSample", endSample},     {"decoder", a.decoder},   {"class", a.annotationClass},
                       {"text", validUtf8(a.text)}};
            // The comma goes before each entry but the first, since no entry knows whether another
            // will follow.
            writeStdout((printed_++ ? "," : "") + entry.dump());
        } else if (options_.csv) {
            writeStdout(shortestText(start) + "," + shortestText(end) + "," + std::to_string(startSample) + "," +
                        std::to_string(endSample) + "," + csvField(a.decoder) + "," + csvField(a.annotationClass) +
                        "," + csvField(a.text) + "\n");
        } else {
            std::string line = tableTime(start);
            // Columns are padded to a minimum width but grow for long text, and at least one space
            // stays between them: 12 characters are filled to 16, 20 become 21.
            line.resize(std::max<std::size_t>(line.size() + 1, 16), ' ');
            std::string to = tableTime(end);
            to.resize(std::max<std::size_t>(to.size() + 1, 16), ' ');
            std::string decoder = a.decoder + " " + a.annotationClass;
            decoder.resize(std::max<std::size_t>(decoder.size() + 1, 22), ' ');
            writeStdout(line + to + decoder + oneLine(a.text) + "\n");
        }
    }

    void end() {
        // Closes, in order, the annotations, the file's object, the files array and the document.
        // CSV and the table need no closing.
        if (options_.json) writeStdout("]}]}\n");
    }

private:
    // Seconds with the decimals that tell two neighbouring samples apart.
    std::string tableTime(double seconds) const {
        // A step of 4e-9 s has a -log10 of about 8.4, rounded up to 9, and one digit more makes 10
        // decimals. The clamp keeps long steps from giving a negative precision: 100 s would give
        // -1 and becomes 0.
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
void decodeFile(const SourceFile& source, const dc::DecodeRequest& request, const LevelOptions& levelOptions,
                const DecodeOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    // The printer can exist only once the lines are known, since it needs their time scaling,
    // names and levels. The first callback makes it; the second callback and the call to end rely
    // on that having happened.
    std::optional<AnnotationPrinter> printer;
    const DecodeTimes times = decodeSource(
        source, request, levelOptions, o.start, o.count >= 0 ? std::optional<int64_t>(o.count) : std::nullopt, nullptr,
        [&](const DecodedLines& lines) {
            printer.emplace(o, lines.time, lines.first);
            printer->begin(source.path, source.family, lines.names, lines.levels);
        },
        [&](const dc::Annotation& a) { printer->print(a); });
    printer->end();
    if (o.stats) {
        // Decoder time is not measured but is what reading and thresholding leave, so printing
        // counts in it: 2.0 s in all with 0.5 and 0.3 leaves 1.2. The line goes to stderr, keeping
        // stdout parseable.
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr,
                     "decode: %lld samples in %.3f s: reading %.3f s, making the logic %.3f s, the decoders %.3f s\n",
                     static_cast<long long>(times.samples), total, times.readSeconds, times.thresholdSeconds,
                     total - times.readSeconds - times.thresholdSeconds);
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
            // Settings this file cannot take are reported against it with the usage status,
            // instead of leaving the run as an exception.
            decodeFile(file.streaming(), request, levelOptions, o);
        } catch (const UsageError& e) {
            report.fail(file.path, e.what(), kExitUsage);
        }
    });
}

}  // namespace

void addDecodeCommand(CLI::App& app, ToolContext& context) {
    // The options are shared with the callback, which runs after this function has returned; the
    // context is held by reference and must outlive the app's parsing.
    auto o = std::make_shared<DecodeOptions>();
    CLI::App* command =
        app.add_subcommand("decode",
                           "Serial protocols on analog channels through the sigrok project's protocol decoders");
    if (!context.mayRun(command->get_name())) return;
    command->add_option("path", o->path, "The file")->required();
    command
        ->add_option("-P,--protocol-decoders", o->decoders,
                     "A stack of decoders, bottom first, as ID:KEY=VALUE:...[,ID:...], e.g. "
                     "uart:rx=CH1:baudrate=115200; a KEY naming a decoder's channel takes CHn")
        ->required()
        ->type_name("STACK");
    command
        ->add_option("--levels", o->levels,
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
