// wfmtool measure through the built binary, on signals wfmtool synth makes
// whose answers are known in closed form. Each comparison states its bound:
// what 8-bit quantisation (one code step, LSB = scale / levels per division)
// and the sample interval dt allow. Then the output forms: absent values,
// CSV rows in file order, names as bytes, usage errors and a lost stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_measure.h"
#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Writes a file with wfmtool synth; the path.
std::string synth(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
    const std::string path = dir.path() + "/" + name;
    args.insert(args.begin(), {"synth", "-o", path});
    const ProgramRun run = runTool(args);
    if (run.status != 0) throw std::runtime_error("synth failed: " + run.err);
    return path;
}

// The measurements of the channels of one file, from --json.
std::vector<json> measured(const std::string& path, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"measure", "--json", "-q"});
    args.push_back(path);
    const ProgramRun run = runTool(args);
    if (run.status != 0) throw std::runtime_error("measure failed: " + run.err);
    const json doc = json::parse(run.out);
    std::vector<json> channels;
    for (const json& ch : doc["files"][0]["channels"]) channels.push_back(ch["measurements"]);
    return channels;
}

double value(const json& m, const char* key) {
    if (!m[key].contains("value")) throw std::runtime_error(std::string(key) + " is absent: " + m[key].dump());
    return m[key]["value"].get<double>();
}
double mean(const json& m, const char* key) {
    if (!m[key].contains("mean")) throw std::runtime_error(std::string(key) + " is absent: " + m[key].dump());
    return m[key]["mean"].get<double>();
}

// Bounds of a whole number of sample intervals, with room for the rounding of
// the doubles that compare them.
constexpr double kSlack = 1 + 1e-9;

double lsbOf(Family family, double scale) { return scale / writer::familyConstants(family).levelsPerDiv; }

// ---- Closed forms -------------------------------------------------------------

struct SquareCase {
    double frequency;   // Hz
    double sampleRate;  // /s
    double duty;        // %
};

class SquareWave : public ::testing::TestWithParam<SquareCase> {};

// A step edge's mid crossing lies within one sample interval of the true
// step, so each period is within dt of T: |f - 1/T| <= dt / (T (T - dt)),
// and each positive width within dt: |duty - d| <= 100 * 2 dt / (T - dt).
TEST_P(SquareWave, FrequencyAndDutyWithinOneSampleInterval) {
    const SquareCase& c = GetParam();
    TempDir dir;
    const std::string path = synth(dir, "square.wfm",
                                   {"--family", "Corvel", "--wave", "pulse", "--samples", "200000", "--frequency",
                                    std::to_string(c.frequency), "--sample-rate", std::to_string(c.sampleRate),
                                    "--duty", std::to_string(c.duty), "--scale", "1"});
    const json m = measured(path)[0];
    const double period = 1 / c.frequency;
    const double dt = 1 / c.sampleRate;
    EXPECT_NEAR(mean(m, "frequency"), c.frequency, dt / (period * (period - dt)));
    EXPECT_NEAR(mean(m, "period"), period, dt * kSlack);
    EXPECT_NEAR(mean(m, "dutyCycle"), c.duty, 100 * 2 * dt / (period - dt));
    EXPECT_NEAR(mean(m, "positiveWidth"), c.duty / 100 * period, dt * kSlack);
    // Every rising edge in the capture, but one cut at its start, is counted.
    const double periods = 200000 * dt / period;
    EXPECT_NEAR(static_cast<double>(m["risingEdges"]["value"].get<int64_t>()), periods, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SquareWave,
                         ::testing::Values(SquareCase{1000, 1e6, 50}, SquareCase{3333, 1e6, 25},
                                           SquareCase{12345, 25e6, 70}, SquareCase{77, 1e5, 10}));

struct TrapezoidCase {
    Family family;
    double scale, high, low, rise, fall, overshoot;
};

class Trapezoid : public ::testing::TestWithParam<TrapezoidCase> {};

// Linear edges between levels that lie on codes: top and base are exact.
// The polyline through samples rounded by at most LSB / 2 stays within LSB / 2
// of the true edge and is steeper than slope - LSB / dt, so each reference
// crossing lies within (LSB / 2) / (slope - LSB / dt) of the true instant; a
// rise time (two crossings) within twice that. The overshoot's peak lands on
// a sample here, rounded by at most LSB / 2: within 100 * LSB / 2 / amplitude %.
TEST_P(Trapezoid, RiseFallSlewAndOvershootWithinQuantisation) {
    const TrapezoidCase& c = GetParam();
    TempDir dir;
    const std::string path = synth(dir, "trapezoid.wfm", {"--family",    writer::familyName(c.family),
                                                          "--wave",      "pulse",
                                                          "--samples",   "100000",
                                                          "--frequency", "1000",
                                                          "--scale",     std::to_string(c.scale),
                                                          "--high",      std::to_string(c.high),
                                                          "--low",       std::to_string(c.low),
                                                          "--rise",      std::to_string(c.rise),
                                                          "--fall",      std::to_string(c.fall),
                                                          "--overshoot", std::to_string(c.overshoot)});
    const json m = measured(path)[0];
    const double lsb = lsbOf(c.family, c.scale);
    const double dt = 1e-6;
    const double span = c.high - c.low;
    EXPECT_DOUBLE_EQ(value(m, "top"), c.high);
    EXPECT_DOUBLE_EQ(value(m, "base"), c.low);
    const auto crossingBound = [&](double edge) { return (lsb / 2) / (span / edge - lsb / dt); };
    EXPECT_NEAR(mean(m, "riseTime"), 0.8 * c.rise, 2 * crossingBound(c.rise));
    EXPECT_NEAR(mean(m, "fallTime"), 0.8 * c.fall, 2 * crossingBound(c.fall));
    // Each edge's slew is 0.8 x span over its own rise time, within the rise time's bound.
    const double rise = 0.8 * c.rise;
    const double riseBound = 2 * crossingBound(c.rise);
    EXPECT_NEAR(mean(m, "riseSlew"), 0.8 * span / rise, 0.8 * span * riseBound / (rise * (rise - riseBound)));
    EXPECT_NEAR(value(m, "overshoot"), c.overshoot, 100 * (lsb / 2) / span);
    EXPECT_NEAR(value(m, "preshoot"), 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Edges, Trapezoid,
                         ::testing::Values(TrapezoidCase{Family::Corvel, 1, 2, -1, 20e-6, 10e-6, 10},
                                           TrapezoidCase{Family::Belvo, 0.5, 1, 0, 20e-6, 5e-6, 0},
                                           TrapezoidCase{Family::Ulmar, 2, 6, -2, 8e-6, 40e-6, 5},
                                           TrapezoidCase{Family::Tavik, 1, 2, -2, 30e-6, 30e-6, 20}));

// Over whole periods the samples of a sine (three or more per period) have a
// mean square of exactly A^2 / 2; rounding each by at most LSB / 2 moves the
// RMS by at most LSB / 2 (the triangle inequality).
TEST(MeasureClosedForm, RmsOfASineIsAmplitudeOverRootTwo) {
    TempDir dir;
    for (const double amplitude : {1.0, 1.7}) {
        const std::string path = synth(dir, "sine.wfm",
                                       {"--family", "Ulmar", "--wave", "sine", "--samples", "100000", "--frequency",
                                        "1000", "--amplitude", std::to_string(amplitude), "--scale", "1"});
        const json m = measured(path)[0];
        const double lsb = lsbOf(Family::Ulmar, 1);
        EXPECT_NEAR(value(m, "rms"), amplitude / std::sqrt(2.0), lsb / 2) << amplitude;
        EXPECT_NEAR(value(m, "cycleRms"), amplitude / std::sqrt(2.0), lsb) << amplitude;
        EXPECT_NEAR(value(m, "mean"), 0.0, lsb / 2) << amplitude;
    }
}

// Triangular noise of 8 codes' peak around each level: the histogram's mode
// is the level's own code (deterministic noise, 50 000 samples per level),
// while the extremes move by the noise.
TEST(MeasureClosedForm, TopAndBaseOfANoisySquareAreItsLevels) {
    TempDir dir;
    const double lsb = lsbOf(Family::Corvel, 1);
    const std::string path = synth(dir, "noisy.wfm",
                                   {"--family", "Corvel", "--wave", "square", "--samples", "100000", "--scale", "1",
                                    "--amplitude", "2", "--noise", std::to_string(8 * lsb)});
    const json m = measured(path)[0];
    EXPECT_NEAR(value(m, "top"), 2.0, lsb);
    EXPECT_NEAR(value(m, "base"), -2.0, lsb);
    EXPECT_GT(value(m, "maximum"), 2.0 + 4 * lsb);
    EXPECT_LT(value(m, "minimum"), -2.0 - 4 * lsb);
    // The hysteresis keeps noise of 8 codes, far below the 10..90 % band, from counting as edges.
    EXPECT_NEAR(mean(m, "frequency"), 1000.0, 1e-6 / (1e-3 * (1e-3 - 1e-6)));
}

// CHn of synth leads CH1 by (n - 1) / 4 of a period; each first crossing lies
// within dt of its step, so the delay within 2 dt and the phase within 360 * 2 dt / T.
TEST(MeasureClosedForm, DelayAndPhaseBetweenChannels) {
    TempDir dir;
    const std::string path =
        synth(dir, "four.wfm",
              {"--family", "Ulmar", "--channels", "4", "--wave", "pulse", "--samples", "50000", "--frequency", "2000"});
    const std::vector<json> channels = measured(path);
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_FALSE(channels[0].contains("delay"));
    const double period = 1 / 2000.0;
    const double dt = 1e-6;
    for (std::size_t k = 1; k < 4; ++k) {
        // The first rising edge of CH1 comes one period in; CHk's first one
        // k quarters earlier.
        const double lead = static_cast<double>(k) / 4;
        EXPECT_NEAR(value(channels[k], "delay"), -lead * period, 2 * dt) << k;
        EXPECT_NEAR(value(channels[k], "phase"), -lead * 360, 360 * 2 * dt / period) << k;
    }
    // Against CH3 as the first channel named.
    const std::vector<json> fromThird = measured(path, {"-c", "3,4"});
    EXPECT_NEAR(value(fromThird[1], "phase"), -90, 360 * 2 * dt / period);
}

// ---- Absent values and windows -------------------------------------------------

TEST(MeasureAbsent, AFlatLineAndASingleEdgeSayWhy) {
    TempDir dir;
    const json flat = measured(synth(dir, "flat.wfm", {"--wave", "sine", "--amplitude", "0"}))[0];
    for (const char* key : {"top", "base", "amplitude", "overshoot", "midLevel", "frequency", "riseTime"})
        EXPECT_EQ(flat[key], (json{{"absent", "a single level"}})) << key;
    EXPECT_DOUBLE_EQ(value(flat, "rms"), 0.0);
    EXPECT_DOUBLE_EQ(value(flat, "peakToPeak"), 0.0);

    // 1000 samples of a 600 Hz pulse at 1 MS/s: high, then one falling edge
    // at 500 us, a rising one at 1667 us is beyond the end.
    const json one =
        measured(synth(dir, "edge.wfm", {"--wave", "pulse", "--frequency", "600", "--samples", "1000"}))[0];
    EXPECT_EQ(one["fallingEdges"]["value"], 1);
    EXPECT_EQ(one["risingEdges"]["value"], 0);
    EXPECT_EQ(one["fallTime"]["count"], 1);
    EXPECT_EQ(one["riseTime"], (json{{"absent", "no edge"}}));
    EXPECT_EQ(one["frequency"], (json{{"absent", "fewer than two cycles"}}));
    EXPECT_EQ(one["positiveWidth"], (json{{"absent", "no whole pulse"}}));
    EXPECT_EQ(one["firstRising"], (json{{"absent", "no edge"}}));
    EXPECT_DOUBLE_EQ(value(one, "top"), 1.0);

    // A window past the end holds no sample: every value says so.
    const std::string shortFile = synth(dir, "short.wfm", {});
    const json beyond = measured(shortFile, {"--start", "5000"})[0];
    EXPECT_EQ(beyond["maximum"], (json{{"absent", "no samples in the window"}}));
    EXPECT_EQ(beyond["dutyCycle"], (json{{"absent", "no samples in the window"}}));
    const ProgramRun text = runTool({"measure", "-q", "--start", "5000", shortFile});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(
                  "  CH1  samples none, unit code 0\n    maximum           absent: no samples in the window\n"),
              std::string::npos)
        << text.out;

    const json amplitudeOnly = measured(synth(dir, "a.wfm", {}), {"--amplitude-only"})[0];
    EXPECT_EQ(amplitudeOnly["frequency"], (json{{"absent", "not asked for"}}));
    EXPECT_EQ(amplitudeOnly["pulses"], (json{{"absent", "not asked for"}}));
}

// A window that starts and ends inside pulses counts only the pulses it holds
// whole; the same window in seconds gives the same numbers.
TEST(MeasureWindow, StartingAndEndingMidPulse) {
    TempDir dir;
    // 1 kHz at 1 MS/s, 30 % duty: high from 0 to 300 us of each millisecond.
    const std::string path =
        synth(dir, "pulses.wfm", {"--family", "Belvo", "--wave", "pulse", "--duty", "30", "--samples", "20000"});
    const json whole = measured(path)[0];
    const json window = measured(path, {"--start", "2150", "--count", "5000"})[0];  // 2150 .. 7149: mid-pulse both ends
    EXPECT_EQ(window["pulses"]["value"], 4);
    EXPECT_EQ(window["positiveWidth"]["count"], 4);
    EXPECT_NEAR(mean(window, "positiveWidth"), 300e-6, 1e-6 * kSlack);
    EXPECT_NEAR(mean(window, "dutyCycle"), 30, 100 * 2e-6 / (1e-3 - 1e-6));
    EXPECT_GT(whole["pulses"]["value"].get<int>(), 15);

    // Sample i lies at xOr + i dt.
    const ProgramRun info = runTool({"info", "--json", path});
    const double xOr = json::parse(info.out)["files"][0]["channels"][0]["xOr"].get<double>();
    const auto decimal = [](double seconds) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", seconds);
        return std::string(text);
    };
    const json seconds =
        measured(path, {"--from", decimal(xOr + 2150e-6 - 0.25e-6), "--to", decimal(xOr + 7149e-6 + 0.25e-6)})[0];
    EXPECT_EQ(seconds, window);
}

// ---- Output forms ---------------------------------------------------------------

// A CSV of the RFC 4180 kind: fields, quoted ones with doubled quotes.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                rows.back().back() += text[++i];
            else if (c == '"')
                quoted = false;
            else
                rows.back().back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

std::size_t column(const std::vector<std::string>& header, const std::string& name) {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) throw std::runtime_error("no column " + name);
    return static_cast<std::size_t>(at - header.begin());
}

// Many files on many jobs: one row per file and channel in the order of the
// files, names that need quoting given back byte for byte, the numbers the
// same text as in JSON, and each absent value empty with its reason.
TEST(MeasureCsv, OneRowPerFileAndChannelInOrder) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        const std::string name = (i == 5 ? "odd, \"name\"\n\xff" : "f") + std::to_string(100 + i) + ".wfm";
        synth(dir, name,
              {"--channels", "2", "--samples", "20000", "--frequency", std::to_string(1000 + 100 * i), "--wave",
               "square"});
        names.push_back(dir.path() + "/" + name);
    }
    synth(dir, "zz-flat.wfm", {"--amplitude", "0"});
    const ProgramRun run = runTool({"measure", "--csv", "-q", "-j", "8", dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = parseCsv(run.out);
    ASSERT_EQ(rows.size(), 1u + 2 * 24 + 1);
    const auto& header = rows[0];
    for (std::size_t r = 1; r < rows.size(); ++r) ASSERT_EQ(rows[r].size(), header.size()) << r;
    // The folder is walked in name order; the file with the odd name sorts first.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(rows[1 + 2 * i][column(header, "path")], sorted[i]);
        EXPECT_EQ(rows[1 + 2 * i][column(header, "channel")], "CH1");
        EXPECT_EQ(rows[2 + 2 * i][column(header, "channel")], "CH2");
        EXPECT_EQ(rows[2 + 2 * i][column(header, "delayReference")], "CH1");
    }
    // The text of each number reads back as the JSON's double.
    const ProgramRun doc = runTool({"measure", "--json", "-q", sorted[3]});
    const json m = json::parse(doc.out)["files"][0]["channels"][1]["measurements"];
    EXPECT_EQ(std::strtod(rows[8][column(header, "frequencyMean")].c_str(), nullptr), mean(m, "frequency"));
    EXPECT_EQ(std::strtod(rows[8][column(header, "phase")].c_str(), nullptr), value(m, "phase"));
    EXPECT_EQ(std::strtod(rows[8][column(header, "acRms")].c_str(), nullptr), value(m, "acRms"));

    const auto& flat = rows.back();
    EXPECT_EQ(flat[column(header, "top")], "");
    EXPECT_EQ(flat[column(header, "frequencyMean")], "");
    EXPECT_EQ(flat[column(header, "rms")], "0");
    EXPECT_NE(flat[column(header, "absent")].find("top: a single level"), std::string::npos);
    EXPECT_NE(flat[column(header, "absent")].find("riseTime: a single level"), std::string::npos);
    EXPECT_EQ(rows[1][column(header, "absent")], "");
}

// The three forms take their keys and labels from the measurement library's
// table, in its order: every quantity of the table, none besides; delay and
// phase only for a channel measured against another.
TEST(MeasureForms, EveryFormNamesTheQuantitiesOfTheLibrarysTable) {
    TempDir dir;
    const std::string path = synth(dir, "two.wfm", {"--channels", "2", "--samples", "4000", "--wave", "square"});
    std::vector<std::string> keys, labels, csvColumns = {"path", "family", "channel", "unit", "first", "count"};
    std::vector<std::string> ownKeys;  // without delay and phase
    bool referenced = false;
    for (int32_t i = 0; i < wfmMeasureFieldCount(); ++i) {
        WfmMeasureField f{};
        f.size = sizeof f;
        ASSERT_EQ(wfmMeasureFieldAt(i, &f), WFM_MEASURE_OK);
        keys.push_back(f.key);
        labels.push_back(f.label);
        if (f.kind != WFM_MEASURE_KIND_DELAY) ownKeys.push_back(f.key);
        if (f.kind == WFM_MEASURE_KIND_STATS) {
            for (const char* part : {"Mean", "Min", "Max", "Stddev", "Count"})
                csvColumns.push_back(f.key + std::string(part));
        } else {
            // The reference channel's column stands before the first of delay and phase.
            if (f.kind == WFM_MEASURE_KIND_DELAY && !std::exchange(referenced, true))
                csvColumns.push_back("delayReference");
            csvColumns.push_back(f.key);
        }
    }
    csvColumns.push_back("absent");
    ASSERT_GE(keys.size(), 32u);

    const std::vector<json> channels = measured(path);
    ASSERT_EQ(channels.size(), 2u);
    auto keysOf = [](const json& m) {
        std::vector<std::string> k;
        for (const auto& item : m.items()) k.push_back(item.key());
        return k;
    };
    // nlohmann::json sorts its keys: compare the sets, and the order in the text.
    std::vector<std::string> sortedOwn = ownKeys, sortedAll = keys;
    std::sort(sortedOwn.begin(), sortedOwn.end());
    std::sort(sortedAll.begin(), sortedAll.end());
    EXPECT_EQ(keysOf(channels[0]), sortedOwn);
    EXPECT_EQ(keysOf(channels[1]), sortedAll);
    const std::string text = runTool({"measure", "--json", "-q", path}).out;
    const std::size_t second = text.find("\"CH2\"");
    for (std::size_t k = 1, at = second; k < keys.size(); ++k) {
        const std::size_t next = text.find("\"" + keys[k] + "\":", at);
        EXPECT_NE(next, std::string::npos) << keys[k] << " after " << keys[k - 1];
        at = next;
    }

    const ProgramRun csv = runTool({"measure", "--csv", "-q", path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(parseCsv(csv.out).at(0), csvColumns);

    const ProgramRun table = runTool({"measure", "-q", path});
    ASSERT_EQ(table.status, 0) << table.err;
    std::size_t at = table.out.find("CH2");
    for (const std::string& label : labels) {
        const std::size_t next = table.out.find("    " + label, at);
        EXPECT_NE(next, std::string::npos) << label;
        at = next;
    }
}

// A file no loader takes fails alone: its line on stderr (and its entry in
// JSON), the others measured, exit status 1. Names as bytes: in JSON with
// their bytes beside, in the table quoted with C escapes when they hold a
// control byte.
TEST(MeasureForms, ARejectedFileAndOddNames) {
    TempDir dir;
    const std::vector<std::string> square{"--wave", "square", "--samples", "10000"};
    const std::string good = synth(dir, "na\xefme.wfm", square);
    const std::string bad = dir.write({1, 2, 3}, "bad.wfm");
    const ProgramRun run = runTool({"measure", "--json", "-q", good, bad});
    EXPECT_EQ(run.status, 1);
    const json files = json::parse(run.out)["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].contains("pathBytes"));
    EXPECT_EQ(files[0]["channels"][0]["measurements"]["frequency"]["mean"], 1000.0);
    EXPECT_TRUE(files[1].contains("error"));
    EXPECT_NE(run.err.find("bad.wfm"), std::string::npos);

    const std::string lined = synth(dir, "line\nbreak.wfm", square);
    const ProgramRun text = runTool({"measure", "-q", lined});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("\"" + dir.path() + "/line\\nbreak.wfm\"\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("    frequency         1 kHz         (8: min 1 kHz, max 1 kHz, sd 0 Hz)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("    rise time         800 ns"), std::string::npos) << text.out;
}

TEST(MeasureForms, UsageErrorsAndALostStandardOutput) {
    TempDir dir;
    const std::string path = synth(dir, "s.wfm", {});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--levels", "90,50,10"},
                                                 {"--levels", "10,50"},
                                                 {"--levels", "0x10,50,90"},
                                                 {"--from", "0", "--start", "5"},
                                                 {"--json", "--csv"},
                                                 {"--to", "nan"},
                                                 {"-c", "5"}}) {
        std::vector<std::string> argv{"measure", path};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(runTool(argv).status, 2) << args[0] << " " << args[1];
    }
    const std::vector<json> ch = measured(path, {"--levels", "20,50,80", "-c", "CH1"});
    EXPECT_NEAR(value(ch[0], "lowLevel"), -0.6, 1e-12);

    for (const char* form : {"--csv", "--json", "--quiet"}) {
        const ProgramRun full = runTool({"measure", form, path}, [] {
            const int fd = ::open("/dev/full", O_WRONLY);
            if (fd >= 0) ::dup2(fd, 1);
        });
        EXPECT_EQ(full.status, 1) << form;
        EXPECT_NE(full.err.find("standard output"), std::string::npos) << full.err;
    }
}

}  // namespace
}  // namespace ostrel::test
