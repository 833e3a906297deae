// wfmtool measure: the numbers a scope shows for each channel of each file,
// from the measurement library, as a table, one JSON document whose numbers
// read back exactly, or one CSV row per file and channel. A measurement that
// does not apply is shown as absent with its reason, never as a number.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_measure.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/json_files.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/measurement_fields.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/sample_window.h"
#include "tools/wfmtool/source_file.h"
#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::ordered_json;

enum class Form { Table, Json, Csv };

struct MeasureOptions {
    std::vector<std::string> paths;
    std::string channels;
    SampleWindow window;
    std::string levels = "10,50,90";
    bool json = false;
    bool csv = false;
    bool amplitudeOnly = false;

    // JSON is tested first and would win if both flags were set, but the command line refuses that
    // pair.
    Form form() const { return json ? Form::Json : csv ? Form::Csv : Form::Table; }
};

// "10,50,90": three decimal percentages, rising, within 0..100.
std::optional<std::vector<double>> parseLevels(const std::string& text) {
    std::vector<double> levels;
    std::size_t at = 0;
    // The bound includes text.size(), so a trailing comma still gives a last, empty piece to
    // parse. For "10,50,90" the pieces end at 2, 5 and 8; then at becomes 9, past the size of 8,
    // and the loop stops.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::optional<double> level = parseDecimalReal(text.substr(at, comma - at));
        if (!level || *level < 0 || *level > 100) return std::nullopt;
        levels.push_back(*level);
        at = comma + 1;
    }
    // Both comparisons are strict, so "10,10,90" is refused, as are two or four levels.
    if (levels.size() != 3 || !(levels[0] < levels[1] && levels[1] < levels[2])) return std::nullopt;
    return levels;
}

// Starts from the library's defaults and then overrides the window, the three percentages and the
// scope, so the defaults call has to stay first. The levels text must already have passed
// parseLevels, since its result is dereferenced unchecked; the validator on --levels and the valid
// default text see to that.
WfmMeasureOptions libraryOptions(const MeasureOptions& o) {
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options);
    o.window.applyTo(options);
    const std::vector<double> levels = *parseLevels(o.levels);
    options.lowPercent = levels[0];
    options.midPercent = levels[1];
    options.highPercent = levels[2];
    options.what = o.amplitudeOnly ? WFM_MEASURE_AMPLITUDE_ONLY : WFM_MEASURE_ALL;
    return options;
}

// What was measured on one channel, and its delay against the first channel
// measured in the file (none for that first one).
struct ChannelMeasurement {
    // One channel's row of results. The unit is the channel's unit code from its scaling, not the
    // unit of a single measurement. The delay holds a measurement only when delayReference is set,
    // so test that before using it.
    std::string name;
    int32_t unit = 0;
    WfmMeasureResult result{};
    std::optional<std::string> delayReference;
    WfmMeasureDelay delay{};
};

struct FileMeasurement {
    std::string family;
    std::vector<ChannelMeasurement> channels;
};

// A status the whole channel failed with: the file's failure, not an absent value.
bool failsTheFile(int32_t status) {
    // Statuses not listed here leave the file standing: the channel is kept, and its values are
    // shown as absent with their reasons. A status added to this list makes one such channel fail
    // its whole file.
    return status == WFM_MEASURE_READ_FAILED || status == WFM_MEASURE_NO_MEMORY || status == WFM_MEASURE_INVALID ||
           status == WFM_MEASURE_SAMPLE_SIZE || status == WFM_MEASURE_BAD_LEVELS || status == WFM_MEASURE_BAD_WINDOW;
}

// Measures the channels of one file; the reason when one cannot be measured.
std::optional<std::string> measureFile(const SourceFile& source, const MeasureOptions& o, FileMeasurement& out) {
    // Without --channels an empty list is passed, which stands for the stored channels. The order
    // of the opened channels matters, as the first one becomes the reference for delay and phase.
    const std::vector<OpenChannel> channels =
        openChannels(source, o.channels.empty() ? std::vector<int32_t>{} : parseChannelList(o.channels));
    const WfmMeasureOptions options = libraryOptions(o);
    out.family = source.family;
    for (const OpenChannel& channel : channels) {
        ChannelMeasurement m;
        m.name = channel.name();
        m.unit = channel.scaling().unit;
        // The structure states its own size before the library fills it; the delay below does the
        // same.
        m.result.size = sizeof m.result;
        // A failure returns at once and leaves out with the family and the channels measured so
        // far. The caller must not print it then.
        if (const int32_t status = wfmMeasureChannel(source.api, channel.handle(), &options, &m.result);
            failsTheFile(status))
            return m.name + ": " + wfmMeasureStatusText(status);
        // The loop runs over references into the vector, so comparing addresses tells whether this
        // is the first channel. With channels 1, 3 and 4 this measures 3 against 1 and 4 against
        // 1, never 4 against 3.
        if (&channel != &channels.front() && !o.amplitudeOnly) {
            m.delayReference = channels.front().name();
            m.delay.size = sizeof m.delay;
            const int32_t status =
                wfmMeasureDelay(source.api, channels.front().handle(), channel.handle(), &options, &m.delay);
            if (failsTheFile(status)) return m.name + ": " + wfmMeasureStatusText(status);
        }
        out.channels.push_back(m);
    }
    return std::nullopt;
}

// A delay or phase: absent with the pair's status when the pair was not measured.
WfmMeasureValue delayValue(const WfmMeasureField& field, const WfmMeasureDelay& d) {
    // The status of the pair comes first: when it is not OK, it becomes the reason for delay and
    // phase alike and the fields of d are not looked at.
    return d.status != WFM_MEASURE_OK ? WfmMeasureValue{d.status, 0.0} : delayOf(field, d);
}

// ---- The table --------------------------------------------------------------

// A value as the table shows it: engineering prefixes on the unit
// ("1.25 kHz", "-3.3 mV"), percentages as they are.
std::string shown(double value, int32_t unit, int32_t unitCode) {
    // Here unit says what kind of quantity the measurement is, while unitCode names the channel's
    // own unit. They meet in the two channel cases, where the symbol is used as it is or with "/s"
    // added.
    const std::string symbol = unitSymbol(unitCode);
    switch (unit) {
        case WFM_MEASURE_UNIT_SECONDS: return engineering(value, "s");
        case WFM_MEASURE_UNIT_HERTZ: return engineering(value, "Hz");
        case WFM_MEASURE_UNIT_CHANNEL_PER_SECOND: return engineering(value, symbol + "/s");
        case WFM_MEASURE_UNIT_CHANNEL: return engineering(value, symbol);
        case WFM_MEASURE_UNIT_DEGREES: return engineering(value, "\u00b0");
        default: break;
    }
    // What reaches this point is shown as a percentage with four significant digits: 99.987
    // becomes "99.99 %".
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.4g %%", value);
    return digits;
}

// Characters, not bytes: a prefix such as the micro sign takes two bytes.
std::size_t displayWidth(const std::string& text) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx, so leaving those out
    // counts characters. The degree sign is two bytes, C2 B0, and counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width) {
    const std::size_t have = displayWidth(text);
    // Text that fills or exceeds the width still gets one space, so it never runs into the next
    // column.
    return text + std::string(have < width ? width - have : 1, ' ');
}

std::string tableLine(const std::string& label, const std::string& text) {
    // The width of 22 includes the four spaces of indent, which leaves 18 columns for the label
    // and its gap.
    return padded("    " + label, 22) + text + "\n";
}

std::string absentText(int32_t status) { return std::string("absent: ") + wfmMeasureStatusText(status); }

std::string valueText(const WfmMeasureValue& v, int32_t unit, int32_t code) {
    return v.status == WFM_MEASURE_OK ? shown(v.value, unit, code) : absentText(v.status);
}

std::string statsText(const WfmMeasureStats& s, int32_t unit, int32_t code) {
    if (s.status != WFM_MEASURE_OK) return absentText(s.status);
    // The mean is padded to 14 columns so that the brackets line up below each other: "1.25 kHz"
    // takes 8 and gets 6 spaces.
    return padded(shown(s.mean, unit, code), 14) + "(" + std::to_string(s.count) + ": min " + shown(s.min, unit, code) +
           ", max " + shown(s.max, unit, code) + ", sd " + shown(s.stddev, unit, code) + ")";
}

std::string table(const std::string& path, const FileMeasurement& f) {
    std::string out = displayName(path) + "\n  family  " + f.family + "\n";
    for (const ChannelMeasurement& ch : f.channels) {
        const WfmMeasureResult& r = ch.result;
        // The range is shown with its last sample included: first 100 and count 50 give "100..149
        // (50)". An empty window would give an end before its start, so it is worded as "none".
        const std::string samples = r.count > 0
                                      ? std::to_string(r.first) + ".." + std::to_string(r.first + r.count - 1) + " (" +
                                            std::to_string(r.count) + ")"
                                      : std::string("none");
        out += "  " + ch.name + "  samples " + samples + ", unit code " + std::to_string(ch.unit) + "\n";
        for (const WfmMeasureField& field : measurementFields()) {
            switch (field.kind) {
                case WFM_MEASURE_KIND_VALUE:
                    out += tableLine(field.label, valueText(valueOf(field, r), field.unit, ch.unit));
                    break;
                case WFM_MEASURE_KIND_STATS:
                    out += tableLine(field.label, statsText(statsOf(field, r), field.unit, ch.unit));
                    break;
                case WFM_MEASURE_KIND_COUNT:
                    out +=
                        tableLine(field.label, statusOf(field, r) == WFM_MEASURE_OK ? std::to_string(countOf(field, r))
                                                                                    : absentText(statusOf(field, r)));
                    break;
                case WFM_MEASURE_KIND_DELAY:
                    // Without a reference the line is left out altogether, as for the first
                    // channel or with --amplitude-only. A pair that was tried and failed does get
                    // a line, with its reason.
                    if (ch.delayReference)
                        out += tableLine(std::string(field.label) + " from " + *ch.delayReference,
                                         valueText(delayValue(field, ch.delay), field.unit, ch.unit));
                    break;
            }
        }
    }
    return out;
}

// ---- JSON -------------------------------------------------------------------

json absentJson(int32_t status) { return json{{"absent", wfmMeasureStatusText(status)}}; }

json valueJson(const WfmMeasureValue& v) {
    // A reader tells the two cases apart by the key: an object has either "value" or "absent", so
    // a missing measurement cannot be taken for zero.
    return v.status == WFM_MEASURE_OK ? json{{"value", jsonNumber(v.value)}} : absentJson(v.status);
}

json statsJson(const WfmMeasureStats& s) {
    if (s.status != WFM_MEASURE_OK) return absentJson(s.status);
    return json{{"count", s.count},
                {"mean", jsonNumber(s.mean)},
                {"min", jsonNumber(s.min)},
                {"max", jsonNumber(s.max)},
                {"stddev", jsonNumber(s.stddev)}};
}

// Builds the entry of one file. The json type here keeps keys in the order they are added, so the
// measurements come out in the order of measurementFields().
json toJson(const std::string& path, const FileMeasurement& f) {
    json file;
    addName(file, "path", path);
    file["family"] = f.family;
    json channels = json::array();
    for (const ChannelMeasurement& ch : f.channels) {
        const WfmMeasureResult& r = ch.result;
        json c{{"name", ch.name}, {"unit", ch.unit}, {"first", r.first}, {"count", r.count}};
        json values;
        for (const WfmMeasureField& field : measurementFields()) {
            switch (field.kind) {
                case WFM_MEASURE_KIND_VALUE: values[field.key] = valueJson(valueOf(field, r)); break;
                case WFM_MEASURE_KIND_STATS: values[field.key] = statsJson(statsOf(field, r)); break;
                case WFM_MEASURE_KIND_COUNT:
                    values[field.key] = statusOf(field, r) == WFM_MEASURE_OK ? json{{"value", countOf(field, r)}}
                                                                             : absentJson(statusOf(field, r));
                    break;
                case WFM_MEASURE_KIND_DELAY:
                    // A channel without a reference has no delay keys at all, unlike a failed
                    // pair, whose keys hold an "absent" object.
                    if (ch.delayReference) values[field.key] = valueJson(delayValue(field, ch.delay));
                    break;
            }
        }
        if (ch.delayReference) c["delayReference"] = *ch.delayReference;
        c["measurements"] = std::move(values);
        channels.push_back(std::move(c));
    }
    file["channels"] = std::move(channels);
    return file;
}

// ---- CSV --------------------------------------------------------------------

// A field as RFC 4180 has it: in double quotes, doubled inside, when it holds
// a comma, a quote or a line break; the bytes themselves, whatever they are.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // Only quotes change inside the field: a"b,c is written as "a""b,c".
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A statistic's columns: periodMean, periodMin, periodMax, periodStddev, periodCount.
const char* const kStatsParts[] = {"Mean", "Min", "Max", "Stddev", "Count"};

// Columns follow measurementFields(), and csvRows walks the same list with the same cases. A
// change to the columns of one kind has to be made in both, or cells end up under the wrong
// heading.
std::string csvHeader() {
    std::string header = "path,family,channel,unit,first,count";
    bool referenceNamed = false;  // the reference channel's column stands before delay and phase
    for (const WfmMeasureField& field : measurementFields()) {
        if (field.kind == WFM_MEASURE_KIND_STATS) {
            for (const char* part : kStatsParts) header += std::string(",") + field.key + part;
            continue;
        }
        // The exchange returns the old flag and sets it, so the reference column is added just
        // before the first delay field and not again. The kind is tested first, which keeps other
        // fields from setting the flag.
        if (field.kind == WFM_MEASURE_KIND_DELAY && !std::exchange(referenceNamed, true)) header += ",delayReference";
        header += std::string(",") + field.key;
    }
    header += ",absent\n";
    return header;
}

// Appends a cell; an absent one stays empty and its reason goes to absent.
class CsvRow {
public:
    // An empty row_ is taken to mean that no cell was added yet, so a row has to begin with a cell
    // that is not empty, here the path. Cells are added as they are; the caller quotes those that
    // may need it.
    void text(const std::string& cell) { row_ += (row_.empty() ? "" : ",") + cell; }
    void value(const char* key, int32_t status, const std::string& cell) {
        if (status == WFM_MEASURE_OK) return text(cell);
        text("");
        // Reasons are joined as "key: reason; key: reason", so one column can explain several
        // empty cells.
        absent_ += (absent_.empty() ? "" : "; ") + std::string(key) + ": " + wfmMeasureStatusText(status);
    }
    // The collected reasons become the last cell, matching the header's "absent" column. It is
    // written even when empty, to keep the number of columns the same.
    std::string finish() { return row_ + "," + csvField(absent_) + "\n"; }

private:
    std::string row_;
    std::string absent_;
};

std::string csvRows(const std::string& path, const FileMeasurement& f) {
    std::string rows;
    for (const ChannelMeasurement& ch : f.channels) {
        const WfmMeasureResult& r = ch.result;
        CsvRow row;
        for (const std::string& cell : {csvField(path), csvField(f.family), ch.name, std::to_string(ch.unit),
                                        std::to_string(r.first), std::to_string(r.count)})
            row.text(cell);
        bool referenceWritten = false;  // as in the header
        for (const WfmMeasureField& field : measurementFields()) {
            switch (field.kind) {
                case WFM_MEASURE_KIND_VALUE: {
                    const WfmMeasureValue v = valueOf(field, r);
                    row.value(field.key, v.status, shortestText(v.value));
                    break;
                }
                case WFM_MEASURE_KIND_STATS: {
                    const WfmMeasureStats s = statsOf(field, r);
                    // Mean, min, max and stddev are added as plain cells, and the count goes
                    // through value() below. An absent statistic thus leaves five empty cells but
                    // gives its reason once, under the field's own key.
                    for (const double part : {s.mean, s.min, s.max, s.stddev})
                        row.text(s.status == WFM_MEASURE_OK ? shortestText(part) : "");
                    row.value(field.key, s.status, std::to_string(s.count));
                    break;
                }
                case WFM_MEASURE_KIND_COUNT:
                    // The count is turned into text whatever the status; value() drops it when the
                    // status is not OK.
                    row.value(field.key, statusOf(field, r), std::to_string(countOf(field, r)));
                    break;
                case WFM_MEASURE_KIND_DELAY:
                    // The reference cell is written for each channel, empty for the first, because
                    // the header has the column in any case.
                    if (!std::exchange(referenceWritten, true)) row.text(ch.delayReference.value_or(""));
                    if (ch.delayReference) {
                        const WfmMeasureValue v = delayValue(field, ch.delay);
                        row.value(field.key, v.status, shortestText(v.value));
                    } else {
                        // A delay that was never asked for leaves an empty cell and no reason, but
                        // the cell must be there to hold the later columns in place.
                        row.text("");
                    }
                    break;
            }
        }
        rows += row.finish();
    }
    return rows;
}

// ---- The run ----------------------------------------------------------------

int runMeasure(ToolContext& context, const MeasureOptions& options) {
    const Form form = options.form();
    // Several files may be worked on at once, so the job writes to its own file's report and
    // merely reads the options and the form. Results are put in the report rather than printed
    // here.
    auto job = [&](OpenedFile& file, FileReport& report) {
        FileMeasurement measured;
        if (const std::optional<std::string> failure = measureFile(file.streaming(), options, measured)) {
            report.fail(file.path, *failure);
            return;
        }
        switch (form) {
            case Form::Table: report.out = table(file.path, measured); break;
            case Form::Json: report.entry = toJson(file.path, measured); break;
            case Form::Csv: report.out = csvRows(file.path, measured); break;
        }
    };
    // JSON takes the paths as given, while the other two forms expand them here before the run.
    if (form == Form::Json) return printFilesAsJson(context, options.paths, job);
    if (form == Form::Csv) {
        // The header once, after the loaders are known to be there.
        context.libraries().requireLoaders();
        // The header has to be written before the run starts, or rows could come ahead of it.
        writeStdout(csvHeader());
    }
    return runPerFile(context, expandPaths(options.paths), job);
}

}  // namespace

void addMeasureCommand(CLI::App& app, ToolContext& context) {
    // The options are shared with the callback, which runs during parsing after this function has
    // returned. A local object would be gone by then, so the callback holds its own copy of the
    // pointer.
    auto o = std::make_shared<MeasureOptions>();
    CLI::App* measure = app.add_subcommand("measure",
                                           "The numbers a scope shows for each channel: levels, RMS, "
                                           "frequency, widths, rise and fall times, delay and phase");
    // The subcommand is registered with its description before this test; its options and callback
    // are added only when it may run.
    if (!context.mayRun(measure->get_name())) return;
    measure->add_option("paths", o->paths, "Files and folders (folders are searched recursively)")->required();
    measure
        ->add_option("-c,--channels", o->channels,
                     "Channels to measure, e.g. 1,3 (default: every stored one); "
                     "delay and phase are against the first")
        ->check(CLI::Validator(channelListValidator(), "LIST"));
    addSampleWindowOptions(*measure, o->window);
    measure->add_option("--levels", o->levels, "Low, mid and high reference levels in % of base..top")
        ->check(CLI::Validator(
            [](std::string& text) {
                // An empty string tells CLI11 that the text is accepted, and anything else is the
                // error shown. This check runs during parsing, before libraryOptions relies on it.
                return parseLevels(text) ? std::string()
                                         : "'" + text + "' is not three rising percentages from 0 to 100, as 10,50,90";
            },
            "L,M,H"))
        ->capture_default_str();
    auto* jsonFlag = measure->add_flag("--json", o->json, "One JSON document; every number reads back exactly");
    // Giving both flags is a usage error, so the order of the tests in form() does not decide
    // between them.
    measure->add_flag("--csv", o->csv, "One CSV row per file and channel, a header first")->excludes(jsonFlag);
    measure->add_flag("--amplitude-only", o->amplitudeOnly, "Only the amplitude measurements: one read of the window");
    measure->callback([&context, o] {
        // The window options are taken up once parsing has filled them and before runMeasure,
        // whose jobs apply the window to the library's options.
        o->window.take();
        context.status = runMeasure(context, *o);
    });
}

}  // namespace ostrel::wfmtool
