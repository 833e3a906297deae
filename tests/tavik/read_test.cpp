// The strided read compared with the per-channel arrays each file was built
// from: every position and many lengths, reads that cross the 256 KiB pieces
// the groups are fetched in, files that end early, and what a read leaves alone.
#include <climits>
#include <string>

#include "tests/tavik/tavik_files.h"

namespace ostrel::test::tavik {
namespace {

// The byte positions of the channels within a group, typed from the packing
// table, for the masks the read tests use.
int bytePositionOf(uint32_t mask, int k) {
    switch (mask & 0xF) {
        case 0x1: return 0;
        case 0x3: return k == 0 ? 1 : 0;
        case 0xA: return k == 1 ? 1 : 0;
        case 0x7:
        case 0xB:
        case 0xD:
        case 0xF: return 3 - k;
    }
    ADD_FAILURE() << "no byte positions typed for mask " << mask;
    return 0;
}

uint32_t strideOf(uint32_t mask) {
    return (mask & 0xF) == 0x1 ? 1 : (mask & 0xF) == 0x3 || (mask & 0xF) == 0xA ? 2 : 4;
}

std::vector<int> storedChannels(uint32_t mask) {
    std::vector<int> channels;
    for (int k = 0; k < 4; ++k)
        if (mask & (1u << k)) channels.push_back(k);
    return channels;
}

// A file built from per-channel arrays, open with every stored channel.
class BuiltFile {
public:
    BuiltFile(uint32_t mask, std::size_t points) : samples_(samplesFor(mask, points)), fixture_(tavikWith(samples_)) {
        EXPECT_TRUE(fixture_);
        for (int k : storedChannels(mask)) {
            channels_[static_cast<std::size_t>(k)] = std::make_unique<OpenedChannel>(tavikApi(), fixture_.get(), k);
            EXPECT_TRUE(*channels_[static_cast<std::size_t>(k)]) << k;
        }
    }

    WfmFile* wfmFile() const { return fixture_.get(); }
    WfmChannel* channel(int k) const { return channels_[static_cast<std::size_t>(k)]->get(); }
    const std::vector<uint8_t>& samples(int k) const { return samples_[static_cast<std::size_t>(k)]; }

    // A read at position compared with the array: count, bytes, and the
    // buffer behind them untouched.
    void expectRead(int k, int32_t position, int32_t count, std::size_t addressModulo32 = 0) const {
        const GuardedRead read(channel(k), position, count, addressModulo32);
        const std::vector<uint8_t> expected =
            slice(samples(k), static_cast<std::size_t>(position), static_cast<std::size_t>(count));
        ASSERT_EQ(read.result, static_cast<int32_t>(expected.size()))
            << "channel " << k << " position " << position << " count " << count;
        ASSERT_EQ(read.delivered(), expected) << "channel " << k << " position " << position << " count " << count;
        ASSERT_TRUE(read.restUntouched()) << "channel " << k << " position " << position << " count " << count;
    }

private:
    ChannelSamples samples_;
    TavikFixture fixture_;
    std::array<std::unique_ptr<OpenedChannel>, 4> channels_;
};

class TavikRead : public ::testing::TestWithParam<uint32_t> {};

std::string maskName(const ::testing::TestParamInfo<uint32_t>& info) { return "Mask" + std::to_string(info.param); }

TEST_P(TavikRead, EveryPositionAndManyLengthsMatchTheArrays) {
    constexpr int32_t kPoints = 257;
    const BuiltFile file(GetParam(), kPoints);
    for (int k : storedChannels(GetParam())) ASSERT_EQ(tavikApi().chGetLength(file.channel(k)), kPoints);
    for (int32_t position = 0; position < kPoints; ++position)
        for (int32_t count : {1, 2, 3, 4, 5, 8, 63, kPoints - position - 1, kPoints - position, kPoints - position + 1,
                              kPoints, kPoints + 100})
            for (int k : storedChannels(GetParam())) {  // alternating channels of one file
                if (count <= 0) continue;
                file.expectRead(k, position, count);
            }
}

TEST_P(TavikRead, ReadsNeverMoveThePosition) {
    const BuiltFile file(GetParam(), 100);
    const WfmLoaderApi& f = tavikApi();
    for (int k : storedChannels(GetParam())) {
        WfmChannel* channel = file.channel(k);
        ASSERT_EQ(f.chSeek(channel, 10, 0), 0);
        std::vector<uint8_t> first(50), second(50, 0);
        ASSERT_EQ(f.chRead(channel, 50, first.data()), 50);
        ASSERT_EQ(f.chRead(channel, 50, second.data()), 50);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first, slice(file.samples(k), 10, 50));
        // After chSeek(h, 5, 1) the next read starts five samples further on.
        ASSERT_EQ(f.chSeek(channel, 5, 1), 0);
        ASSERT_EQ(f.chRead(channel, 50, second.data()), 50);
        EXPECT_EQ(second, slice(file.samples(k), 15, 50));
    }
}

TEST_P(TavikRead, TheLastSampleReadsAsOne) {
    const BuiltFile file(GetParam(), 100);
    for (int k : storedChannels(GetParam())) {
        const GuardedRead read(file.channel(k), 99, 100);
        EXPECT_EQ(read.result, 1) << k;
        EXPECT_EQ(read.delivered(), slice(file.samples(k), 99, 1)) << k;
        EXPECT_TRUE(read.restUntouched()) << k;
        ASSERT_EQ(tavikApi().chSeek(file.channel(k), 0, 2), 0);
        uint8_t last = 0;
        EXPECT_EQ(tavikApi().chRead(file.channel(k), 100, &last), 1);
        EXPECT_EQ(last, file.samples(k)[99]);
    }
}

TEST_P(TavikRead, ZeroAndNegativeCountsLeaveTheBufferAlone) {
    const BuiltFile file(GetParam(), 100);
    for (int k : storedChannels(GetParam()))
        for (int32_t position : {0, 99})
            for (int32_t count : {0, -1, -100, INT32_MIN}) {
                const GuardedRead read(file.channel(k), position, count);
                EXPECT_EQ(read.result, 0) << k << " " << count;
                EXPECT_TRUE(read.restUntouched()) << k << " " << count;
            }
}

INSTANTIATE_TEST_SUITE_P(StoredChannels, TavikRead, ::testing::Values(0x1u, 0x3u, 0xAu, 0x7u, 0xBu, 0xFu), maskName);

// The groups are fetched 256 KiB at a time: pieces of 131072 samples with two
// channels, 65536 with four. Reads start and end on both sides of every
// multiple of 65536 samples up to 524288 (so other piece sizes up to 1 MiB are
// crossed too), and the file ends right after its last group.
class TavikPieces : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TavikPieces, ReadsAcrossPieceBoundariesMatchTheArrays) {
    constexpr int32_t kPoints = 600001;
    const BuiltFile file(GetParam(), kPoints);
    for (int32_t position : {0, 1, 3, 65535, 65536, 65537, 131071, 131072, 131073, 196608, 262143, 262145, 524287,
                             524289, kPoints - 131073, kPoints - 65537, kPoints - 3, kPoints - 1})
        for (int32_t count : {1, 2, 65535, 65536, 65537, 131071, 131072, 131073, 262145, 524289, kPoints})
            for (int k : storedChannels(GetParam())) file.expectRead(k, position, count);
}

INSTANTIATE_TEST_SUITE_P(StoredChannels, TavikPieces, ::testing::Values(0x3u, 0xAu, 0xBu, 0xFu), maskName);

// Reads of more than 16 MiB of samples, into buffers at several addresses
// modulo 32, from files of 17 Mi samples per channel.
constexpr int32_t kLargePoints = (17 << 20) + 12345;

class TavikLargeReads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TavikLargeReads, MatchTheArraysAtSeveralAlignments) {
    const BuiltFile file(GetParam(), kLargePoints);
    for (int k : storedChannels(GetParam())) {
        file.expectRead(k, 0, kLargePoints, 0);
        file.expectRead(k, 1, kLargePoints, 1 + 7 * static_cast<std::size_t>(k));
        file.expectRead(k, 3, kLargePoints - 40, 31 - static_cast<std::size_t>(k));
    }
}

INSTANTIATE_TEST_SUITE_P(StoredChannels, TavikLargeReads, ::testing::Values(0x3u, 0xFu), maskName);

TEST(TavikLargeReadEnd, AFileCutInsideAGroupEndsALargeReadThere) {
    const ChannelSamples samples = samplesFor(0xF, kLargePoints);
    std::vector<uint8_t> bytes = writer::build(tavikWith(samples));
    // Whole groups, then the bytes of channels 3 and 2 of one more group.
    constexpr std::size_t kWholeGroups = (16 << 20) + 999;
    bytes.resize(kDataStart + 4 * kWholeGroups + 2);
    TavikFixture fixture(bytes);
    ASSERT_TRUE(fixture);
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(tavikApi(), fixture.get(), k);
        ASSERT_TRUE(channel);
        const GuardedRead read(channel.get(), 0, kLargePoints, 5 + static_cast<std::size_t>(k));
        const std::size_t present = kWholeGroups + (k >= 2 ? 1 : 0);
        ASSERT_EQ(read.result, static_cast<int32_t>(present)) << k;
        ASSERT_EQ(read.delivered(), slice(samples[static_cast<std::size_t>(k)], 0, present)) << k;
        ASSERT_TRUE(read.restUntouched()) << k;
    }
}

// The number of samples from position on whose byte lies before the end of
// the file: sample i is present when its offset is below the length.
int32_t presentSamples(std::size_t fileLength, uint32_t mask, int k, int32_t position, int32_t count, int32_t points) {
    const std::size_t first = kDataStart + static_cast<std::size_t>(bytePositionOf(mask, k));
    const std::size_t stride = strideOf(mask);
    const int64_t presentUpTo =
        fileLength <= first ? 0 : static_cast<int64_t>((fileLength - first + stride - 1) / stride);
    const int64_t end = std::min({presentUpTo, static_cast<int64_t>(points), static_cast<int64_t>(position) + count});
    return static_cast<int32_t>(std::max<int64_t>(0, end - position));
}

struct ShortFileCase {
    uint32_t mask;
    int32_t points;
    std::vector<std::size_t> groupsKept;  // whole groups before the cut
    std::vector<int32_t> positions;
    std::vector<int32_t> counts;
};

class TavikShortFile : public ::testing::TestWithParam<ShortFileCase> {};

TEST_P(TavikShortFile, DeliversTheSamplesWhoseBytesArePresent) {
    const ShortFileCase& c = GetParam();
    const ChannelSamples samples = samplesFor(c.mask, static_cast<std::size_t>(c.points));
    const std::vector<uint8_t> full = writer::build(tavikWith(samples));
    ASSERT_EQ(full.size(), kDataStart + strideOf(c.mask) * static_cast<std::size_t>(c.points));
    for (std::size_t groups : c.groupsKept)
        for (std::size_t extra = 0; extra < strideOf(c.mask); ++extra) {
            const std::size_t length = kDataStart + strideOf(c.mask) * groups + extra;
            if (length > full.size()) continue;
            TavikFixture fixture(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(length)));
            ASSERT_TRUE(fixture);
            for (int k : storedChannels(c.mask)) {
                OpenedChannel channel(tavikApi(), fixture.get(), k);
                ASSERT_TRUE(channel);
                ASSERT_EQ(lengthOf(channel), c.points);  // the length is not tested against the file
                for (int32_t position : c.positions)
                    for (int32_t count : c.counts) {
                        if (position >= c.points) continue;
                        const GuardedRead read(channel.get(), position, count);
                        const int32_t present = presentSamples(length, c.mask, k, position, count, c.points);
                        ASSERT_EQ(read.result, present) << "length " << length << " channel " << k << " position "
                                                        << position << " count " << count;
                        ASSERT_EQ(read.delivered(),
                                  slice(samples[static_cast<std::size_t>(k)], static_cast<std::size_t>(position),
                                        static_cast<std::size_t>(present)));
                        ASSERT_TRUE(read.restUntouched()) << "length " << length << " channel " << k;
                    }
            }
        }
}

const ShortFileCase kShortFileCases[] = {
    {0x1, 300, {0, 1, 150, 299}, {0, 1, 149, 150, 151, 298}, {1, 5, 300}},
    {0x3, 300, {0, 1, 150, 299, 300}, {0, 1, 149, 150, 151, 298, 299}, {1, 2, 5, 300}},
    {0xA, 300, {0, 1, 150, 299, 300}, {0, 1, 149, 150, 151, 299}, {1, 2, 5, 300}},
    {0x7, 300, {0, 1, 150, 299, 300}, {0, 1, 149, 150, 151, 298, 299}, {1, 2, 5, 300}},
    {0xF, 300, {0, 1, 150, 299, 300}, {0, 1, 149, 150, 151, 298, 299}, {1, 2, 5, 300}},
    // Cut in a later piece of a long read.
    {0x3, 300000, {131071, 131072, 200000}, {0, 1, 131071, 131072, 150000}, {300000, 131073}},
    {0xF, 300000, {65535, 65536, 100000, 196608}, {0, 65535, 65536, 70000}, {300000, 131072, 65537}},
};

std::string shortFileName(const ::testing::TestParamInfo<ShortFileCase>& info) {
    return "Mask" + std::to_string(info.param.mask) + "Points" + std::to_string(info.param.points);
}

INSTANTIATE_TEST_SUITE_P(CutFiles, TavikShortFile, ::testing::ValuesIn(kShortFileCases), shortFileName);

TEST(TavikReadEnd, AFourChannelFileEndingAfterItsLastGroupGivesChannelZeroWhole) {
    // Channel 0's byte is the last of each group, so its read of the last
    // samples asks for three bytes the file does not have.
    const BuiltFile file(0xF, 1000);
    for (int32_t count : {1, 2, 10, 1000}) file.expectRead(0, 1000 - count, count);
    const GuardedRead read(file.channel(0), 0, 5000);
    EXPECT_EQ(read.result, 1000);
}

TEST(TavikReadEnd, AChannelLeftOpenAfterItsFileIsClosedReadsNothing) {
    const ChannelSamples samples = samplesFor(0xF, 100);
    TempDir dir;
    const WfmLoaderApi& f = tavikApi();
    WfmFile* file = f.wfmOpen(dir.write(writer::build(tavikWith(samples))).c_str());
    ASSERT_NE(file, nullptr);
    WfmChannel* channel = f.chOpen(file, 0);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(f.wfmClose(file), 0);
    const GuardedRead read(channel, 0, 100);
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(read.restUntouched());
    EXPECT_EQ(f.chClose(channel), 0);
}

TEST(TavikReadEnd, HandlesOfOneChannelKeepTheirOwnPositions) {
    const BuiltFile file(0x7, 100);
    OpenedChannel second(tavikApi(), file.wfmFile(), 1);
    ASSERT_TRUE(second);
    ASSERT_EQ(tavikApi().chSeek(file.channel(1), 40, 0), 0);
    EXPECT_EQ(second.readAt(7, 3), slice(file.samples(1), 7, 3));
    std::vector<uint8_t> fromFirst(3);
    ASSERT_EQ(tavikApi().chRead(file.channel(1), 3, fromFirst.data()), 3);
    EXPECT_EQ(fromFirst, slice(file.samples(1), 40, 3));
}

}  // namespace
}  // namespace ostrel::test::tavik
