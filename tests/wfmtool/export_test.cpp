// wfmtool export through the built binary: values and times against numbers
// worked out by hand for a channel of every family, CSV and NPY read back bit
// for bit, failures that leave no output, and memory that stays flat.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "tests/wfmtool/tool_fixtures.h"
#include "tools/wfmtool/csv_writer.h"
#include "tools/wfmtool/export_command.h"

namespace ostrel::test {
namespace {

using writer::ChecksummedFile;
using writer::TavikFile;

struct Csv {
    std::string header;
    std::vector<std::vector<std::string>> rows;
};

Csv parseCsv(const std::string& text) {
    Csv csv;
    std::istringstream lines(text);
    std::getline(lines, csv.header);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::size_t at = 0;
        for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
            cells.push_back(line.substr(at, comma - at));
        cells.push_back(line.substr(at));
        csv.rows.push_back(std::move(cells));
    }
    return csv;
}

// The whole cell read as a double, or a failure naming it.
double number(const std::string& cell) {
    char* end = nullptr;
    const double value = std::strtod(cell.c_str(), &end);
    EXPECT_TRUE(!cell.empty() && *end == '\0') << "cell '" << cell << "' is not a number";
    return value;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- values and times worked out by hand

struct HandCase {
    std::string name;
    Family family;
    std::vector<uint8_t> image;
    std::vector<std::string> options;  // beyond FILE -o OUT
    std::string header;
    std::vector<std::vector<double>> rows;  // time, then each channel's value
};

std::vector<HandCase> handCases() {
    std::vector<HandCase> cases;
    {
        // yOr = trunc(25 * -0.5 / 1.0) = -12, yInc = 1.0 / 25 = 0.04; CH2: yInc 0.5 / 25 = 0.02.
        // xInc = 1 / 1e6; xOr = 0 - (1e-6 * 4) * 0.5 = -2e-6.
        ChecksummedFile f = writer::makeChecksummed(Family::Belvo);
        f.channels[0] = {1.0f, -0.5f, 0, {127, 115, 140, 0}};
        f.channels[1] = {0.5f, 0.0f, 0, {127, 152, 102, 255}};
        f.timeBase.sampleRate = 1e6f;
        f.timeBase.originSpan = 4;
        cases.push_back({"BelvoPlain",
                         Family::Belvo,
                         writer::build(f),
                         {},
                         "time_s,CH1_V,CH2_V",
                         {{-2e-6, 0.48, 0.0}, {-1e-6, 0.0, 0.5}, {0.0, 1.0, -0.5}, {1e-6, -4.6, 2.56}}});
    }
    {
        // Split storage: even samples in one area, odd in the other, read as one channel.
        // yInc = 0.5 / 25 = 0.02. Time mode 1: xOr = 2e6 * 9.999999960041972e-13 (the float32 of 1e-12).
        ChecksummedFile f = writer::makeChecksummed(Family::Belvo);
        f.channels[0].scale = 0.5f;
        f.splitCapture = std::vector<uint8_t>{127, 152, 102, 177, 77, 127};
        f.timeBase.sampleRate = 2e6f;
        f.timeBase.timeMode = 1;
        f.timeBase.timeOffset = 2000000;
        cases.push_back({"BelvoSplit",
                         Family::Belvo,
                         writer::build(f),
                         {},
                         "time_s,CH1_V",
                         {{1.9999999920083944e-06, 0.0},
                          {2.4999999920083944e-06, 0.5},
                          {2.9999999920083944e-06, -0.5},
                          {3.4999999920083944e-06, 1.0},
                          {3.9999999920083944e-06, -1.0},
                          {4.4999999920083944e-06, 0.0}}});
    }
    {
        // yInc = 0.5 / 32 = 0.015625. Time mode 2: xOr = 1e-6 * -5 = -5e-6. Samples 1..3 only.
        ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
        f.channels[0] = {0.5f, 0.0f, 0, {127, 159, 95, 0, 255}};
        f.timeBase.sampleRate = 1e6f;
        f.timeBase.timeMode = 2;
        cases.push_back({"CorvelRange",
                         Family::Corvel,
                         writer::build(f),
                         {"--start", "1", "--count", "3"},
                         "time_s,CH1_V",
                         {{-4e-6, 0.5}, {-3e-6, -0.5}, {-2e-6, -1.984375}}});
    }
    {
        // yOr = trunc(32 * 1.0 / 2.0) = 16, yInc = 2.0 / 32 = 0.0625. Time mode 3: xOr = 0; xInc = 2.5e-7.
        ChecksummedFile f = writer::makeChecksummed(Family::Ulmar);
        f.channels[2] = {2.0f, 1.0f, 1, {143, 175, 127, 0}};
        f.timeBase.sampleRate = 4e6f;
        f.timeBase.timeMode = 3;
        f.timeBase.originSpan = 1000;
        cases.push_back({"UlmarCH3",
                         Family::Ulmar,
                         writer::build(f),
                         {},
                         "time_s,CH3_A",
                         {{0.0, 0.0}, {2.5e-7, 2.0}, {5e-7, -1.0}, {7.5e-7, -8.9375}}});
    }
    {
        // Three stored channels pack as four: each group of 4 bytes holds CH4, CH3, CH2, CH1.
        // CH1: yOr = trunc(25 * 0.4f / 1.0) = 10, yInc 0.04. CH4: yInc = 0.25 / 25 = 0.01.
        // 0.5 GS/s: xInc = 2e-9; originSpan is the point count, 4:
        // xOr = 1e6 * 9.999999960041972e-13 - (2e-9 * 4) * 0.5 = 9.959999960041972e-07.
        TavikFile f = writer::makeTavik();
        f.channels[0] = {1.0f, 0.4f, 0, {137, 127, 162, 12}};
        f.channels[1] = {1.0f, 0.0f, 0, {1, 2, 3, 4}};
        f.channels[3] = {0.25f, 0.0f, 0, {127, 152, 102, 227}};
        f.gigaSampleRate = 0.5f;
        f.timeOffset = 1000000;
        cases.push_back({"TavikStrided",
                         Family::Tavik,
                         writer::build(f),
                         {"-c", "1,4"},
                         "time_s,CH1_V,CH4_V",
                         {{9.959999960041972e-07, 0.0, 0.0},
                          {9.979999960041972e-07, -0.4, 0.25},
                          {9.999999960041972e-07, 1.0, -0.25},
                          {1.0019999960041972e-06, -5.0, 1.0}}});
    }
    return cases;
}

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandWorked : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandWorked, ValuesAndTimesMatchTheFormulas) {
    const HandCase& c = GetParam();
    TempDir dir;
    const std::string out = dir.path() + "/out.csv";
    std::vector<std::string> args{"export", dir.write(c.image, "capture.wfm"), "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Csv csv = parseCsv(readWholeFile(out));
    EXPECT_EQ(csv.header, c.header);
    ASSERT_EQ(csv.rows.size(), c.rows.size());
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
        ASSERT_EQ(csv.rows[r].size(), c.rows[r].size()) << "row " << r;
        for (std::size_t k = 0; k < c.rows[r].size(); ++k)
            EXPECT_DOUBLE_EQ(number(csv.rows[r][k]), c.rows[r][k]) << "row " << r << ", column " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, HandWorked, ::testing::ValuesIn(handCases()),
                         [](const auto& param) { return param.param.name; });

// ---- exact read-back

// A capture whose scaling and times have no short decimal form.
std::vector<uint8_t> awkwardCorvel(int32_t samples) {
    ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    f.channels[0] = {0.3f, 0.7f, 0, patternSamples(static_cast<std::size_t>(samples), 1)};
    f.channels[1] = {7.1f, -2.9f, 0, patternSamples(static_cast<std::size_t>(samples), 2)};
    f.timeBase.sampleRate = 3e6f;
    f.timeBase.timeOffset = 123456789;
    f.timeBase.originSpan = 777;
    return writer::build(f);
}

TEST(ExportCsv, NumbersReadBackBitForBit) {
    TempDir dir;
    constexpr int32_t kSamples = 200003;  // crosses the tool's row pieces at an odd place
    const std::vector<uint8_t> image = awkwardCorvel(kSamples);
    const std::string input = dir.write(image, "capture.wfm");
    const std::string out = dir.path() + "/out.csv";
    const ProgramRun run = runTool({"export", input, "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Csv csv = parseCsv(readWholeFile(out));
    ASSERT_EQ(csv.header, "time_s,CH1_V,CH2_V");
    ASSERT_EQ(csv.rows.size(), static_cast<std::size_t>(kSamples));

    // The expected numbers come from the getters, as a host computes them.
    Opened file(Family::Corvel, input);
    ASSERT_TRUE(file);
    OpenedChannel ch1(file.api(), file.get(), 0), ch2(file.api(), file.get(), 1);
    const std::vector<uint8_t> raw1 = ch1.readAt(0, kSamples), raw2 = ch2.readAt(0, kSamples);
    const WfmLoaderApi& api = file.api();
    auto value = [&](WfmChannel* ch, uint8_t raw) {
        return static_cast<double>(raw - api.chGetYRef(ch) - api.chGetYOr(ch)) * api.chGetYInc(ch);
    };
    int mismatches = 0;
    for (int32_t i = 0; i < kSamples && mismatches < 5; ++i) {
        const auto& row = csv.rows[static_cast<std::size_t>(i)];
        const double time = api.chGetXOr(ch1.get()) + static_cast<double>(i) * api.chGetXInc(ch1.get());
        const bool exact = row.size() == 3 && sameBits(number(row[0]), time) &&
                           sameBits(number(row[1]), value(ch1.get(), raw1[i])) &&
                           sameBits(number(row[2]), value(ch2.get(), raw2[i]));
        if (!exact) {
            ++mismatches;
            ADD_FAILURE() << "row " << i << " differs: " << row[0] << "," << row[1];
        }
    }
}

TEST(ExportCsv, RawCodesOverARange) {
    TempDir dir;
    const std::vector<uint8_t> image = awkwardCorvel(100000);
    const std::string out = dir.path() + "/codes.csv";
    const ProgramRun run =
        runTool({"export", dir.write(image), "-o", out, "--raw", "-c", "2", "--start", "70000", "--count", "90000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Csv csv = parseCsv(readWholeFile(out));
    EXPECT_EQ(csv.header, "time_s,CH2_code");
    // The count is cut at the end of the channel: 30000 rows.
    ASSERT_EQ(csv.rows.size(), 30000u);
    const std::vector<uint8_t> samples = patternSamples(100000, 2);
    for (std::size_t r = 0; r < csv.rows.size(); ++r)
        ASSERT_EQ(csv.rows[r].at(1), std::to_string(samples[70000 + r])) << "row " << r;
}

// Channels of different time bases and lengths side by side (channels of one
// file always share both, so two files supply them): a time column each, and
// the shorter channel's cells left empty past its end.
TEST(ExportCsv, DifferentTimeBasesGetATimeColumnEach) {
    TempDir dir;
    ChecksummedFile a = writer::makeChecksummed(Family::Corvel);
    a.channels[0] = {1.0f, 0.0f, 0, {127, 159, 95, 127, 127}};
    a.timeBase.sampleRate = 1e6f;
    ChecksummedFile b = writer::makeChecksummed(Family::Ulmar);
    b.channels[1] = {2.0f, 0.0f, 0, {127, 191, 63}};
    b.timeBase.sampleRate = 2e6f;
    Opened fileA(Family::Corvel, dir.write(writer::build(a))), fileB(Family::Ulmar, dir.write(writer::build(b)));
    ASSERT_TRUE(fileA && fileB);
    std::vector<ostrel::wfmtool::OpenChannel> channels;
    channels.emplace_back(fileA.api(), fileA.get(), 0);
    channels.emplace_back(fileB.api(), fileB.get(), 1);
    const std::string out = dir.path() + "/mixed.csv";
    {
        ostrel::wfmtool::SourceFile source{nullptr, nullptr, "two files", "Corvel", 1};
        const auto d = ostrel::wfmtool::describeExport(source, channels, {0, 5}, {});
        ostrel::wfmtool::ChannelSamples samples(channels, 0);
        ostrel::wfmtool::InterruptGuard guard;
        ostrel::wfmtool::OutputSet output(guard);
        ostrel::wfmtool::OutputSetFiles files(output);
        ostrel::wfmtool::writeCsv(out, d, samples, files, {});
        output.commit();
    }
    EXPECT_EQ(readWholeFile(out),
              "CH1_time_s,CH1_V,CH2_time_s,CH2_V\n"
              "0,0,0,0\n"
              "1e-06,1,5e-07,4\n"
              "2e-06,-1,1e-06,-4\n"
              "3e-06,0,,\n"
              "4e-06,0,,\n");
}

// ---- NPY

struct NpyArray {
    std::string descr;
    std::size_t length = 0;
    std::string data;
};

// Reads what numpy.load makes of the file, when Debian's python3 has numpy;
// nothing otherwise.
std::optional<NpyArray> loadWithNumpy(const std::string& path, const TempDir& dir) {
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0 || runProgram({python, "-c", "import numpy"}).status != 0)
        return std::nullopt;
    const std::string dataPath = dir.path() + "/numpy-data";
    const ProgramRun run = runProgram({python, "-c",
                                       "import sys, numpy\n"
                                       "a = numpy.load(sys.argv[1])\n"
                                       "assert a.ndim == 1\n"
                                       "print(a.dtype.str, a.shape[0])\n"
                                       "a.astype(a.dtype.newbyteorder('<')).tofile(sys.argv[2])\n",
                                       path, dataPath});
    EXPECT_EQ(run.status, 0) << run.err;
    NpyArray array;
    std::istringstream(run.out) >> array.descr >> array.length;
    array.data = readWholeFile(dataPath);
    return array;
}

// The array bytes behind the header, parsed by hand (magic, version 1.0,
// little-endian header length, header padded to 64 bytes).
std::string npyData(const std::string& file, std::string* header) {
    EXPECT_EQ(file.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const std::size_t headerLength =
        static_cast<uint8_t>(file[8]) | static_cast<std::size_t>(static_cast<uint8_t>(file[9])) << 8;
    EXPECT_EQ((10 + headerLength) % 64, 0u);
    *header = file.substr(10, headerLength);
    return file.substr(10 + headerLength);
}

TEST(ExportNpy, ArraysAndDescriptionReadBack) {
    TempDir dir;
    constexpr int32_t kSamples = (1 << 20) + 4099;  // more than one read piece
    TavikFile f = writer::makeTavik();
    f.channels[1] = {0.3f, 0.1f, 0, patternSamples(kSamples, 5)};
    f.channels[2] = {2.0f, -1.0f, 1, patternSamples(kSamples, 6)};
    f.gigaSampleRate = 0.25f;
    f.timeOffset = -987654321;
    const std::string input = dir.write(writer::build(f), "capture.wfm");
    ASSERT_EQ(runTool({"export", input, "--format", "npy", "-o", dir.path() + "/values.npy"}).status, 0);
    ASSERT_EQ(runTool({"export", input, "--format", "npy", "--raw", "-c", "3", "-o", dir.path() + "/codes"}).status, 0);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"capture.wfm", "codes.json", "codes_CH3.npy",
                                                                   "values.json", "values_CH2.npy", "values_CH3.npy"}));

    // Before the test holds the file open.
    const nlohmann::json info =
        nlohmann::json::parse(runTool({"info", "--json", input}).out).at("files").at(0).at("channels");

    Opened file(Family::Tavik, input);
    ASSERT_TRUE(file);
    const WfmLoaderApi& api = file.api();
    const nlohmann::json description = nlohmann::json::parse(readWholeFile(dir.path() + "/values.json"));
    ASSERT_EQ(description["channels"].size(), 2u);
    for (int32_t n : {1, 2}) {
        OpenedChannel ch(api, file.get(), n);
        const std::vector<uint8_t> raw = ch.readAt(0, kSamples);
        const nlohmann::json& entry = description["channels"][static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(entry["name"], "CH" + std::to_string(n + 1));
        EXPECT_EQ(entry["samples"], kSamples);
        EXPECT_EQ(entry["dtype"], "float64");
        EXPECT_EQ(entry["yOr"], api.chGetYOr(ch.get()));
        EXPECT_EQ(entry["yRef"], api.chGetYRef(ch.get()));
        EXPECT_EQ(entry["unit"], api.chGetYUnit(ch.get()));
        EXPECT_TRUE(sameBits(entry["yInc"].get<double>(), api.chGetYInc(ch.get())));
        EXPECT_TRUE(sameBits(entry["xInc"].get<double>(), api.chGetXInc(ch.get())));
        EXPECT_TRUE(sameBits(entry["xOr"].get<double>(), api.chGetXOr(ch.get())));

        std::string expected(raw.size() * sizeof(double), '\0');
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const double v = static_cast<double>(raw[i] - api.chGetYRef(ch.get()) - api.chGetYOr(ch.get())) *
                             api.chGetYInc(ch.get());
            std::memcpy(&expected[i * sizeof v], &v, sizeof v);
        }
        const std::string path = dir.path() + "/" + entry["file"].get<std::string>();
        std::string header;
        EXPECT_TRUE(npyData(readWholeFile(path), &header) == expected) << path;
        EXPECT_NE(header.find("'descr': '<f8'"), std::string::npos) << header;
        if (const auto loaded = loadWithNumpy(path, dir)) {
            EXPECT_EQ(loaded->descr, "<f8");
            EXPECT_EQ(loaded->length, raw.size());
            EXPECT_TRUE(loaded->data == expected) << "numpy read other values from " << path;
        }
        if (n == 2) {
            const std::string codesPath = dir.path() + "/codes_CH3.npy";
            EXPECT_TRUE(npyData(readWholeFile(codesPath), &header) == std::string(raw.begin(), raw.end()));
            if (const auto loaded = loadWithNumpy(codesPath, dir)) {
                EXPECT_EQ(loaded->descr, "|u1");
                EXPECT_TRUE(loaded->data == std::string(raw.begin(), raw.end()));
            }
        }
    }
    // One key style and one name per thing: camelCase keys, and the scaling
    // under the names and with the values `info --json` gives.
    std::function<void(const nlohmann::json&)> camelCase = [&](const nlohmann::json& object) {
        for (const auto& item : object.items()) {
            EXPECT_TRUE(std::all_of(item.key().begin(), item.key().end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c));
            })) << item.key();
            if (item.value().is_structured()) camelCase(item.value());
        }
    };
    camelCase(description);
    for (const nlohmann::json& described : description.at("channels")) {
        const auto listed = std::find_if(info.begin(), info.end(), [&](const nlohmann::json& ch) {
            return ch.at("name") == described.at("name");
        });
        ASSERT_NE(listed, info.end()) << described.at("name");
        for (const char* key : {"unit", "yRef", "yOr", "yInc", "xOr", "xInc"})
            EXPECT_EQ(described.at(key), listed->at(key)) << key;
    }
}

// The output's extension picks its format for every format: .npy writes NPY
// arrays and .bin bare binary, whatever the case of the extension (both once
// wrote CSV text with status 0); --format must agree with it.
TEST(ExportByExtension, NpyAndBinPickTheirFormats) {
    TempDir dir;
    ChecksummedFile f = writer::makeChecksummed(Family::Ulmar);
    f.channels[0] = {2.0f, 0.0f, 0, {127, 191, 63}};
    const std::string input = dir.write(writer::build(f), "capture.wfm");
    const ProgramRun npy = runTool({"export", input, "-o", dir.path() + "/v.npy"});
    ASSERT_EQ(npy.status, 0) << npy.err;
    const ProgramRun bin = runTool({"export", input, "--raw", "-o", dir.path() + "/c.BIN"});
    ASSERT_EQ(bin.status, 0) << bin.err;
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"c.json", "c_CH1.bin", "capture.wfm", "v.json", "v_CH1.npy"}));
    const double values[] = {0.0, 4.0, -4.0};
    const std::string expected(reinterpret_cast<const char*>(values), sizeof values);
    std::string header;
    EXPECT_TRUE(npyData(readWholeFile(dir.path() + "/v_CH1.npy"), &header) == expected);
    if (const auto loaded = loadWithNumpy(dir.path() + "/v_CH1.npy", dir)) {
        EXPECT_EQ(loaded->descr, "<f8");
        EXPECT_TRUE(loaded->data == expected);
    }
    EXPECT_EQ(readWholeFile(dir.path() + "/c_CH1.bin"), std::string("\x7f\xbf\x3f"));
    EXPECT_EQ(nlohmann::json::parse(readWholeFile(dir.path() + "/c.json"))["channels"][0]["dtype"], "uint8");

    for (const char* format : {"csv", "raw", "hdf5"}) {
        const ProgramRun clash = runTool({"export", input, "--format", format, "-o", dir.path() + "/x.npy"});
        EXPECT_EQ(clash.status, 2) << format;
        EXPECT_NE(clash.err.find("does not match the extension"), std::string::npos) << clash.err;
    }
    for (const std::string& name : folderEntries(dir.path())) EXPECT_NE(name[0], 'x') << name;
}

// A sample rate of 0 makes xInc infinite: CSV cells that strtod reads back
// as the same non-finite values, and strings in the JSON, which has no infinity.
TEST(ExportNonFinite, ZeroSampleRate) {
    TempDir dir;
    ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    f.channels[0].samples = {127, 128};
    f.timeBase.sampleRate = 0.0f;
    f.timeBase.timeMode = 3;  // xOr 0, so sample 0 lies at 0 * inf = NaN and sample 1 at +inf
    const std::string input = dir.write(writer::build(f));
    ASSERT_EQ(runTool({"export", input, "-o", dir.path() + "/t.csv"}).status, 0);
    const Csv csv = parseCsv(readWholeFile(dir.path() + "/t.csv"));
    ASSERT_EQ(csv.rows.size(), 2u);
    EXPECT_TRUE(std::isnan(number(csv.rows[0][0]))) << csv.rows[0][0];
    EXPECT_EQ(number(csv.rows[1][0]), HUGE_VAL) << csv.rows[1][0];
    // As the README promises: nan and inf, never the -nan of 0 * inf.
    EXPECT_EQ(csv.rows[0][0], "nan");
    EXPECT_EQ(csv.rows[1][0], "inf");
    ASSERT_EQ(runTool({"export", input, "--format", "npy", "-o", dir.path() + "/t"}).status, 0);
    const nlohmann::json description = nlohmann::json::parse(readWholeFile(dir.path() + "/t.json"));
    EXPECT_EQ(description["channels"][0]["xInc"], "Infinity");
    EXPECT_EQ(description["channels"][0]["xOr"], 0.0);
}

// ---- failures leave no output

struct FailingExport {
    std::string name;
    std::vector<std::string> options;  // beyond FILE
    int status;
    std::string reason;  // part of the error line
};

void PrintTo(const FailingExport& c, std::ostream* os) { *os << c.name; }

class FailedExport : public ::testing::TestWithParam<FailingExport> {};

TEST_P(FailedExport, LeavesNoOutputFile) {
    const FailingExport& c = GetParam();
    TempDir dir;
    const std::string input = dir.write(endsEarly(), "capture.wfm");
    const std::string blocker = dir.write({1, 2, 3}, "not-a-folder");
    std::vector<std::string> args{"export", input};
    for (const std::string& option : c.options)
        args.push_back(option == "DIR" ? dir.path() : option == "BLOCKER" ? blocker : option);
    // Relative output names land in the temporary folder.
    for (std::string& a : args)
        if (a.rfind("out", 0) == 0) a = dir.path() + "/" + a;
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 1) {
        EXPECT_EQ(run.err.rfind("wfmtool: " + input + ": ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"capture.wfm", "not-a-folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExport,
    ::testing::Values(
        FailingExport{"CsvFileEndsEarly", {"-o", "out.csv"}, 1, "CH2: sample 200000 of 300000 cannot be read"},
        FailingExport{"NpyFileEndsEarly", {"--format", "npy", "-o", "out"}, 1, "CH2: sample 200000 of 300000"},
        FailingExport{"RawFileEndsEarly", {"--format", "raw", "--raw", "-o", "out"}, 1, "CH2: sample 200000"},
        FailingExport{"OutputFolderIsAFile", {"-c", "1", "-o", "BLOCKER/out.csv"}, 1, "cannot create"},
        FailingExport{"ChannelNotStored", {"-c", "1,4", "-o", "out.csv"}, 1, "CH4 is not stored (stored: CH1, CH2)"},
        FailingExport{"StartBeyondTheEnd", {"-c", "1", "--start", "300001", "-o", "out.csv"}, 1, "beyond the last"},
        FailingExport{"NoSuchChannel", {"-c", "5", "-o", "out.csv"}, 2, "not one of 1, 2, 3, 4"},
        FailingExport{"UnknownFormat", {"--format", "xlsx", "-o", "out.csv"}, 2, "xlsx"}),
    [](const auto& param) { return param.param.name; });

// "-" writes to stdout; a link or a FIFO at the output name is refused, not
// replaced by the final rename, by export and synth alike.
TEST(ExportTarget, StdoutAndNoReplacingOfLinksOrFifos) {
    TempDir dir;
    ChecksummedFile f = writer::makeChecksummed(Family::Ulmar);
    f.channels[0] = {2.0f, 0.0f, 0, {127, 191}};
    const std::string input = dir.write(writer::build(f), "capture.wfm");
    const ProgramRun toStdout = runTool({"export", input, "-o", "-"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, "time_s,CH1_V\n0,0\n1e-06,4\n");

    const std::string real = dir.write({'k', 'e', 'e', 'p'}, "real.csv");
    const std::string link = dir.path() + "/link.csv";
    const std::string fifo = dir.path() + "/fifo.csv";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& target : {link, fifo}) {
        const ProgramRun run = runTool({"export", input, "-o", target});
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
        // Every output of the tool goes through the same atomic writer.
        const ProgramRun synth = runTool({"synth", "-o", target, "--family", "Ulmar"});
        EXPECT_NE(synth.status, 0) << target;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(readWholeFile(real), "keep");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"capture.wfm", "fifo.csv", "link.csv", "real.csv"}));
}

// With a folder among the inputs, -o names a folder and each output is
// named after its input; a bad file fails alone, and a second input that
// would write the same name is refused instead of overwriting the first.
TEST(ExportMany, AFolderOfInputsIntoAnOutputFolder) {
    TempDir in, out;
    ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    f.channels[0] = {1.0f, 0.0f, 0, {127, 159}};
    std::filesystem::create_directories(in.path() + "/sub");
    const std::vector<uint8_t> image = writer::build(f);
    in.write(image, "a.wfm");
    in.write({1, 2, 3}, "bad.wfm");
    in.write(image, "sub/a.wfm");
    in.write(image, "c.wfm");
    const ProgramRun run = runTool({"export", "-j", "3", in.path(), "-o", out.path() + "/csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wfmtool: " + in.path() +
                           "/bad.wfm: rejected: not a waveform file, it begins 01 02 03: Belvo, Corvel, Ulmar, Tavik: "
                           "file is 3 bytes long, a header needs 56\n" +
                           "wfmtool: " + in.path() + "/sub/a.wfm: its output " + out.path() +
                           "/csv/a.csv would also be the output of " + in.path() + "/a.wfm\n");
    EXPECT_EQ(folderEntries(out.path() + "/csv"), (std::vector<std::string>{"a.csv", "c.csv"}));
    EXPECT_EQ(readWholeFile(out.path() + "/csv/c.csv"), "time_s,CH1_V\n0,0\n1e-06,1\n");
}

// ---- memory

TEST(ExportMemory, A512MiBCaptureStaysUnder64MiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer shadow memory would be measured, not the tool";
#endif
    TempDir dir;
    constexpr int32_t kSamples = 512 << 20;
    const std::string input = writeLongCapture(dir.path() + "/long.wfm", kSamples, std::nullopt,
                                               {{0, 7}, {kSamples / 2, 200}, {kSamples - 1, 9}});
    const ProgramRun run = runTool({"export", input, "--format", "raw", "--raw", "-o", dir.path() + "/long"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peakRssKiB, 64 * 1024) << "peak resident set of the export";
    RecordProperty("peak_rss_kib", std::to_string(run.peakRssKiB));
    // The bare codes are the capture: spot-check the ends and the middle.
    std::ifstream codes(dir.path() + "/long_CH1.bin", std::ios::binary | std::ios::ate);
    ASSERT_EQ(static_cast<int64_t>(codes.tellg()), kSamples);
    for (const auto& [at, code] : std::map<int64_t, int>{{0, 7}, {1, 0}, {kSamples / 2, 200}, {kSamples - 1, 9}}) {
        codes.seekg(at);
        EXPECT_EQ(codes.get(), code) << "sample " << at;
    }
}

}  // namespace
}  // namespace ostrel::test
