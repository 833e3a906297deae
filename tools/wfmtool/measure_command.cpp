// wfmtool measure: the numbers a scope shows for each channel of each file,
// from the measurement library, as a table, one JSON document whose numbers
// read back exactly, or one CSV row per file and channel. A measurement that
// does not apply is shown as absent with its reason, never as a number.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_measure.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/json_files.h"
#include "tools/wfmtool/json_number.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/standard_streams.h"
#include "tools/wfmtool/streaming.h"

namespace wfmtool {
namespace {

using json = nlohmann::ordered_json;

enum class Unit { Channel, Seconds, Hertz, Percent, ChannelPerSecond };

// One measurement of a single value, as the three forms name it.
struct ValueField {
    const char* key;    // JSON and CSV
    const char* label;  // the table
    Unit unit;
    WfmMeasureValue WfmMeasureResult::*member;
};

// One measurement taken on every edge or cycle.
struct StatsField {
    const char* key;
    const char* label;
    Unit unit;
    WfmMeasureStats WfmMeasureResult::*member;
};

constexpr ValueField kAmplitudeFields[] = {
    {"maximum", "maximum", Unit::Channel, &WfmMeasureResult::maximum},
    {"minimum", "minimum", Unit::Channel, &WfmMeasureResult::minimum},
    {"peak_to_peak", "peak to peak", Unit::Channel, &WfmMeasureResult::peakToPeak},
    {"top", "top", Unit::Channel, &WfmMeasureResult::top},
    {"base", "base", Unit::Channel, &WfmMeasureResult::base},
    {"amplitude", "amplitude", Unit::Channel, &WfmMeasureResult::amplitude},
    {"mean", "mean", Unit::Channel, &WfmMeasureResult::mean},
    {"rms", "RMS", Unit::Channel, &WfmMeasureResult::rms},
    {"ac_rms", "AC RMS", Unit::Channel, &WfmMeasureResult::acRms},
    {"overshoot", "overshoot", Unit::Percent, &WfmMeasureResult::overshoot},
    {"preshoot", "preshoot", Unit::Percent, &WfmMeasureResult::preshoot},
    {"low_level", "low level", Unit::Channel, &WfmMeasureResult::lowLevel},
    {"mid_level", "mid level", Unit::Channel, &WfmMeasureResult::midLevel},
    {"high_level", "high level", Unit::Channel, &WfmMeasureResult::highLevel},
    {"cycle_mean", "cycle mean", Unit::Channel, &WfmMeasureResult::cycleMean},
    {"cycle_rms", "cycle RMS", Unit::Channel, &WfmMeasureResult::cycleRms},
    {"first_rising", "first rising", Unit::Seconds, &WfmMeasureResult::firstRising},
    {"first_falling", "first falling", Unit::Seconds, &WfmMeasureResult::firstFalling},
};

constexpr StatsField kStatsFields[] = {
    {"frequency", "frequency", Unit::Hertz, &WfmMeasureResult::frequency},
    {"period", "period", Unit::Seconds, &WfmMeasureResult::period},
    {"positive_width", "positive width", Unit::Seconds, &WfmMeasureResult::positiveWidth},
    {"negative_width", "negative width", Unit::Seconds, &WfmMeasureResult::negativeWidth},
    {"duty_cycle", "duty cycle", Unit::Percent, &WfmMeasureResult::dutyCycle},
    {"rise_time", "rise time", Unit::Seconds, &WfmMeasureResult::riseTime},
    {"fall_time", "fall time", Unit::Seconds, &WfmMeasureResult::fallTime},
    {"rise_slew", "rising slew", Unit::ChannelPerSecond, &WfmMeasureResult::riseSlew},
    {"fall_slew", "falling slew", Unit::ChannelPerSecond, &WfmMeasureResult::fallSlew},
};

enum class Form { Table, Json, Csv };

struct MeasureOptions {
    std::vector<std::string> paths;
    std::string channels;
    int64_t start = 0;
    int64_t count = -1;
    double fromSeconds = 0, toSeconds = 0;  // as given
    std::optional<double> from, to;         // the ones given
    std::string levels = "10,50,90";
    bool json = false;
    bool csv = false;
    bool amplitudeOnly = false;

    Form form() const { return json ? Form::Json : csv ? Form::Csv : Form::Table; }
};

// "10,50,90": three decimal percentages, rising, within 0..100.
std::optional<std::vector<double>> parseLevels(const std::string& text) {
    std::vector<double> levels;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::optional<double> level = parseDecimalReal(text.substr(at, comma - at));
        if (!level || *level < 0 || *level > 100) return std::nullopt;
        levels.push_back(*level);
        at = comma + 1;
    }
    if (levels.size() != 3 || !(levels[0] < levels[1] && levels[1] < levels[2])) return std::nullopt;
    return levels;
}

WfmMeasureOptions libraryOptions(const MeasureOptions& o) {
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options);
    if (o.from || o.to) {
        options.window = WFM_MEASURE_SECONDS;
        options.from = o.from.value_or(-std::numeric_limits<double>::infinity());
        options.to = o.to.value_or(std::numeric_limits<double>::infinity());
    } else if (o.start != 0 || o.count >= 0) {
        options.window = WFM_MEASURE_SAMPLES;
        options.start = o.start;
        options.count = o.count >= 0 ? o.count : std::numeric_limits<int64_t>::max() - o.start;
    }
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
    return status == WFM_MEASURE_READ_FAILED || status == WFM_MEASURE_NO_MEMORY || status == WFM_MEASURE_INVALID;
}

// Measures the channels of one file; the reason when one cannot be measured.
std::optional<std::string> measureFile(const SourceFile& source, const MeasureOptions& o, FileMeasurement& out) {
    const std::vector<OpenChannel> channels = openChannels(source, o.channels.empty() ? std::vector<int32_t>{}
                                                                                        : parseChannelList(o.channels));
    const WfmMeasureOptions options = libraryOptions(o);
    out.family = source.family;
    for (const OpenChannel& channel : channels) {
        ChannelMeasurement m;
        m.name = channel.name();
        m.unit = channel.scaling().unit;
        m.result.size = sizeof m.result;
        if (const int32_t status = wfmMeasureChannel(source.api, channel.handle(), &options, &m.result);
            failsTheFile(status))
            return m.name + ": " + wfmMeasureStatusText(status);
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

// The shortest text that reads back as the same double.
std::string exact(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A delay or phase: absent with the pair's status when the pair was not measured.
WfmMeasureValue delayValue(const WfmMeasureDelay& d, const WfmMeasureValue& v) {
    return d.status != WFM_MEASURE_OK ? WfmMeasureValue{d.status, 0.0} : v;
}

// ---- The table --------------------------------------------------------------

// A value as the table shows it: engineering prefixes on the unit
// ("1.25 kHz", "-3.3 mV"), percentages as they are.
std::string shown(double value, Unit unit, int32_t unitCode) {
    const std::string symbol = unitSymbol(unitCode);
    switch (unit) {
    case Unit::Seconds: return engineering(value, "s");
    case Unit::Hertz: return engineering(value, "Hz");
    case Unit::ChannelPerSecond: return engineering(value, symbol + "/s");
    case Unit::Channel: return engineering(value, symbol);
    case Unit::Percent: break;
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.4g %%", value);
    return digits;
}

// Characters, not bytes: a prefix such as the micro sign takes two bytes.
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width) {
    const std::size_t have = displayWidth(text);
    return text + std::string(have < width ? width - have : 1, ' ');
}

std::string tableLine(const std::string& label, const std::string& text) {
    return padded("    " + label, 22) + text + "\n";
}

std::string absentText(int32_t status) { return std::string("absent: ") + wfmMeasureStatusText(status); }

std::string statsText(const WfmMeasureStats& s, Unit unit, int32_t code) {
    if (s.status != WFM_MEASURE_OK) return absentText(s.status);
    return padded(shown(s.mean, unit, code), 14) + "(" + std::to_string(s.count) + ": min " + shown(s.min, unit, code) +
           ", max " + shown(s.max, unit, code) + ", sd " + shown(s.stddev, unit, code) + ")";
}

std::string table(const std::string& path, const FileMeasurement& f) {
    std::string out = displayName(path) + "\n  family  " + f.family + "\n";
    for (const ChannelMeasurement& ch : f.channels) {
        const WfmMeasureResult& r = ch.result;
        const std::string samples = r.count > 0 ? std::to_string(r.first) + ".." + std::to_string(r.first + r.count - 1) +
                                                      " (" + std::to_string(r.count) + ")"
                                                : std::string("none");
        out += "  " + ch.name + "  samples " + samples + ", unit code " + std::to_string(ch.unit) + "\n";
        for (const ValueField& field : kAmplitudeFields) {
            const WfmMeasureValue& v = r.*field.member;
            out += tableLine(field.label, v.status == WFM_MEASURE_OK ? shown(v.value, field.unit, ch.unit)
                                                                     : absentText(v.status));
        }
        for (const StatsField& field : kStatsFields) out += tableLine(field.label, statsText(r.*field.member, field.unit, ch.unit));
        const bool timed = r.riseTime.status != WFM_MEASURE_NOT_ASKED;
        out += tableLine("rising edges", timed ? std::to_string(r.risingEdges) : absentText(WFM_MEASURE_NOT_ASKED));
        out += tableLine("falling edges", timed ? std::to_string(r.fallingEdges) : absentText(WFM_MEASURE_NOT_ASKED));
        out += tableLine("pulses", timed ? std::to_string(r.pulses) : absentText(WFM_MEASURE_NOT_ASKED));
        if (ch.delayReference) {
            const WfmMeasureDelay& d = ch.delay;
            const WfmMeasureValue delay = delayValue(d, d.delay);
            const WfmMeasureValue phase = delayValue(d, d.phase);
            out += tableLine("delay from " + *ch.delayReference,
                             delay.status == WFM_MEASURE_OK ? engineering(delay.value, "s") : absentText(delay.status));
            out += tableLine("phase from " + *ch.delayReference,
                             phase.status == WFM_MEASURE_OK ? engineering(phase.value, "\u00b0") : absentText(phase.status));
        }
    }
    return out;
}

// ---- JSON -------------------------------------------------------------------

json absentJson(int32_t status) { return json{{"absent", wfmMeasureStatusText(status)}}; }

json valueJson(const WfmMeasureValue& v) {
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

json countJson(const WfmMeasureResult& r, int64_t count) {
    return r.riseTime.status == WFM_MEASURE_NOT_ASKED ? absentJson(WFM_MEASURE_NOT_ASKED) : json{{"value", count}};
}

json toJson(const std::string& path, const FileMeasurement& f) {
    json file;
    addName(file, "path", path);
    file["family"] = f.family;
    json channels = json::array();
    for (const ChannelMeasurement& ch : f.channels) {
        const WfmMeasureResult& r = ch.result;
        json c{{"name", ch.name}, {"unit", ch.unit}, {"first", r.first}, {"count", r.count}};
        json values;
        for (const ValueField& field : kAmplitudeFields) values[field.key] = valueJson(r.*field.member);
        for (const StatsField& field : kStatsFields) values[field.key] = statsJson(r.*field.member);
        values["rising_edges"] = countJson(r, r.risingEdges);
        values["falling_edges"] = countJson(r, r.fallingEdges);
        values["pulses"] = countJson(r, r.pulses);
        if (ch.delayReference) {
            values["delay"] = valueJson(delayValue(ch.delay, ch.delay.delay));
            values["phase"] = valueJson(delayValue(ch.delay, ch.delay.phase));
            c["delay_reference"] = *ch.delayReference;
        }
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
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

const char* const kStatsParts[] = {"mean", "min", "max", "stddev", "count"};

std::string csvHeader() {
    std::string header = "path,family,channel,unit,first,count";
    for (const ValueField& field : kAmplitudeFields) header += std::string(",") + field.key;
    for (const StatsField& field : kStatsFields)
        for (const char* part : kStatsParts) header += std::string(",") + field.key + "_" + part;
    header += ",rising_edges,falling_edges,pulses,delay_reference,delay,phase,absent\n";
    return header;
}

// Appends a cell; an absent one stays empty and its reason goes to absent.
class CsvRow {
public:
    void text(const std::string& cell) { row_ += (row_.empty() ? "" : ",") + cell; }
    void value(const char* key, int32_t status, const std::string& cell) {
        if (status == WFM_MEASURE_OK) return text(cell);
        text("");
        absent_ += (absent_.empty() ? "" : "; ") + std::string(key) + ": " + wfmMeasureStatusText(status);
    }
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
        for (const ValueField& field : kAmplitudeFields) {
            const WfmMeasureValue& v = r.*field.member;
            row.value(field.key, v.status, exact(v.value));
        }
        for (const StatsField& field : kStatsFields) {
            const WfmMeasureStats& s = r.*field.member;
            const double parts[] = {s.mean, s.min, s.max, s.stddev};
            for (const double part : parts) row.text(s.status == WFM_MEASURE_OK ? exact(part) : "");
            row.value(field.key, s.status, std::to_string(s.count));
        }
        const int32_t timed = r.riseTime.status == WFM_MEASURE_NOT_ASKED ? WFM_MEASURE_NOT_ASKED : WFM_MEASURE_OK;
        row.value("rising_edges", timed, std::to_string(r.risingEdges));
        row.value("falling_edges", timed, std::to_string(r.fallingEdges));
        row.value("pulses", timed, std::to_string(r.pulses));
        row.text(ch.delayReference.value_or(""));
        if (ch.delayReference) {
            const WfmMeasureValue delay = delayValue(ch.delay, ch.delay.delay);
            const WfmMeasureValue phase = delayValue(ch.delay, ch.delay.phase);
            row.value("delay", delay.status, exact(delay.value));
            row.value("phase", phase.status, exact(phase.value));
        } else {
            row.text("");
            row.text("");
        }
        rows += row.finish();
    }
    return rows;
}

// ---- The run ----------------------------------------------------------------

int runMeasure(ToolContext& context, const MeasureOptions& options) {
    const Libraries& libraries = context.libraries();
    libraries.requireLoaders();
    const Form form = options.form();
    auto job = [&](const std::string& path, FileReport& report) {
        std::optional<SourceHandle> source;
        const Diagnosis diagnosis = libraries.open(path, source);
        if (!diagnosis.accepted()) {
            const std::string reason = diagnosis.failure();
            report.fail(path, reason, diagnosis.busy() ? kExitBusy : kExitFailed);
            if (form == Form::Json) report.out = failureEntry(path, reason).dump();
            return;
        }
        FileMeasurement measured;
        const std::optional<std::string> failure =
            measureFile({&source->api(), source->file(), path, source->family()}, options, measured);
        if (failure) {
            report.fail(path, *failure);
            if (form == Form::Json) report.out = failureEntry(path, *failure).dump();
            return;
        }
        switch (form) {
        case Form::Table: report.out = table(path, measured); break;
        case Form::Json: report.out = toJson(path, measured).dump(); break;
        case Form::Csv: report.out = csvRows(path, measured); break;
        }
    };
    if (form == Form::Table) return context.forEachFile(options.paths, job);
    if (form == Form::Csv) {
        writeStdout(csvHeader());
        return context.forEachFile(options.paths, job);
    }

    return printFilesAsJson(context, options.paths, job);
}

}  // namespace

void addMeasureCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App* measure = app.add_subcommand("measure", "The numbers a scope shows for each channel: levels, RMS, "
                                                      "frequency, widths, rise and fall times, delay and phase");
    measure->add_option("paths", o->paths, "Files and folders (folders are searched recursively)")->required();
    measure->add_option("-c,--channels", o->channels, "Channels to measure, e.g. 1,3 (default: every stored one); "
                                                      "delay and phase are against the first")
        ->check(CLI::Validator(channelListValidator(), "LIST"));
    auto* start = addDecimalOption(*measure, "--start", o->start, "First sample of the window (default 0)", 0, INT64_MAX);
    auto* count = addDecimalOption(*measure, "--count", o->count, "Samples in the window (default: to the end)", 0,
                                   INT64_MAX);
    auto* fromOption = addDecimalRealOption(*measure, "--from", o->fromSeconds,
                                            "Window start in seconds, on the channel's time axis (default: the first sample)");
    auto* toOption =
        addDecimalRealOption(*measure, "--to", o->toSeconds, "Window end in seconds, inclusive (default: the last sample)");
    for (CLI::Option* seconds : {fromOption, toOption}) seconds->type_name("SECONDS")->excludes(start)->excludes(count);
    measure->add_option("--levels", o->levels, "Low, mid and high reference levels in % of base..top")
        ->check(CLI::Validator(
            [](std::string& text) {
                return parseLevels(text) ? std::string()
                                         : "'" + text + "' is not three rising percentages from 0 to 100, as 10,50,90";
            },
            "L,M,H"))
        ->capture_default_str();
    auto* jsonFlag = measure->add_flag("--json", o->json, "One JSON document; every number reads back exactly");
    measure->add_flag("--csv", o->csv, "One CSV row per file and channel, a header first")->excludes(jsonFlag);
    measure->add_flag("--amplitude-only", o->amplitudeOnly, "Only the amplitude measurements: one read of the window");
    measure->callback([&context, o, fromOption, toOption] {
        if (fromOption->count() > 0) o->from = o->fromSeconds;
        if (toOption->count() > 0) o->to = o->toSeconds;
        context.status = runMeasure(context, *o);
    });
}

}  // namespace wfmtool
