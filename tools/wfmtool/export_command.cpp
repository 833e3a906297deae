/*
 * Writes chosen channels of a source file in one of several formats, and registers the command
 * line for it. runExport turns the options into an ExportRequest, rejects what no input could
 * satisfy, and has forEachSource call exportFile with each source and target. exportFile describes
 * the channels, asks for a refusal, then lets a built-in writer or one from the loaded module pull
 * the samples and fill an OutputSet. The set is committed only after the writer returns, so that
 * order must stay. A format entry with a null writer is served by the module, which must then be
 * loaded.
 */
#include "tools/wfmtool/export_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/export_module.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/selection.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {

namespace ef = ostrel::export_formats;

namespace {

// The pieces a writer asks for: 1 Mi samples of each channel at most, so
// memory stays bounded (the tool's own writers take smaller ones).
constexpr std::size_t kWriterPieceSamples = std::size_t{1} << 20;

// A writer of the module behind the one interface: it writes its one file
// by a path the output set reserved.
std::string writeInModule(LoadedWriters& module, const ExportFormatEntry& entry, const std::string& out,
                          const ef::ExportDescription& d, ef::SampleSource& source, OutputSetFiles& files,
                          const ef::WriteOptions& options) {
    const ef::ModuleWriter& writer = module.writer(entry.moduleSymbol);
    const std::string path = files.path(out);
    // An empty lock owns nothing. For an entry marked oneAtATime it takes the module's mutex and
    // holds it through the write, letting go on return and on the rethrow alike.
    std::unique_lock<std::mutex> serial;
    if (entry.oneAtATime) serial = std::unique_lock<std::mutex>(module.oneAtATime());
    std::string stated;
    std::exception_ptr failure;
    // The module hands its failure back as an exception pointer, and rethrowing it here gives
    // exportFile one way to handle both kinds of writer. A false result must come with failure
    // set, since rethrow_exception needs a non-null pointer.
    if (!writer.write(path, d, source, options, stated, failure)) std::rethrow_exception(failure);
    return stated;
}

// An empty string means the export is accepted. Built-in writers are not asked, so module may be
// null for them and for no others.
std::string refusalOf(LoadedWriters* module, const ExportFormatEntry& entry, const ef::ExportDescription& d) {
    if (entry.writer != nullptr) return {};
    std::string reason;
    module->writer(entry.moduleSymbol).refusal(d, reason);
    return reason;
}

}  // namespace

// Leaves the logic levels unset; exportFile fills them in when logic lines are asked for.
ef::ExportDescription describeExport(const SourceFile& source, const std::vector<OpenChannel>& channels,
                                     SampleRange range, const ExportRequest& request) {
    ef::ExportDescription d;
    d.family = source.family;
    d.sourceFile = source.path;
    d.first = range.start;
    d.rawCodes = request.rawCodes;
    d.storeTimes = request.times;
    d.compress = request.compress;
    d.every = request.every;
    d.relative = request.relative;
    d.logic = request.logic;
    d.matVersion = request.matVersion;
    d.normalize = request.normalize;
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
        // The samples this channel has inside the window, before every is applied. For a window of
        // 400 from sample 800, a channel of 1000 samples gives 200, and one of 500 gives -300,
        // clamped to 0.
        ch.count = std::clamp<int64_t>(c.length() - range.start, 0, range.count);
        ch.channelSamples = c.length();
        d.channels.push_back(ch);
    }
    return d;
}

// Adapts an output of the set to the interface writers know. It only refers to the OutputSink,
// which must outlive it.
class OutputSetFiles::Sink : public ef::ByteSink {
public:
    explicit Sink(OutputSink& sink) : sink_(sink) {}
    void write(const void* data, std::size_t size) override { sink_.write(data, size); }

private:
    OutputSink& sink_;
};

OutputSetFiles::OutputSetFiles(OutputSet& outputs) : outputs_(outputs) {}
// Defaulted after Sink's definition, so that what sinks_ holds is destroyed with the full type
// known.
OutputSetFiles::~OutputSetFiles() = default;

ef::ByteSink& OutputSetFiles::stream(const std::string& name) {
    sinks_.push_back(std::make_unique<Sink>(outputs_.add(name)));
    return *sinks_.back();
}

// Remembers the reserved path beside the name asked for, so that namingTheTargets can swap them
// back in an error text.
std::string OutputSetFiles::path(const std::string& name) {
    reserved_.emplace_back(outputs_.reserve(name), name);
    return reserved_.back().first;
}

// Replaces each reserved path in the reason by its target's name. The search goes on behind the
// inserted name, so a name that contains the path is not replaced again without end: with path "x"
// and name "xx", "open x" becomes "open xx" and stops there.
std::string OutputSetFiles::namingTheTargets(std::string reason) const {
    for (const auto& [path, name] : reserved_)
        for (std::size_t at = 0; (at = reason.find(path, at)) != std::string::npos; at += name.size())
            reason.replace(at, path.size(), name);
    return reason;
}

void exportFile(const SourceFile& source, const ExportRequest& request, const std::string& out, ToolContext& context,
                LoadedWriters* module) {
    const ExportFormatEntry& entry = exportFormatEntry(request.format);
    const std::vector<OpenChannel> channels = openChannels(source, request.channels);
    int64_t longest = 0;
    for (const OpenChannel& c : channels) longest = std::max(longest, c.length());
    // The window is resolved against the longest channel; describeExport then shortens it for each
    // of the others.
    const SampleRange range = resolveRange(longest, request.start, request.count);
    ef::ExportDescription description = describeExport(source, channels, range, request);
    if (request.logic != ef::LogicChannels::None)
        for (std::size_t k = 0; k < channels.size(); ++k) {
            // Levels are taken over the exported window, not the whole channel.
            const LogicLevels levels = levelsOf(source, channels[k], request.levels, range.start, range.count);
            description.channels[k].logicLow = levels.low;
            description.channels[k].logicHigh = levels.high;
        }
    // Refused before any file exists.
    if (const std::string reason = refusalOf(module, entry, description); !reason.empty())
        throw std::runtime_error(std::string(entry.name) + ": " + reason);

    uint64_t total = 0;
    // Counts the samples left after thinning, rounded up because the first is taken: 10 samples
    // with every 3 give 9 / 3 + 1 = 4, namely 0, 3, 6 and 9. An empty channel is handled apart, as
    // -1 / 3 + 1 would count one sample.
    for (const ef::ChannelDescription& c : description.channels)
        total += static_cast<uint64_t>(c.count == 0 ? 0 : (c.count - 1) / request.every + 1);
    ProgressLine progressLine("export " + source.path, total, context.options.quiet);
    ef::WriteOptions options;
    options.pieceSamples = kWriterPieceSamples;
    options.threads = source.threads;
    options.progress = [&](uint64_t samples) { progressLine.advance(samples); };

    OutputSet outputs(context.interrupts);
    OutputSetFiles files(outputs);
    ChannelSamples samples(channels, range.start);
    std::string stated;
    try {
        stated = entry.writer != nullptr ? entry.writer(out, description, samples, files, options)
                                         : writeInModule(*module, entry, out, description, samples, files, options);
    } catch (const std::runtime_error& e) {
        // The writer's text may name a reserved path the user never typed, so the target's name is
        // put in its place.
        throw std::runtime_error(files.namingTheTargets(e.what()));
    }
    // Comes before the writer's statements are printed, so that nothing is said about an output
    // whose commit failed.
    outputs.commit();
    // A line the writer marks as a warning changed what is stored: said on stderr even with -q.
    for (std::size_t at = 0; at < stated.size();) {
        // The last line may lack its newline: find then gives npos, and min turns that into the
        // text's length. "a\nb" yields "a" and "b", and "a\n" yields "a" without an empty line
        // after it.
        const std::size_t end = std::min(stated.find('\n', at), stated.size());
        const std::string line = stated.substr(at, end - at);
        if (line.rfind(ef::kWarning, 0) == 0)
            std::fprintf(stderr, "wfmtool: %s: %s\n", out.c_str(), line.c_str());
        else if (!context.options.quiet)
            writeStdout(out + ": " + line + "\n");
        at = end + 1;
    }
}

namespace {

struct ExportOptions : SelectionOptions {
    std::string format;  // empty: by the output's extension, else csv
    bool raw = false;
    bool times = false;
    bool compress = false;
    int64_t every = 1;
    bool relative = false;
    bool logic = false, logicOnly = false;
    std::vector<std::string> levels;
    std::string matVersion;  // "5", "7.3" or empty
    bool normalize = false;
};

int runExport(ToolContext& context, const ExportOptions& options) {
    // One bit for each kind of option that departs from its default, for the choice of format. An
    // explicit --every 1 sets no bit, as it changes nothing.
    unsigned given = 0;
    if (options.out == OutputSink::kStdout) given |= kToStdout;
    if (options.times) given |= kTimes;
    if (options.compress) given |= kCompress;
    if (options.every != 1) given |= kEvery;
    if (options.relative) given |= kRelative;
    if (options.logic || options.logicOnly || !options.levels.empty()) given |= kLogic;
    if (!options.matVersion.empty()) given |= kMatVersion;
    if (options.normalize) given |= kNormalize;
    if (options.normalize && options.raw)
        throw CLI::ValidationError("--normalize", "scales values into ±1; --raw stores the codes as they are");
    ExportRequest request;
    request.format = chooseExportFormat(options.format, options.out, given);
    request.channels = options.channelNumbers();
    request.start = options.start;
    request.count = options.countToEnd();
    request.rawCodes = options.raw;
    request.times = options.times;
    request.compress = options.compress;
    request.every = options.every;
    request.relative = options.relative;
    request.logic = options.logicOnly ? ef::LogicChannels::Only
                  : options.logic     ? ef::LogicChannels::Beside
                                      : ef::LogicChannels::None;
    if (!options.levels.empty() && request.logic == ef::LogicChannels::None)
        throw CLI::ValidationError("--levels", "the levels of logic lines: give --logic or --logic-only as well");
    request.levels = parseLevelOptions(options.levels);
    request.normalize = options.normalize;
    // 73 stands for 7.3, and 0 for no version asked for.
    request.matVersion = options.matVersion == "5" ? 5 : options.matVersion == "7.3" ? 73 : 0;
    const ExportFormatEntry& entry = exportFormatEntry(request.format);

    std::unique_ptr<LoadedWriters> module;
    if (entry.writer == nullptr) {
        // Loaded only when the format needs it, and once for the whole run: the files share it
        // through a plain pointer, so it must live until forEachSource returns.
        module = std::make_unique<LoadedWriters>();
        // Refusals that hold for any input are usage errors.
        ef::ExportDescription anyInput;
        // One made-up channel with a non-zero time step stands in for the input, so that a refusal
        // comes from the format and the request. It is raised here, before any source is handled;
        // exportFile asks again with the real description.
        anyInput.channels.resize(1);
        anyInput.channels.front().xInc = 1e-6;
        anyInput.rawCodes = request.rawCodes;
        if (const std::string reason = refusalOf(module.get(), entry, anyInput); !reason.empty())
            throw CLI::ValidationError("--format", reason);
    }
    // Every file an export may write: for a file per channel, one for each
    // channel that may be stored and the description.
    const auto names = [&](const std::string& target) {
        // The channels stored are not known before a file is opened, so all four names are listed,
        // even if fewer get written.
        ExportOutputNames all = exportOutputNames(request.format, target, {"CH1", "CH2", "CH3", "CH4"});
        if (!all.description.empty()) all.channelFiles.push_back(all.description);
        return all.channelFiles;
    };
    // Only a format with a single output file gets its extension as the suffix; for the others the
    // target is a base name to which the channel names are added.
    const std::string suffix = entry.layout == OutputLayout::OneFile ? formatExtension(request.format) : "";
    return forEachSource(context, options.paths, options.out, suffix, names,
                         [&](const SourceFile& source, const std::string& target) {
                             exportFile(source, request, target, context, module.get());
                         });
}

// Built from the format table, so a new entry shows up in the help by itself. A format "x" with
// extensions "a" and "b" reads "x (.a, .b)".
std::string formatHelp() {
    std::string help;
    for (const ExportFormatEntry& e : exportFormats()) {
        help += help.empty() ? "" : ", ";
        help += std::string(e.name) + " (";
        for (std::size_t i = 0; i < e.extensions.size(); ++i)
            help += std::string(i == 0 ? "." : ", .") + e.extensions[i];
        help += ")";
    }
    return help + "; default: by the output's extension, else csv";
}

}  // namespace

void addExportCommand(CLI::App& app, ToolContext& context) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export",
        "Samples as CSV, NumPy arrays, bare binary, HDF5, MATLAB, WAV, a NumPy bundle or a sigrok session: value = (raw - yRef - yOr) * yInc, "
        "time of sample i = xOr + i * xInc");
    // A command that may not run keeps its name and description but gets no options and no
    // callback.
    if (!context.mayRun(command->get_name())) return;
    addSelectionOptions(*command, *options,
                        "Output file (- for stdout, CSV only); for npy and raw the name before _CH1.npy and .json; "
                        "with several inputs, a folder",
                        "export");
    command->add_option("--format", options->format, formatHelp())->check(CLI::IsMember(exportFormatNames()));
    command->add_flag("--raw", options->raw, "Raw sample codes (0..255) instead of values in the channel's unit");
    command->add_flag("--times", options->times,
                      formatsTaking(kTimes) + ": store the time coordinate (seconds) as well");
    command->add_flag("--compress", options->compress, formatsTaking(kCompress) + ": deflate the data");
    command->add_flag("--normalize", options->normalize,
                      formatsTaking(kNormalize) +
                          ": each channel's values divided by a power of two that puts them inside ±1, the "
                          "scale in the file's comment");
    command
        ->add_option("--mat-version", options->matVersion,
                     formatsTaking(kMatVersion) +
                         ": the file's version, 5 (scipy.io, MATLAB, Octave) or 7.3 (HDF5-based); default 5 "
                         "where every channel's array fits 2 GiB")
        ->check(CLI::IsMember({"5", "7.3"}));
    addDecimalOption(*command, "--every", options->every,
                     formatsTaking(kEvery) + ": every Nth sample of the range, from its first (default 1)", 1,
                     INT64_MAX);
    command->add_flag("--relative", options->relative,
                      formatsTaking(kRelative) +
                          ": time from the first sample exported, (i - start) * xInc, instead of xOr + i * xInc");
    auto* logic =
        command->add_flag("--logic", options->logic,
                          formatsTaking(kLogic) + ": each channel's logic line (CH1L, ...) beside its values");
    command
        ->add_flag("--logic-only", options->logicOnly,
                   formatsTaking(kLogic) + ": the channels' logic lines (CH1, ...) instead of their values")
        ->excludes(logic);
    command
        ->add_option("--levels", options->levels,
                     "--logic: [CHn=]LOW:HIGH, a line is high above HIGH and low below LOW in the channel's unit "
                     "(default: its 10 and 90 % levels)")
        ->type_name("LEVELS");
    // The callback's copy of the shared pointer keeps the options alive after this function
    // returns, when parsing fills them.
    command->callback([&context, options] { context.status = runExport(context, *options); });
}

}  // namespace ostrel::wfmtool
