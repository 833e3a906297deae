// The pyramid against a plain min/max over the same samples, its memory, and
// what a request costs in reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "tests/support/test_support.h"
#include "tests/viewer/viewed_files.h"
#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::test {
namespace {

using viewer::ChannelSource;
using viewer::Extent;
using viewer::MinMaxPyramid;

// Samples with a few lone extremes, so a column that misses one sample shows it.
std::vector<uint8_t> spiky(std::size_t n, uint32_t seed) {
    // n must not be 0, because the positions of the extremes are taken modulo n; a caller that
    // needs no samples passes an empty vector instead.
    std::vector<uint8_t> s(n);
    std::mt19937 rng(seed);
    for (auto& v : s) v = static_cast<uint8_t>(100 + rng() % 50);
    // The ordinary samples lie in 100 to 149, the extremes in 0 to 2 or 253 to 255, so an extreme
    // decides the minimum or maximum of its column. The + 1 gives even a single sample one
    // extreme; 300,001 samples get 301, some possibly on the same position.
    for (std::size_t k = 0; k < n / 997 + 1; ++k)
        s[rng() % n] = static_cast<uint8_t>(rng() % 2 ? 255 - rng() % 3 : rng() % 3);
    return s;
}

// A Corvel file of the samples, opened, with its channel.
struct Fixture {
    explicit Fixture(const std::vector<uint8_t>& samples, Family family = Family::Corvel)
        : path(makeFile(samples, family)), file(family, path), channel(file.api(), file.get(), 0), api(file.api()) {}
    // Tavik files have a writer of their own, and the other families share the checksummed one.
    // Only the first channel's samples are replaced; the rest of the file stays as the writer
    // makes it by default.
    static std::string makeFile(const std::vector<uint8_t>& samples, Family family) {
        if (family == Family::Tavik) {
            writer::TavikFile t = writer::makeTavik();
            t.channels[0].samples = samples;
            return Dir().write(writer::build(t));
        }
        writer::ChecksummedFile f = writer::makeChecksummed(family);
        f.channels[0].samples = samples;
        return Dir().write(writer::build(f));
    }
    // One directory for all fixtures, made at the first use and kept until the program ends, so a
    // file outlives the fixture that wrote it.
    static TempDir& Dir() {
        static TempDir dir;
        return dir;
    }
    // Points at this fixture's api and channel and owns neither, so the fixture must outlive the
    // source and whatever reads through it.
    ChannelSource source() const { return {&api, channel.get(), nullptr}; }
    // The order of these members matters: they are built from top to bottom, the file from the
    // path and the channel from the file, and destroyed in reverse, so the channel goes before the
    // file it belongs to.
    std::string path;
    Opened file;
    OpenedChannel channel;
    WfmLoaderApi api;
};

// The column rule, written out again: first + floor(c * count / width), the
// inner boundaries moved down to a multiple of 256 when a column holds 16384
// samples or more.
uint64_t boundary(uint64_t first, uint64_t count, uint64_t width, uint64_t c) {
    // With first 0, count 4,194,304 and width 7, a column holds 599,186 samples, so boundary 1
    // moves from 599,186 down to 599,040, which is 2340 * 256. With width 1000 a column holds 4194
    // and the boundary stays at 4194.
    const uint64_t plain = first + c * count / width;
    // The outer two boundaries never move, so the columns together cover exactly the window. An
    // inner one moves by at most 255 while its neighbours are at least 16384 away, so no column
    // becomes empty and none overlap.
    if (c == 0 || c == width || count / width < 16384) return plain;
    return std::max(first, plain - plain % 256);
}

// Needs width from 1 to count: then each column holds at least one sample, and no extent is left
// as it was constructed.
std::vector<Extent> plainColumns(const std::vector<uint8_t>& s, uint64_t first, uint64_t count, uint32_t width) {
    std::vector<Extent> out(width);
    for (uint32_t c = 0; c < width; ++c)
        for (uint64_t i = boundary(first, count, width, c); i < boundary(first, count, width, c + 1); ++i)
            out[c].add({s[i], s[i]});
    return out;
}

// An ASSERT in here ends only this helper. The calling test is marked as failed but goes on with
// its next window.
void expectSame(const std::vector<Extent>& got, const std::vector<Extent>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t c = 0; c < got.size(); ++c) {
        ASSERT_EQ(got[c].min, want[c].min) << what << ", column " << c;
        ASSERT_EQ(got[c].max, want[c].max) << what << ", column " << c;
    }
}

TEST(Pyramid, ColumnsEqualAPlainMinMaxForRandomWindowsAndWidths) {
    std::mt19937_64 rng(7);
    // The sizes lie just below, at and just above 256, where a channel goes from a partial bucket
    // to a full one and then to a second; the two large ones leave a partial last bucket.
    for (const std::size_t n : {1u, 255u, 256u, 257u, 4096u, 300001u, 2000003u}) {
        const auto samples = spiky(n, static_cast<uint32_t>(n));
        Fixture fx(samples);
        ASSERT_TRUE(fx.channel);
        const auto pyramid = MinMaxPyramid::build(fx.source());
        ASSERT_TRUE(pyramid);
        ASSERT_EQ(pyramid->samples(), n);
        for (int trial = 0; trial < 60; ++trial) {
            // Trial 0 takes the whole channel. In the others first stays below n, so n - first is
            // at least 1 and the modulo for count never divides by zero.
            const uint64_t first = trial == 0 ? 0 : rng() % n;
            const uint64_t count = trial == 0 ? n : 1 + rng() % (n - first);
            // Widths around one and around a bucket's worth of samples per column.
            const uint64_t choices[] = {1, count, count / 256 + 1, count / 257 + 1, 1 + rng() % count, 2000};
            // Takes the six choices in turn, ten trials each. The limit to count matters for the
            // fixed 2000, since columns refuses more columns than samples.
            const uint32_t width = static_cast<uint32_t>(std::min<uint64_t>(choices[trial % 6], count));
            const std::string what = "n " + std::to_string(n) + ", first " + std::to_string(first) + ", count " +
                                     std::to_string(count) + ", width " + std::to_string(width);
            const auto got = pyramid->columns(fx.source(), first, count, width);
            ASSERT_TRUE(got) << what;
            expectSame(*got, plainColumns(samples, first, count, width), what);
        }
    }
}

// Each entry of each level is the extent of exactly its samples: for many
// pieces with a partial last piece and a partial last bucket, for a channel
// shorter than a bucket, one sample, and none (the loaders open no empty
// channel, so that is a channel whose length the loader does not give).
TEST(Pyramid, EveryLevelIsThePlainMinMaxOfItsSamples) {
    // Taken as std::size_t so that all entries of the list below have one type; without it the
    // braces would not deduce.
    const std::size_t piece = static_cast<std::size_t>(MinMaxPyramid::kPieceSamples);
    for (const std::size_t n :
         {9 * piece + 777, 2 * piece, piece + 256, std::size_t{255}, std::size_t{1}, std::size_t{0}}) {
        std::vector<uint8_t> samples = n == 0 ? std::vector<uint8_t>{} : spiky(n, 99);
        // Extremes on both sides of every piece's edge, where a reduction
        // that loses an end of a piece shows it.
        for (std::size_t edge = piece; edge < n; edge += piece) samples[edge - 1] = 254, samples[edge] = 1;
        Fixture fx(samples);
        // For n of 0 no channel opens, yet build still gets the fixture's source and has to give a
        // pyramid of no samples rather than an error.
        ASSERT_EQ(static_cast<bool>(fx.channel), n > 0) << n << " samples";
        std::atomic<uint64_t> progress{0};
        const auto pyramid = MinMaxPyramid::build(fx.source(), &progress);
        ASSERT_TRUE(pyramid) << n << " samples";
        EXPECT_EQ(pyramid->samples(), n);
        EXPECT_EQ(progress.load(), n);
        ASSERT_GE(pyramid->levelCount(), 1u);
        for (std::size_t level = 0; level < pyramid->levelCount(); ++level) {
            const uint64_t bucket = pyramid->bucketOf(level);
            const auto& mins = pyramid->levelMin(level);
            const std::string what = std::to_string(n) + " samples, level " + std::to_string(level);
            // Rounded up, so that a partial last bucket has its own entry: 257 samples in buckets
            // of 256 make (257 + 255) / 256 = 2 entries. For n of 0 this is 0, and the loop below
            // never asks for the minimum of an empty range.
            ASSERT_EQ(mins.size(), (n + bucket - 1) / bucket) << what;
            ASSERT_EQ(pyramid->levelMax(level).size(), mins.size()) << what;
            for (std::size_t e = 0; e < mins.size(); ++e) {
                const auto a = samples.begin() + static_cast<std::ptrdiff_t>(e * bucket);
                // The last entry's range is cut at n, as its bucket may reach past the samples.
                const auto b = samples.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(n, (e + 1) * bucket));
                ASSERT_EQ(mins[e], *std::min_element(a, b)) << what << ", entry " << e;
                ASSERT_EQ(pyramid->levelMax(level)[e], *std::max_element(a, b)) << what << ", entry " << e;
            }
        }
    }
}

// Widths 1 and 7 give columns above 16384 samples, whose inner boundaries are aligned; 1000, 1920
// and 8192 give 4194, 2184 and 512 samples, whose boundaries are not. At width 7 the spike belongs
// to column 5, and the other six must still show 90.
TEST(Pyramid, AOneSampleSpikeShowsInItsColumnAtEveryWidth) {
    std::vector<uint8_t> samples(1 << 22, 90);
    const uint64_t spike = 3'141'593;
    samples[spike] = 250;
    Fixture fx(samples);
    const auto pyramid = MinMaxPyramid::build(fx.source());
    ASSERT_TRUE(pyramid);
    for (const uint32_t width : {1u, 7u, 1000u, 1920u, 8192u}) {
        const auto got = pyramid->columns(fx.source(), 0, samples.size(), width);
        ASSERT_TRUE(got);
        for (uint32_t c = 0; c < width; ++c) {
            const bool holds =
                boundary(0, samples.size(), width, c) <= spike && spike < boundary(0, samples.size(), width, c + 1);
            EXPECT_EQ((*got)[c].max, holds ? 250 : 90) << "width " << width << ", column " << c;
        }
    }
}

TEST(Pyramid, MemoryIsAtMostASixtyFourthOfTheSamplesPlusAConstant) {
    // The bound for the largest size is 10,000,019 / 64 + 64 = 156,314 bytes. The small sizes are
    // governed by the constant alone: 1000 samples may take 79 bytes.
    for (const std::size_t n : {0u, 1u, 1000u, 65536u, 10'000'019u}) {
        Fixture fx(std::vector<uint8_t>(n, 3));
        std::atomic<uint64_t> progress{0};
        const auto pyramid = MinMaxPyramid::build(fx.source(), &progress);
        ASSERT_TRUE(pyramid);
        EXPECT_LE(pyramid->memoryBytes(), n / 64 + 64) << n;
        EXPECT_EQ(progress.load(), n);
        // A pyramid of no samples still has a level, an empty one; with no level at all,
        // levelCount() - 1 would wrap around.
        EXPECT_EQ(pyramid->levelMin(pyramid->levelCount() - 1).size(), n == 0 ? 0u : 1u) << "the top is one entry";
    }
}

// chRead counted: each call and the samples asked for.
struct ReadCount {
    // chRead is a plain function pointer and can carry no state, so the counts and the real
    // function are static. real must be set before read is put into a table, since read calls it
    // unchecked.
    static inline chRead_fn real = nullptr;
    static inline uint64_t calls = 0, samples = 0;
    static int32_t read(WfmChannel* ch, int32_t count, void* buffer) {
        ++calls;
        samples += static_cast<uint64_t>(count);
        return real(ch, count, buffer);
    }
};

TEST(Pyramid, ARequestReadsAtMostTwoBucketsPerColumnAndOnlyTheEndsOfAWideOne) {
    const std::size_t n = 16'000'057;
    Fixture fx(spiky(n, 3));
    const auto pyramid = MinMaxPyramid::build(fx.source());
    ASSERT_TRUE(pyramid);
    // A copy of the table, so that only this source is counted. The pyramid was built through the
    // fixture's own table, which leaves the reads of the build out.
    WfmLoaderApi counted = fx.api;
    ReadCount::real = counted.chRead;
    counted.chRead = &ReadCount::read;
    const ChannelSource source{&counted, fx.channel.get(), nullptr};
    for (const uint64_t count : {uint64_t{n}, uint64_t{n / 10}, uint64_t{2000 * 300}}) {
        ReadCount::calls = ReadCount::samples = 0;
        // The narrower windows end one sample before the end of the channel and both start and end
        // inside a bucket, so their ends cannot be answered from whole buckets.
        ASSERT_TRUE(pyramid->columns(source, count == n ? 0 : n - count - 1, count, 2000));
        // Under 16384 samples a column: one bucket read per boundary; above: the window's two ends only.
        const uint64_t reads = count / 2000 >= 16384 ? 2 : 2001;
        // 2000 columns have 2001 boundaries, and a boundary may cost one read of at most a bucket.
        // The whole channel makes columns of 8000 samples, so it falls under this bound as well.
        EXPECT_LE(ReadCount::calls, reads) << count;
        EXPECT_LE(ReadCount::samples, reads * MinMaxPyramid::kBucket) << count;
    }
}

TEST(Pyramid, RefusesWindowsPastTheEndAndWidthsBeyondTheSamples) {
    Fixture fx(spiky(1000, 1));
    const auto pyramid = MinMaxPyramid::build(fx.source());
    ASSERT_TRUE(pyramid);
    EXPECT_FALSE(pyramid->columns(fx.source(), 0, 1001, 10));
    EXPECT_FALSE(pyramid->columns(fx.source(), 1001, 1, 1));
    // Start and length are each within the 1000 samples, but 990 + 11 = 1001 is not, so the sum
    // has to be checked. The next two break the rule that width lies from 1 to count.
    EXPECT_FALSE(pyramid->columns(fx.source(), 990, 11, 1));
    EXPECT_FALSE(pyramid->columns(fx.source(), 0, 10, 11));
    EXPECT_FALSE(pyramid->columns(fx.source(), 0, 10, 0));
}

TEST(Pyramid, AChannelThatEndsEarlyFailsTheBuildAndSaysWhere) {
    writer::TavikFile t = writer::makeTavik();
    t.channels[0].samples = spiky(5'000'000, 2);
    auto image = writer::build(t);
    // The header was written for 5 million samples and is left alone; only the tail of the file is
    // gone, so the shortage shows when the samples are read.
    image.resize(image.size() - 3'000'000);
    TempDir dir;
    Opened file(Family::Tavik, dir.write(image));
    // A loader may already refuse such a file when it opens it; then there is no channel to build
    // from and nothing to check here.
    if (!file) GTEST_SKIP() << "the loader refuses a file that ends early";
    OpenedChannel ch(file.api(), file.get(), 0);
    const WfmLoaderApi api = file.api();
    std::string error;
    EXPECT_FALSE(MinMaxPyramid::build({&api, ch.get(), nullptr}, nullptr, &error));
    EXPECT_NE(error.find("ends before sample"), std::string::npos) << error;
}

TEST(Pyramid, ReadsEveryFamilyAndReaderKind) {
    const auto samples = spiky(100'003, 9);
    for (const Family family : allFamilies()) {
        Fixture fx(samples, family);
        ASSERT_TRUE(fx.channel) << writer::familyName(family);
        const auto pyramid = MinMaxPyramid::build(fx.source());
        ASSERT_TRUE(pyramid);
        // The window starts at 17, inside a bucket, and 99,000 samples in 333 columns are about
        // 297 each, so columns mix whole buckets with single samples read from the file.
        const auto got = pyramid->columns(fx.source(), 17, 99'000, 333);
        ASSERT_TRUE(got);
        expectSame(*got, plainColumns(samples, 17, 99'000, 333), writer::familyName(family));
    }
}

}  // namespace
}  // namespace ostrel::test
