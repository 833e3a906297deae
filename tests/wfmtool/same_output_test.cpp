// The sped-up paths of export and plot against plain single-threaded
// references written here: the CSV text, the SVG and the NPY bytes of a
// capture of every family are the same for every number of threads and
// every piece size; and a write that fails in the middle of a CSV formatted
// on several threads leaves no file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "tests/wfmtool/tool_fixtures.h"
#include "tools/export_formats/npy_header.h"
#include "tools/wfmtool/array_writer.h"
#include "tools/wfmtool/csv_writer.h"
#include "tools/wfmtool/export_command.h"
#include "tools/wfmtool/export_module.h"
#include "tools/wfmtool/export_table.h"
#include "tools/wfmtool/plot_command.h"

namespace ostrel::test {
namespace {

constexpr int32_t kSamples = 70001;  // crosses every piece size below at an odd place

// One parameter of the suite. The family must match the image, since it decides how the written
// file is opened, and the name ends up in the test's name.
struct Capture {
    std::string name;
    Family family;
    std::vector<uint8_t> image;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing test would print the
// parameter as raw bytes of the struct.
void PrintTo(const Capture& c, std::ostream* os) { *os << c.name; }

// Builds every file in memory, and each test then writes its own copy into a temporary folder.
// Order matters at the end of the list: the test of the tool itself takes the last entry.
std::vector<Capture> captures() {
    std::vector<Capture> all;
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar}) {
        writer::ChecksummedFile f = writer::makeChecksummed(family);
        // Values such as 0.3 and 7.1 have no exact binary form, so a path that rounds or orders
        // its arithmetic differently is likely to show in the text. The two channels get different
        // patterns, so that swapped channels show as well.
        f.channels[0] = {0.3f, 0.7f, 0, patternSamples(kSamples, 1)};
        f.channels[1] = {7.1f, -2.9f, 1, patternSamples(kSamples, 2)};
        f.timeBase.sampleRate = 3e6f;
        f.timeBase.timeOffset = 123456789;
        f.timeBase.originSpan = 777;
        all.push_back({familyName(family), family, writer::build(f)});
    }
    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.channels[0].scale = 0.5f;
    split.splitCapture = patternSamples(kSamples, 3);
    all.push_back({"BelvoSplit", Family::Belvo, writer::build(split)});
    writer::TavikFile tavik = writer::makeTavik();
    // All four channels are filled, each with a pattern and a scale of its own, so a sample taken
    // from a neighbouring channel changes the output.
    for (std::size_t c = 0; c < 4; ++c)
        tavik.channels[c] = {0.25f * static_cast<float>(c + 1), 0.1f, static_cast<uint8_t>(c),
                             patternSamples(kSamples, static_cast<uint8_t>(10 + c))};
    tavik.gigaSampleRate = 0.25f;
    tavik.timeOffset = -987654321;
    all.push_back({"Tavik4", Family::Tavik, writer::build(tavik)});
    writer::TavikFile three = writer::makeTavik();
    // Leaves a gap at channel 2, so a channel's place in the list and its number part ways: the
    // third stored channel is number 3.
    for (std::size_t c : {0u, 1u, 3u})
        three.channels[c] = {1.0f, 0.0f, 0, patternSamples(kSamples, static_cast<uint8_t>(20 + c))};
    all.push_back({"Tavik3", Family::Tavik, writer::build(three)});
    // Time bases whose times take every kind of text: steps of 0.1 s, of 1 ps
    // and of 1000 s, and origins before the trigger.
    for (const auto& [name, rate, offset] :
         {std::tuple{"Corvel10Hz", 10.0f, int64_t{-3}}, std::tuple{"Corvel1THz", 1e12f, int64_t{-123456789}},
          std::tuple{"Corvel1mHz", 1e-3f, int64_t{5}}}) {
        writer::ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
        f.channels[0] = {0.3f, 0.7f, 0, patternSamples(kSamples, 4)};
        // The rate sets the step between samples: 10 Hz gives 0.1 s, 1e12 Hz gives 1 ps and 1e-3
        // Hz gives 1000 s. Short decimals, exponents and large numbers thus all reach the time
        // column.
        f.timeBase.sampleRate = rate;
        f.timeBase.timeOffset = offset;
        all.push_back({name, Family::Corvel, writer::build(f)});
    }
    return all;
}

// Every stored channel of the capture with its samples, read whole.
struct Opened4 {
    // Declared before the channels, which are built from its handle. Members are destroyed in
    // reverse order, so the file outlives them.
    Opened file;
    std::vector<ostrel::wfmtool::OpenChannel> channels;
    std::vector<std::vector<uint8_t>> samples;

    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed open is recorded
    // with EXPECT and the lists stay empty.
    Opened4(Family family, const std::string& path) : file(family, path) {
        EXPECT_TRUE(file);
        if (!file) return;
        for (int32_t n = 0; n < 4; ++n) {
            // Bit n of the mask stands for channel n. A mask of binary 1011 fills the lists with
            // channels 0, 1 and 3, so an index into channels or samples is not a channel number.
            if (!(file.api().wfmGetBm(file.get()) & (1u << n))) continue;
            channels.emplace_back(file.api(), file.get(), n);
            std::vector<uint8_t> all(static_cast<std::size_t>(channels.back().length()));
            channels.back().read(0, all.data(), all.size());
            samples.push_back(std::move(all));
        }
    }
};

// This form of to_chars writes the fewest digits that read back as the same double, so equal text
// means equal values. The longest such text is well under 64 characters, which is why the error
// code is not looked at.
std::string shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The CSV one row at a time, each number from the getters' formulas.
std::string referenceCsv(const Opened4& o, int64_t start, int64_t count, int64_t every, bool relative, bool raw) {
    // Indexed by the unit number in the channel's scaling, so that number must lie in 0..3. With
    // raw codes the column is headed "code" and the unit is not used.
    const char* units[] = {"V", "A", "unit2", "unit3"};
    std::string text = "time_s";
    for (const ostrel::wfmtool::OpenChannel& c : o.channels)
        text += "," + c.name() + "_" + (raw ? std::string("code") : units[c.scaling().unit]);
    text += "\n";
    // The step counts from start, not from sample 0. Start 12345, count 40000 and every 3 give
    // rows for 12345, 12348 and so on, 13334 in all. A count of 0 leaves the header alone.
    for (int64_t i = start; i < start + count; i += every) {
        // The time column comes from the first channel's scaling for the whole row.
        const ostrel::wfmtool::ChannelScaling& s = o.channels.front().scaling();
        // Each time is a product of the index, not a running sum, which would gather rounding
        // errors over 70001 rows. Relative times start at 0: from start 10, sample 12 stands at 2
        // * xInc.
        text += shortest(relative ? static_cast<double>(i - start) * s.xInc : s.xOr + static_cast<double>(i) * s.xInc);
        for (std::size_t c = 0; c < o.channels.size(); ++c) {
            const uint8_t code = o.samples[c][static_cast<std::size_t>(i)];
            const ostrel::wfmtool::ChannelScaling& cs = o.channels[c].scaling();
            // The subtraction is done in signed 64-bit integers, as codes below the reference give
            // negative levels: with yRef 127 and yOr 0, code 100 becomes -27 * yInc. Only the last
            // step is in floating point.
            text += "," + (raw ? std::to_string(code)
                               : shortest(static_cast<double>(int64_t{code} - cs.yRef - cs.yOr) * cs.yInc));
        }
        text += "\n";
    }
    return text;
}

// The channels over [start, start + count) through a writer of the tool into
// OutputSet files, as export runs it.
void writeWith(ostrel::export_formats::WriterFn writer, const std::string& out,
               const std::vector<ostrel::wfmtool::OpenChannel>& channels, ostrel::wfmtool::SampleRange range,
               const ostrel::wfmtool::ExportRequest& request, unsigned threads, std::size_t piece) {
    // The file name and family given here are fixed text, the same for a capture of any family.
    ostrel::wfmtool::SourceFile source{nullptr, nullptr, "capture.wfm", "Corvel", threads};
    const auto d = ostrel::wfmtool::describeExport(source, channels, range, request);
    // Starts at the range's first sample, so the writer is handed the samples from there on and
    // not from the start of the file.
    ostrel::wfmtool::ChannelSamples samples(channels, range.start);
    // The order of these three matters: the output set refers to the guard and the files to the
    // output set, so each must be built after, and destroyed before, the one it uses.
    ostrel::wfmtool::InterruptGuard guard;
    ostrel::wfmtool::OutputSet output(guard);
    ostrel::wfmtool::OutputSetFiles files(output);
    ostrel::export_formats::WriteOptions options;
    options.threads = threads;
    options.pieceSamples = piece;
    writer(out, d, samples, files, options);
    // Reached only if the writer returned; an exception passes it by and fails the test. The
    // callers read their files back only after this.
    output.commit();
}

// Each TEST_P on this fixture runs once for every entry of captures().
class SameOutput : public ::testing::TestWithParam<Capture> {};

TEST_P(SameOutput, CsvForAnyThreadsAndPieces) {
    TempDir dir;
    const Opened4 o(GetParam().family, dir.write(GetParam().image, "capture.wfm"));
    // The four shapes cover the whole capture, a range inside it thinned to every third sample
    // with relative times, raw codes thinned to 70 rows and running to the last sample, and an
    // empty range whose file is the header alone.
    struct Shape {
        int64_t start, count, every;
        bool relative, raw;
    };
    for (const Shape& shape : {Shape{0, kSamples, 1, false, false}, Shape{12345, 40000, 3, true, false},
                               Shape{1, kSamples - 1, 1000, false, true}, Shape{7, 0, 1, false, false}}) {
        // Worked out once for each shape, outside the loops over threads and pieces, since neither
        // may change a byte of it.
        const std::string expected = referenceCsv(o, shape.start, shape.count, shape.every, shape.relative, shape.raw);
        for (unsigned threads : {0u, 1u, 3u, 8u})
            for (int64_t span : {int64_t{1}, int64_t{97}, int64_t{4099}, ostrel::wfmtool::kCsvSpanSamples}) {
                ostrel::wfmtool::ExportRequest request;
                request.rawCodes = shape.raw;
                request.every = shape.every;
                request.relative = shape.relative;
                // Pieces of one sample are still tried with the two thinned shapes and with the
                // empty range.
                if (span == 1 && shape.every == 1 && shape.count > 1000) continue;  // slow, and 97 shows the same
                const std::string out = dir.path() + "/out.csv";
                writeWith(ostrel::wfmtool::writeCsv, out, o.channels, {shape.start, shape.count}, request, threads,
                          static_cast<std::size_t>(span));
                ASSERT_EQ(readWholeFile(out), expected)
                    << "start " << shape.start << ", every " << shape.every << ", " << threads << " threads, "
                    << "pieces of at most " << span << " samples";
            }
    }
}

// Each column's extremes, first and last, sample by sample.
ostrel::wfmtool::PlotPicture referencePicture(const Opened4& o, int64_t start, int64_t count) {
    // Holds the picture that the tool's own tracing must reproduce. The title may be any text,
    // because the tests copy this picture and replace nothing but its traces.
    ostrel::wfmtool::PlotPicture expected;
    expected.title = "reference";
    expected.start = start;
    expected.count = count;
    constexpr uint64_t kColumns = ostrel::wfmtool::ScreenLayout::kWidth;
    for (std::size_t c = 0; c < o.channels.size(); ++c) {
        std::vector<ostrel::wfmtool::ColumnExtent> columns(kColumns);
        uint64_t column = 0;  // column k from sample floor(k * count / kColumns)
        for (int64_t i = 0; i < count; ++i) {
            // A loop and not a single step, because with fewer samples than columns several
            // columns start at the same sample and the last of them takes it. With 1000 columns, a
            // lone sample lands in column 999 and the others stay empty.
            while (column + 1 < kColumns &&
                   (column + 1) * static_cast<uint64_t>(count) / kColumns <= static_cast<uint64_t>(i))
                ++column;
            ostrel::wfmtool::ColumnExtent& e = columns[static_cast<std::size_t>(column)];
            const uint8_t v = o.samples[c][static_cast<std::size_t>(start + i)];
            // Has to be asked before min and max take the sample in, as the column no longer
            // counts as empty after that.
            if (e.empty()) e.first = v;
            e.min = std::min(e.min, v);
            e.max = std::max(e.max, v);
            e.last = v;
        }
        // The 25 is the value the tests also hand to traceChannels, so a difference between the
        // pictures comes from the columns.
        expected.traces.push_back({o.channels[c].number(), o.channels[c].scaling(), 25, columns});
    }
    return expected;
}

TEST_P(SameOutput, SvgForAnyThreadsAndPieces) {
    TempDir dir;
    const Opened4 o(GetParam().family, dir.write(GetParam().image, "capture.wfm"));
    // The second range has fewer samples than the screen has columns and the third a single one,
    // so empty columns are drawn too.
    for (const auto& [start, count] : std::vector<std::pair<int64_t, int64_t>>{{0, kSamples}, {333, 999}, {5, 1}}) {
        const ostrel::wfmtool::PlotPicture expected = referencePicture(o, start, count);
        const std::string svg = ostrel::wfmtool::renderSvg(expected);
        for (unsigned threads : {0u, 2u, 5u})
            for (std::size_t piece : {std::size_t{1000}, std::size_t{4099}, ostrel::wfmtool::plotPieceSamples(1)}) {
                // Starts as a copy so that title and range agree, and the traces alone can make
                // the SVG differ.
                ostrel::wfmtool::PlotPicture picture = expected;
                picture.traces = ostrel::wfmtool::traceChannels(o.channels, 25, start, count, threads, nullptr, piece);
                ASSERT_EQ(ostrel::wfmtool::renderSvg(picture), svg)
                    << "samples " << start << "+" << count << ", " << threads << " threads, pieces of " << piece;
            }
    }
}

// Columns of thousands of samples, each reduced in the widest vectors, with
// lone extremes on both sides of every column's and every piece's edge.
TEST(SameOutputOfLongColumns, SvgOfAPlainAndAStridedChannel) {
    // Some 2000 samples for each of 1000 columns, with 3 left over so that the columns are not all
    // equally long.
    constexpr int32_t kLong = 2'000'003;
    std::vector<uint8_t> samples = patternSamples(kLong, 4);
    for (uint8_t& v : samples) v = static_cast<uint8_t>(110 + v % 16);  // inside the screen, below the spikes
    // The sample at edge is the first of column c and the one before it the last of column c - 1.
    // With 1000 columns, c = 1 puts 150 at sample 1999 and 90 at 2000, and c = 2 puts 90 at 3999
    // and 150 at 4000. Column 1 therefore has 90 at both ends and column 2 has 150, so a sample
    // counted one column off brings in an extreme that its column otherwise lacks.
    for (int64_t c = 1; c < ostrel::wfmtool::ScreenLayout::kWidth; ++c) {
        const auto edge = static_cast<std::size_t>(c * kLong / ostrel::wfmtool::ScreenLayout::kWidth);
        samples[edge - 1] = static_cast<uint8_t>(c % 2 ? 150 : 90);
        samples[edge] = static_cast<uint8_t>(c % 2 ? 90 : 150);
    }
    // (The Tavik file's two channels share a piece of plotPieceSamples(2) samples.)
    for (std::size_t edge = ostrel::wfmtool::plotPieceSamples(2); edge < samples.size();
         edge += ostrel::wfmtool::plotPieceSamples(2))
        samples[edge - 1] = 100, samples[edge] = 140;
    writer::ChecksummedFile plain = writer::makeChecksummed(Family::Corvel);
    plain.channels[0].samples = samples;
    writer::TavikFile strided = writer::makeTavik();
    strided.channels[0].samples = samples;
    // A second channel with another pattern makes the stored samples of channel 0 lie apart, and a
    // read that slips to the neighbour shows.
    strided.channels[2].samples = patternSamples(kLong, 5);
    TempDir dir;
    for (const auto& [family, image] :
         {std::pair{Family::Corvel, writer::build(plain)}, std::pair{Family::Tavik, writer::build(strided)}}) {
        const Opened4 o(family, dir.write(image, std::string(familyName(family)) + ".wfm"));
        // The second range moves both the start and the column width, so the planted extremes fall
        // at changing places inside the columns and not only at their ends.
        for (const auto& [start, count] : std::vector<std::pair<int64_t, int64_t>>{{0, kLong}, {4097, kLong - 9000}}) {
            const ostrel::wfmtool::PlotPicture expected = referencePicture(o, start, count);
            ostrel::wfmtool::PlotPicture picture = expected;
            picture.traces = ostrel::wfmtool::traceChannels(o.channels, 25, start, count, 0, nullptr);
            // The columns are compared before the SVG text so that a failure names the trace and
            // the column. First and last are compared as well as the extremes.
            for (std::size_t t = 0; t < picture.traces.size(); ++t)
                for (std::size_t c = 0; c < picture.traces[t].columns.size(); ++c) {
                    const auto& got = picture.traces[t].columns[c];
                    const auto& want = expected.traces[t].columns[c];
                    ASSERT_EQ(std::tuple(got.min, got.max, got.first, got.last),
                              std::tuple(want.min, want.max, want.first, want.last))
                        << familyName(family) << ", samples " << start << "+" << count << ", trace " << t << ", column "
                        << c;
                }
            EXPECT_EQ(ostrel::wfmtool::renderSvg(picture), ostrel::wfmtool::renderSvg(expected))
                << familyName(family) << ", samples " << start << "+" << count;
        }
    }
}

TEST_P(SameOutput, NpyForAnyThreadsAndPieces) {
    TempDir dir;
    const Opened4 o(GetParam().family, dir.write(GetParam().image, "capture.wfm"));
    // Neither end falls on a piece boundary: 69984 samples make 17 pieces of 4099 and a last one
    // of 301.
    const int64_t start = 17, count = kSamples - 17;
    for (bool raw : {false, true}) {
        std::vector<std::string> expected;
        for (std::size_t c = 0; c < o.channels.size(); ++c) {
            // The header announces single bytes or little-endian doubles. The values are appended
            // below as they lie in memory, so the expected bytes hold on a little-endian machine.
            std::string bytes =
                ostrel::export_formats::npyHeader(raw ? "|u1" : "<f8", "(" + std::to_string(count) + ",)");
            const ostrel::wfmtool::ChannelScaling& s = o.channels[c].scaling();
            for (int64_t i = start; i < start + count; ++i) {
                const uint8_t code = o.samples[c][static_cast<std::size_t>(i)];
                const double value = static_cast<double>(int64_t{code} - s.yRef - s.yOr) * s.yInc;
                if (raw)
                    bytes.push_back(static_cast<char>(code));
                else
                    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
            }
            expected.push_back(bytes);
        }
        for (unsigned threads : {0u, 3u})
            for (std::size_t piece : {std::size_t{4099}, ostrel::wfmtool::kArrayPieceSamples}) {
                std::vector<std::string> files;
                ostrel::wfmtool::ExportRequest request;
                request.rawCodes = raw;
                writeWith(ostrel::wfmtool::writeNpy, dir.path() + "/x.npy", o.channels, {start, count}, request,
                          threads, piece);
                // The writer makes one file for each channel and puts the channel's name before
                // the extension, so x.npy itself is not what is read back. The list follows the
                // order of the channels, as expected does.
                for (const ostrel::wfmtool::OpenChannel& c : o.channels)
                    files.push_back(dir.path() + "/x_" + c.name() + ".npy");
                for (std::size_t c = 0; c < files.size(); ++c)
                    ASSERT_EQ(readWholeFile(files[c]), expected[c])
                        << "channel " << c << (raw ? ", codes, " : ", values, ") << threads << " threads, pieces of "
                        << piece;
            }
    }
}

// The module's writers that work beside their writes (WAV's interleaving,
// the zip archives' file): a WAV file is the same byte for byte for every
// piece size and number of threads, but for the time in its PEAK chunk; NumPy
// bundles and sigrok sessions (whose entries carry the time they were
// written) are written whole each time.
#ifdef OSTREL_WFM_EXPORT_MODULE
// A WAV file's bytes without the time its float peaks were written (the PEAK
// chunk's second word), which two writes need not share.
std::string wavWithoutPeakTime(std::string bytes) {
    // From the chunk's start there are 4 bytes of name, 4 of size and 4 of version, which puts the
    // time at offset 12. It is overwritten with zeros and not cut out, so all other bytes keep
    // their places. A file without the chunk is returned as it is.
    const std::size_t peak = bytes.find("PEAK");
    if (peak != std::string::npos && peak + 16 <= bytes.size()) bytes.replace(peak + 12, 4, 4, '\0');
    return bytes;
}

TEST_P(SameOutput, ModuleWritersForAnyThreadsAndPieces) {
    TempDir dir;
    const Opened4 o(GetParam().family, dir.write(GetParam().image, "capture.wfm"));
    // Loaded once for the whole test and declared before the lambdas, which look up their writers
    // in it by symbol.
    ostrel::wfmtool::LoadedWriters module(OSTREL_WFM_EXPORT_MODULE);
    // False when the format refuses the capture (a rate below 1 Hz).
    const auto write = [&](const char* symbol, const std::string& out, bool raw, unsigned threads, std::size_t piece) {
        ostrel::wfmtool::SourceFile source{nullptr, nullptr, "capture.wfm", "Corvel", threads};
        ostrel::wfmtool::ExportRequest request;
        request.rawCodes = raw;
        const auto d = ostrel::wfmtool::describeExport(source, o.channels, {0, kSamples}, request);
        std::string refusal;
        // The refusal comes back as text, and an empty string means that the format takes the
        // capture. It is asked before anything is written.
        module.writer(symbol).refusal(d, refusal);
        if (!refusal.empty()) return false;
        ostrel::wfmtool::ChannelSamples samples(o.channels, 0);
        ostrel::export_formats::WriteOptions options;
        options.threads = threads;
        options.pieceSamples = piece;
        std::string stated;
        std::exception_ptr failure;
        // A failed write is handed over as an exception pointer and thrown again here. It
        // therefore fails the test and cannot be mistaken for a refusal, which returns false.
        if (!module.writer(symbol).write(out, d, samples, options, stated, failure)) std::rethrow_exception(failure);
        return true;
    };
    const auto symbol = [](ostrel::wfmtool::ExportFormat format) {
        return ostrel::wfmtool::exportFormatEntry(format).moduleSymbol;
    };
    using Format = ostrel::wfmtool::ExportFormat;
    for (bool raw : {false, true}) {
        const std::string whole = dir.path() + "/whole.wav";
        // The reference for the rest: one thread and a piece of 1048576 samples, which holds all
        // 70001 at once. A refusal skips the remaining formats for this capture as well.
        if (!write(symbol(Format::Wav), whole, raw, 1, std::size_t{1} << 20)) continue;
        const std::string expected = wavWithoutPeakTime(readWholeFile(whole));
        // Keeps the comparisons below from passing on files that hold no samples: even codes need
        // a byte for each one.
        ASSERT_GT(expected.size(), static_cast<std::size_t>(kSamples));
        // A piece of 70000 leaves a last piece of a single sample, and 4099 leaves one of 318.
        for (unsigned threads : {0u, 3u})
            for (std::size_t piece : {std::size_t{1}, std::size_t{4099}, std::size_t{70000}}) {
                if (piece == 1 && raw) continue;  // slow, and the values show the same
                const std::string out = dir.path() + "/pieces.wav";
                write(symbol(Format::Wav), out, raw, threads, piece);
                ASSERT_EQ(wavWithoutPeakTime(readWholeFile(out)), expected)
                    << (raw ? "codes, " : "values, ") << threads << " threads, pieces of " << piece;
            }
        for (std::size_t piece : {std::size_t{4099}, std::size_t{1} << 20}) {
            ASSERT_TRUE(write(symbol(Format::Npz), dir.path() + "/x.npz", raw, 3, piece));
            EXPECT_GT(std::filesystem::file_size(dir.path() + "/x.npz"), static_cast<uintmax_t>(kSamples));
            if (raw) continue;  // a session holds values only
            ASSERT_TRUE(write(symbol(Format::SigrokSession), dir.path() + "/x.sr", raw, 3, piece));
            EXPECT_GT(std::filesystem::file_size(dir.path() + "/x.sr"), static_cast<uintmax_t>(kSamples));
        }
    }
}
#endif

// The capture's name becomes the end of the test's name, as in
// EveryFamily/SameOutput.CsvForAnyThreadsAndPieces/Tavik4. Names must therefore be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFamily, SameOutput, ::testing::ValuesIn(captures()),
                         [](const auto& param) { return param.param.name; });

// The tool itself, on several threads, writes what the reference writes.
TEST(SameOutputOfTheTool, CsvOnSeveralThreads) {
    TempDir dir;
    // The last entry is Corvel1mHz, with about 1000 s between samples, so taking every second one
    // gives relative times in steps of about 2000 s. Its own family field is used to open it
    // below.
    const Capture tavik = captures().back();
    const std::string input = dir.write(tavik.image, "capture.wfm");
    const std::string out = dir.path() + "/out.csv";
    const ProgramRun run =
        runTool({"-j", "4", "export", input, "-o", out, "--every", "2", "--relative", "--start", "10"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Opened4 o(tavik.family, input);  // after the run: an open holds the file
    // Without an end the export runs to the last sample: rows for 10, 12 and so on up to 70000,
    // 34996 in all.
    EXPECT_EQ(readWholeFile(out), referenceCsv(o, 10, kSamples - 10, 2, true, false));
    const ProgramRun npy = runTool({"export", input, "--format", "npy", "--every", "2", "-o", dir.path() + "/x"});
    EXPECT_EQ(npy.status, 2) << "--every is for CSV only";
}

// A file size limit stops the write in the middle of a CSV formatted on
// several threads: the error is reported and no file is left.
TEST(SameOutputOfTheTool, AWriteFailingInTheMiddleLeavesNoFile) {
    TempDir dir;
    writer::ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    // With two channels a row takes at least six bytes: three numbers of one digit or more, two
    // commas and a newline. So 1048576 rows come to 6 MiB or more, which is sure to pass the 4 MiB
    // limit partway through.
    f.channels[0] = {0.3f, 0.7f, 0, patternSamples(1 << 20, 1)};
    f.channels[1] = {7.1f, -2.9f, 0, patternSamples(1 << 20, 2)};
    const std::string input = dir.write(writer::build(f), "capture.wfm");
    // By default SIGXFSZ ends a process that writes past its file size limit. With the signal
    // ignored the write fails with EFBIG instead, and its text is the "File too large" looked for
    // below. An ignored signal and a resource limit both stay in force across an exec.
    const ProgramRun run = runTool({"-j", "4", "export", input, "-o", dir.path() + "/out.csv"}, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4u << 20, 4u << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("wfmtool: " + input + ": cannot write ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    // The input is the only entry allowed, so neither a partial CSV nor a temporary file under
    // another name may stay behind.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"capture.wfm"}));
}

}  // namespace
}  // namespace ostrel::test
