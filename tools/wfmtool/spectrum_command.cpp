// wfmtool spectrum: the Welch-averaged spectrum of each channel, from the
// measurement library, with its largest peaks and a sine's figures of merit;
// as a table, one JSON document whose numbers read back exactly, CSV bins, or
// an SVG picture.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_spectrum.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_spectrum.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/csv_field.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/inputs.h"
#include "tools/wfmtool/json_files.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/per_file_run.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/sample_window.h"
#include "tools/wfmtool/selection.h"
#include "tools/wfmtool/source_file.h"
#include "tools/wfmtool/spectrum_svg.h"
#include "tools/wfmtool/standard_streams.h"
#include "tools/wfmtool/usage_error.h"

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::ordered_json;

// Serves both spectrumOf and the overlap check in the command's callback, so the two agree on the
// segment when none is given.
constexpr int64_t kDefaultSegment = 65536;

struct SpectrumOptions {
    std::vector<std::string> paths;
    std::string channels;
    SampleWindow samples;
    std::string window = "hann";
    // Stays empty unless --segment was typed; spectrumOf shortens the segment only when this is
    // empty.
    std::optional<int64_t> segment;  // given
    // The option parser writes here. The callback copies the value to segment, and overlapGiven to
    // overlap, only when the option was present.
    int64_t segmentGiven = kDefaultSegment;
    std::optional<int64_t> overlap;
    int64_t overlapGiven = 0;
    std::string scaling = "density";
    bool noDetrend = false;
    int32_t peaks = 5;
    int32_t harmonics = 5;
    bool json = false, csv = false;
    std::string svg;
    bool logFrequency = false;
};

// Starts from the library's defaults, so a field not set below keeps its default. The segment is a
// separate argument because spectrumOf may retry with another one than the user's options hold.
WfmSpectrumOptions libraryOptions(const SpectrumOptions& o, int64_t segment) {
    WfmSpectrumOptions options;
    wfmSpectrumDefaults(&options);
    o.samples.applyTo(options);
    options.segment = segment;
    // -1 stands for an overlap that was not given and leaves the choice to the library; 0 is a
    // real request for segments that share nothing.
    options.overlap = o.overlap ? *o.overlap : -1;
    options.taper = taperOf(o.window);
    options.scaling = o.scaling == "power" ? WFM_SPECTRUM_POWER : WFM_SPECTRUM_DENSITY;
    options.detrend = o.noDetrend ? 0 : 1;
    return options;
}

// The spectrum of one channel, with its peaks and figures. A window too short
// for the default segment takes one segment of the whole window instead.
ChannelSpectrum spectrumOf(const SourceFile& source, const OpenChannel& channel, const SpectrumOptions& o) {
    ChannelSpectrum s;
    s.name = channel.name();
    s.number = channel.number();
    s.unit = channel.scaling().unit;
    int64_t segment = o.segment.value_or(kDefaultSegment);
    for (;;) {
        const int32_t status =
            computeSpectrum(source.api, channel.handle(), libraryOptions(o, segment), o.peaks, o.harmonics, s);
        if (status == WFM_MEASURE_OK) break;
        // The retry reads s.result.count after a failed call, so it relies on computeSpectrum
        // filling it in even then. With 10000 samples and no --segment, the first pass asks for
        // 65536 and the next for 10000. An explicit --overlap of 12000 passes the command-line
        // check against 65536 but not this one, so it is reported instead of being changed.
        if (status == WFM_MEASURE_WINDOW_TOO_SHORT && !o.segment && s.result.count >= 2 &&
            (!o.overlap || *o.overlap < s.result.count)) {
            segment = s.result.count;
            continue;
        }
        // A window that is too short can be cured by other options, so it becomes a UsageError,
        // which the job in runSpectrum catches. Other statuses become a runtime_error, which
        // passes through that job.
        const std::string why = s.name + ": " + wfmMeasureStatusText(status);
        if (status == WFM_MEASURE_WINDOW_TOO_SHORT)
            throw UsageError(why + " (" + std::to_string(s.result.count) + " in the window, segments of " +
                             std::to_string(segment) + ")");
        throw std::runtime_error(why);
    }
    return s;
}

std::vector<ChannelSpectrum> spectraOf(const SourceFile& source, const SpectrumOptions& o) {
    const std::vector<int32_t> wanted = o.channels.empty() ? std::vector<int32_t>{} : parseChannelList(o.channels);
    const std::vector<int32_t> stored = storedChannels(*source.api, source.file);
    // Runs before a channel is opened, so a missing channel ends as a usage error and no spectrum
    // is computed for the others. With no --channels the list is empty and nothing is checked.
    for (const int32_t n : wanted)
        if (std::find(stored.begin(), stored.end(), n) == stored.end())
            throw UsageError(channelName(n) + " is not stored in the file");
    std::vector<ChannelSpectrum> spectra;
    // The loop keeps the result of openChannels alive until it ends, so each handle is still open
    // while its spectrum is computed.
    for (const OpenChannel& channel : openChannels(source, wanted)) spectra.push_back(spectrumOf(source, channel, o));
    return spectra;
}

// Zero power gives minus infinity and negative power gives NaN; fixed prints both. A sine of
// amplitude 1 has power 0.5, which is -3.01 dB.
double decibels(double power) { return 10 * std::log10(power); }

// ---- The table --------------------------------------------------------------

std::string fixed(double value, const char* unit) {
    char text[48];
    // Handled before snprintf because C libraries may spell these values differently, for example
    // "nan" or "-nan". NaN goes without a unit.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return std::string(value > 0 ? "inf " : "-inf ") + unit;
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

// Text starts at column 22, or one space after a longer label. "THD" takes 4 + 3 characters and is
// padded to 22; a label of 20 characters makes 24 and is padded to 25.
std::string line(const std::string& label, const std::string& text) {
    std::string padded = "    " + label;
    padded.resize(std::max<std::size_t>(padded.size() + 1, 22), ' ');
    return padded + text + "\n";
}

// The value is looked at only when its own status is OK; otherwise the reason takes its place, so
// an absent figure cannot pass for a number.
std::string figure(const WfmMeasureValue& v, const char* unit) {
    return v.status == WFM_MEASURE_OK ? fixed(v.value, unit) : std::string("absent: ") + wfmMeasureStatusText(v.status);
}

std::string table(const std::string& path, const std::string& family, const std::vector<ChannelSpectrum>& spectra) {
    std::string out = displayName(path) + "\n  family  " + family + "\n";
    for (const ChannelSpectrum& s : spectra) {
        const WfmSpectrumResult& r = s.result;
        const std::string unit = binUnit(s, unitSymbol(s.unit));
        // The range is inclusive at both ends: first 100 with count 50 prints as 100..149.
        out += "  " + s.name + "  samples " + std::to_string(r.first) + ".." + std::to_string(r.first + r.count - 1) +
               " (" + std::to_string(r.count) + "), " + std::to_string(r.segments) + " segments of " +
               std::to_string(s.segment) + ", " + taperName(r.taper) + ", bins of " + engineering(r.binWidth, "Hz") +
               ", in " + unit + "\n";
        for (std::size_t i = 0; i < s.peaks.size(); ++i) {
            const WfmSpectrumPeak& p = s.peaks[i];
            // The level is per bin, in the bin unit, while the tone is a total power, so the part
            // from '/' on is cut off: "V²/Hz" becomes "V²". A unit without '/' stays whole,
            // because find gives npos and substr then takes everything.
            out += line("peak " + std::to_string(i + 1),
                        engineering(p.frequency, "Hz") + ", " + fixed(decibels(p.level), ("dB " + unit).c_str()) +
                            ", tone " + fixed(decibels(p.power), "dB") + " (" +
                            engineering(p.power, unit.substr(0, unit.find('/'))) + ")");
        }
        const WfmSpectrumSine& f = s.sine;
        // One status covers the whole sine analysis. When it fails, a single line replaces the
        // figures and the loop goes on to the next channel.
        if (f.status != WFM_MEASURE_OK) {
            out += line("sine", std::string("absent: ") + wfmMeasureStatusText(f.status));
            continue;
        }
        // Frequency and power are read without a look at their own status, on the strength of the
        // check above. The ratios below go through figure, since each can be absent alone.
        out += line("fundamental", engineering(f.frequency.value, "Hz") + ", " + fixed(decibels(f.power.value), "dB"));
        out += line("THD", figure(f.thd, "dB") + " (" + std::to_string(f.harmonics) + " harmonics)");
        out += line("SNR", figure(f.snr, "dB"));
        out += line("SINAD", figure(f.sinad, "dB"));
        out += line("SFDR", figure(f.sfdr, "dB"));
        out += line("ENOB", figure(f.enob, "bits"));
    }
    return out;
}

// ---- JSON -------------------------------------------------------------------

json toJson(const std::string& path, const std::string& family, const std::vector<ChannelSpectrum>& spectra) {
    json file;
    addName(file, "path", path);
    file["family"] = family;
    // Made an array explicitly, so a file without spectra gives [] and not null.
    json channels = json::array();
    for (const ChannelSpectrum& s : spectra) channels.push_back(spectrumJson(s));
    file["channels"] = std::move(channels);
    return file;
}

// ---- CSV --------------------------------------------------------------------

std::string csvRows(const std::string& path, const std::vector<ChannelSpectrum>& spectra) {
    std::string rows;
    const std::string name = csvField(path);
    // Each frequency is the bin index times the bin width, not a running sum, so rounding errors
    // do not build up along the rows. Bin 3 at a width of 1000 Hz is written as 3000.
    for (const ChannelSpectrum& s : spectra)
        for (std::size_t k = 0; k < s.bins.size(); ++k)
            rows += name + "," + s.name + "," + shortestText(static_cast<double>(k) * s.result.binWidth) + "," +
                    shortestText(s.bins[k]) + "\n";
    return rows;
}

// ---- The run ----------------------------------------------------------------

int runPictures(ToolContext& context, const SpectrumOptions& o) {
    return forEachSource(
        context, o.paths, o.svg, ".svg", [](const std::string& target) { return std::vector<std::string>{target}; },
        [&](const SourceFile& source, const std::string& target) {
            // Computed before the OutputSet exists, so a file that fails here never gets as far as
            // adding its target.
            const std::vector<ChannelSpectrum> spectra = spectraOf(source, o);
            const std::string title = displayName(std::filesystem::path(source.path).filename().string()) + " \u2014 " +
                                      source.family + ", spectrum";
            OutputSet output(context.interrupts);
            output.add(target).write(renderSpectrumSvg(title, spectra, o.logFrequency));
            // Reached only when rendering and writing threw nothing.
            output.commit();
        });
}

int runSpectrum(ToolContext& context, const SpectrumOptions& o) {
    if (!o.svg.empty()) return runPictures(context, o);
    // Fills one file's report: entry for JSON, out for the table or CSV. It prints nothing itself;
    // that is left to the runner it is handed to.
    auto job = [&](OpenedFile& file, FileReport& report) {
        try {
            const std::vector<ChannelSpectrum> spectra = spectraOf(file.streaming(), o);
            if (o.json)
                report.entry = toJson(file.path, file.source.family(), spectra);
            else
                report.out = o.csv ? csvRows(file.path, spectra) : table(file.path, file.source.family(), spectra);
        } catch (const UsageError& e) {
            // Recorded in this file's report with the usage status instead of being thrown on to
            // the runner.
            report.fail(file.path, e.what(), kExitUsage);
        }
    };
    if (o.json) return printFilesAsJson(context, o.paths, job);
    // csvRows makes rows without a header because it runs once per file. The header must therefore
    // be written before runPerFile starts.
    if (o.csv) {
        // The header once, after the loaders are known to be there.
        context.libraries().requireLoaders();
        writeStdout("path,channel,frequency,level\n");
    }
    return runPerFile(context, expandPaths(o.paths), job);
}

}  // namespace

void addSpectrumCommand(CLI::App& app, ToolContext& context) {
    // Shared because the parser writes into these fields after this function has returned; the
    // callback's copy of the pointer keeps them alive until then.
    auto o = std::make_shared<SpectrumOptions>();
    CLI::App* command = app.add_subcommand(
        "spectrum",
        "The averaged spectrum of each channel (Welch), its peaks and a sine's THD, SNR, SINAD, SFDR, ENOB");
    // The subcommand keeps its name and description in the app, but its options and callback are
    // not set up when it cannot run.
    if (!context.mayRun(command->get_name())) return;
    command->add_option("paths", o->paths, "Files and folders (folders are searched recursively)")->required();
    command->add_option("-c,--channels", o->channels, "Channels, e.g. 1,3 (default: every stored one)")
        ->check(CLI::Validator(channelListValidator(), "LIST"));
    addSampleWindowOptions(*command, o->samples);
    command->add_option("--window", o->window, "The taper of each segment")
        ->check(CLI::IsMember({"rectangular", "hann", "blackman-harris", "flat-top"}))
        ->capture_default_str();
    auto* segment = addDecimalOption(*command, "--segment", o->segmentGiven,
                                     "Samples per segment (default 65536, or the whole window when shorter)", 2,
                                     WFM_SPECTRUM_MAX_SEGMENT);
    // The upper bound is one less than the largest segment, since an overlap must be shorter than
    // its segment. The check against the actual segment has to wait for the callback, when both
    // options are known.
    auto* overlap = addDecimalOption(*command, "--overlap", o->overlapGiven,
                                     "Samples two consecutive segments share (default: half a segment)", 0,
                                     WFM_SPECTRUM_MAX_SEGMENT - 1);
    command
        ->add_option("--scaling", o->scaling,
                     "density: unit\u00b2/Hz; power: unit\u00b2 per bin (a sine reads A\u00b2/2)")
        ->check(CLI::IsMember({"density", "power"}))
        ->capture_default_str();
    command->add_flag("--no-detrend", o->noDetrend, "Keep each segment's mean (by default it is removed)");
    addDecimalOption(*command, "--peaks", o->peaks, "Largest peaks to list (default 5)", 0, 1000);
    addDecimalOption(*command, "--harmonics", o->harmonics, "Harmonics counted in THD (default 5)", 1, 50);
    auto* jsonFlag =
        command->add_flag("--json", o->json, "One JSON document with every bin; numbers read back exactly");
    // The exclusions here and on --svg leave at most one of the three formats set; with none,
    // runSpectrum prints the table.
    auto* csvFlag =
        command->add_flag("--csv", o->csv, "CSV: path, channel, frequency and level of every bin")->excludes(jsonFlag);
    auto* svg = command
                    ->add_option("--svg", o->svg,
                                 "Write an SVG picture of the spectra instead (- for stdout); with several "
                                 "inputs, a folder")
                    ->excludes(jsonFlag)
                    ->excludes(csvFlag);
    command->add_flag("--log-frequency", o->logFrequency, "A logarithmic frequency axis in the picture")->needs(svg);
    command->callback([&context, o, segment, overlap] {
        // Comes before runSpectrum, which passes the sample window on to the library through
        // applyTo.
        o->samples.take();
        // The count tells a typed --segment 65536 from the default of the same value: on 10000
        // samples the first is an error, the second shrinks to 10000.
        if (segment->count() > 0) o->segment = o->segmentGiven;
        if (overlap->count() > 0) {
            o->overlap = o->overlapGiven;
            // With --segment 1024, an overlap of 1023 passes and 1024 is refused. Without
            // --segment the limit is 65536.
            if (*o->overlap >= o->segment.value_or(kDefaultSegment))
                throw CLI::ValidationError("--overlap", "must be less than the segment's samples");
        }
        // A callback returns nothing, so the exit status travels through the context.
        context.status = runSpectrum(context, *o);
    });
}

}  // namespace ostrel::wfmtool
