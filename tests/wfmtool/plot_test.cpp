// wfmtool plot through the built binary: the SVG rendered by headless
// Chromium and its pixels checked (a square wave's levels, a one-sample spike
// among 100 million), the labels worked out by hand, the size and memory that
// do not grow with the capture, and the min/max pass on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>

#include "tests/wfmtool/png_image.h"
#include "tests/wfmtool/tool_fixtures.h"
#include "tools/wfmtool/minmax.h"

namespace ostrel::test {
namespace {

// The screen as the tool draws it, typed out here: 100 pixels per division,
// the screen's top-left corner at (100, 50), the centre line on row 450.
constexpr int kPictureWidth = 1200;
constexpr int kPictureHeight = 940;
constexpr int kScreenLeft = 100;
constexpr int kCentreRow = 450;
constexpr Rgb kChannel1Colour{0xf5, 0xd9, 0x0a};
constexpr Rgb kBackground{0x0b, 0x0f, 0x14};

std::string findChromium() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, colon - at) + "/chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return {};
}

// The SVG as headless Chromium renders it at 100 %.
std::optional<PngImage> render(const std::string& svg, const TempDir& dir) {
    const std::string chromium = findChromium();
    if (chromium.empty()) return std::nullopt;
    TempDir profile;
    const std::string png = dir.path() + "/screen.png";
    std::vector<std::string> args{"/usr/bin/timeout",
                                  "120",
                                  chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--no-first-run",
                                  "--hide-scrollbars",
                                  "--user-data-dir=" + profile.path(),
                                  "--screenshot=" + png,
                                  "--window-size=" + std::to_string(kPictureWidth) + "," +
                                      std::to_string(kPictureHeight)};
    // Chromium refuses to run as root inside its sandbox.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + svg);
    const ProgramRun run = runProgram(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string error;
    auto image = PngImage::decode(readWholeFile(png), &error);
    EXPECT_TRUE(image) << error;
    if (image) {
        EXPECT_EQ(image->width(), kPictureWidth);
        EXPECT_EQ(image->height(), kPictureHeight);
    }
    return image;
}

// NOLINTBEGIN(bugprone-macro-parentheses): var names the constant it declares
#define RENDER_OR_SKIP(var, svg, dir)                                            \
    const auto var = render(svg, dir);                                           \
    if (!var) {                                                                  \
        if (findChromium().empty()) GTEST_SKIP() << "chromium is not installed"; \
        FAIL() << "no screenshot";                                               \
    }
// NOLINTEND(bugprone-macro-parentheses)

// The pixel column of the screen column c.
int x(int column) { return kScreenLeft + column; }

// 10000 samples at 100 MS/s, 0.2 V/div (32 levels per division): five periods
// of a square wave 1.5 divisions above the centre (code 127 + 48) and 2.5
// below (127 - 80), off the grid lines.
std::string squareWave(TempDir& dir) {
    writer::ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    f.channels[0].scale = 0.2f;
    for (int i = 0; i < 10000; ++i) f.channels[0].samples.push_back((i / 1000) % 2 == 0 ? 175 : 47);
    f.timeBase.sampleRate = 1e8f;
    f.timeBase.originSpan = 10000;  // time 0 in the middle of the screen
    return dir.write(writer::build(f), "square.wfm");
}

TEST(PlotPixels, SquareWaveLevelsStandAtTheirRows) {
    TempDir dir;
    const std::string svg = dir.path() + "/square.svg";
    const ProgramRun run = runTool({"plot", squareWave(dir), "-o", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    RENDER_OR_SKIP(image, svg, dir);
    // Sample i falls into screen column i / 10: high in columns 0..99, low in 100..199, ...
    const int highRow = kCentreRow - 150, lowRow = kCentreRow + 250;
    for (int column : {5, 50, 250, 480, 850}) {
        EXPECT_EQ(image->at(x(column), highRow), kChannel1Colour) << "high, column " << column;
        EXPECT_FALSE(image->at(x(column), highRow - 3) == kChannel1Colour) << "column " << column;
        EXPECT_FALSE(image->at(x(column), highRow + 3) == kChannel1Colour) << "column " << column;
        EXPECT_FALSE(image->at(x(column), lowRow) == kChannel1Colour) << "column " << column;
    }
    for (int column : {150, 350, 777, 950}) {
        EXPECT_EQ(image->at(x(column), lowRow), kChannel1Colour) << "low, column " << column;
        EXPECT_FALSE(image->at(x(column), highRow) == kChannel1Colour) << "column " << column;
    }
    // Outside the screen nothing of the trace shows.
    EXPECT_EQ(image->at(50, highRow), kBackground);
}

TEST(PlotPixels, OneSampleSpikeIn100MillionShows) {
    TempDir dir;
    constexpr int32_t kSamples = 100000000;
    constexpr int32_t kSpikeAt = 61234567;  // screen column 61234567 * 1000 / 1e8 = 612
    const std::string input = writeLongCapture(dir.path() + "/spike.wfm", kSamples, uint8_t{127}, {{kSpikeAt, 215}});
    const std::string svg = dir.path() + "/spike.svg";
    const ProgramRun run = runTool({"plot", input, "-o", svg});
    ASSERT_EQ(run.status, 0) << run.err;

    // A few thousand points whatever the length: four per column at most.
    const std::string text = readWholeFile(svg);
    EXPECT_LT(text.size(), 64u * 1024u);
    const std::smatch points = [&] {
        std::smatch m;
        std::regex_search(text, m, std::regex("points=\"([^\"]*)\""));
        return m;
    }();
    ASSERT_FALSE(points.empty());
    const std::string list = points[1];
    EXPECT_LE(std::count(list.begin(), list.end(), ','), 4000);

    RENDER_OR_SKIP(image, svg, dir);
    // Code 215 is 88 levels, 2.75 divisions, above the centre: row 175.
    const int spikeTop = kCentreRow - 275;
    for (int row = spikeTop; row < kCentreRow; row += 5)
        EXPECT_EQ(image->at(x(612), row), kChannel1Colour) << "spike, row " << row;
    EXPECT_FALSE(image->at(x(612), spikeTop - 3) == kChannel1Colour);
    EXPECT_FALSE(image->at(x(611), kCentreRow - 100) == kChannel1Colour);
    EXPECT_FALSE(image->at(x(613), kCentreRow - 100) == kChannel1Colour);
    EXPECT_EQ(image->at(x(300), kCentreRow), kChannel1Colour) << "the flat line on the centre";
}

// The legend and axes, worked out by hand: 0.2 V/div, the grid lines at
// -0.8 V .. 0.8 V; 10000 samples at 100 MS/s span 100 µs, from -50 µs.
TEST(PlotSvg, LabelsInEngineeringUnits) {
    TempDir dir;
    const std::string svg = dir.path() + "/square.svg";
    ASSERT_EQ(runTool({"plot", squareWave(dir), "-o", svg}).status, 0);
    const std::string text = readWholeFile(svg);
    for (const char* label : {">CH1  200 mV/div<", ">10 µs/div, 10000 samples<", ">800 mV<", ">-800 mV<", ">400 mV<",
                              ">0 V<", ">-50 µs<", ">-10 µs<", ">0 s<", ">40 µs<", ">50 µs<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
}

TEST(PlotMemory, A512MiBCaptureStaysUnder64MiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer shadow memory would be measured, not the tool";
#endif
    TempDir dir;
    const std::string input = writeLongCapture(dir.path() + "/long.wfm", 512 << 20, std::nullopt);
    const ProgramRun run = runTool({"plot", input, "-o", dir.path() + "/long.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peakRssKiB, 64 * 1024);
    RecordProperty("peak_rss_kib", std::to_string(run.peakRssKiB));
}

// The min/max pass against a plain reference, fed in pieces of every size,
// with more and with fewer samples than columns.
TEST(MinMaxColumns, EverySampleLandsInItsColumn) {
    std::mt19937 random(7);
    for (const auto& [count, columns] : std::vector<std::pair<uint64_t, uint32_t>>{
             {10000, 1000}, {12345, 1000}, {999, 1000}, {7, 1000}, {1, 3}, {100003, 7}}) {
        std::vector<uint8_t> samples(count);
        for (uint8_t& s : samples) s = static_cast<uint8_t>(random());
        ostrel::wfmtool::MinMaxColumns pass(count, columns);
        for (std::size_t at = 0; at < count;) {
            const std::size_t n = std::min<std::size_t>(count - at, 1 + random() % 3000);
            pass.add(samples.data() + at, n);
            at += n;
        }
        std::vector<ostrel::wfmtool::ColumnExtent> expected(columns);
        std::vector<uint64_t> firstIn(columns, count), lastIn(columns, 0);
        std::size_t column = 0;
        for (uint64_t i = 0; i < count; ++i) {
            // Column c from sample floor(c * count / columns): the last column starting at or before i.
            while (column + 1 < columns && (column + 1) * count / columns <= i) ++column;
            const std::size_t c = column;
            firstIn[c] = std::min(firstIn[c], i);
            lastIn[c] = i;
            ostrel::wfmtool::ColumnExtent& e = expected[c];
            e.min = std::min(e.min, samples[i]);
            e.max = std::max(e.max, samples[i]);
        }
        ASSERT_EQ(pass.columns().size(), columns);
        EXPECT_EQ(pass.samplesSeen(), count);
        for (uint32_t c = 0; c < columns; ++c) {
            ASSERT_EQ(pass.columns()[c].min, expected[c].min) << count << " samples, column " << c;
            ASSERT_EQ(pass.columns()[c].max, expected[c].max) << count << " samples, column " << c;
            if (expected[c].empty()) continue;
            ASSERT_EQ(pass.columns()[c].first, samples[firstIn[c]]) << count << " samples, column " << c;
            ASSERT_EQ(pass.columns()[c].last, samples[lastIn[c]]) << count << " samples, column " << c;
        }
    }
}

}  // namespace
}  // namespace ostrel::test
