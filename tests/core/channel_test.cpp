// Positioning and the plain read: the seek table on every family, and the
// read of the families whose channels lie in one run from their data offset.
#include <climits>

#include "tests/core/family_files.h"

namespace ostrel::test {
namespace {

constexpr int32_t kLength = 100;

struct SeekCase {
    int32_t from;  // the position before the seek
    int32_t offset;
    int32_t origin;
    int32_t result;
    int32_t to;  // the position after it
};

const SeekCase kSeekCases[] = {
    {0, 0, 0, 0, 0},
    {0, 99, 0, 0, 99},
    {0, 100, 0, -1, 0},
    {0, -1, 0, -1, 0},
    {10, -10, 1, 0, 0},
    {10, -11, 1, -1, 10},
    {10, 89, 1, 0, 99},
    {10, 90, 1, -1, 10},
    {10, 5, 1, 0, 15},
    {10, 0, 2, 0, 99},
    {10, -99, 2, 0, 0},
    {10, -100, 2, -1, 10},
    {10, 1, 2, -1, 10},
    {10, 0, 3, -1, 10},
    {10, 0, -1, -1, 10},
    {10, 0, 0x10000, -1, 10},
    {99, INT32_MAX, 1, -1, 99},
    {99, INT32_MIN, 1, -1, 99},
    {10, INT32_MAX, 2, -1, 10},
    {10, INT32_MIN, 2, -1, 10},
    {10, INT32_MIN, 0, -1, 10},
};

class Seek : public ::testing::TestWithParam<Family> {};

// The position is observed through the sample a one-byte read delivers.
TEST_P(Seek, FollowsTheSeekTable) {
    TempDir dir;
    const std::vector<uint8_t> samples = patternSamples(kLength);
    Opened file(GetParam(), dir.write(fileWithSamples(GetParam(), samples)));
    ASSERT_TRUE(file);
    const WfmLoaderApi& f = file.api();
    OpenedChannel channel(f, file.get(), 0);
    ASSERT_TRUE(channel);
    ASSERT_EQ(f.chGetLength(channel.get()), kLength);
    for (const SeekCase& c : kSeekCases) {
        ASSERT_EQ(f.chSeek(channel.get(), c.from, 0), 0);
        EXPECT_EQ(f.chSeek(channel.get(), c.offset, c.origin), c.result)
            << "from " << c.from << " offset " << c.offset << " origin " << c.origin;
        uint8_t sample = 0;
        ASSERT_EQ(f.chRead(channel.get(), 1, &sample), 1);
        EXPECT_EQ(sample, samples[static_cast<std::size_t>(c.to)])
            << "from " << c.from << " offset " << c.offset << " origin " << c.origin;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, Seek, ::testing::ValuesIn(allFamilies()), FamilyName());

class PlainRead : public ::testing::TestWithParam<Family> {
protected:
    // Channel 0 holds `samples`; channel 1's area follows it, so a read that
    // runs past channel 0's end would show channel 1's bytes.
    writer::ChecksummedFile description() const {
        writer::ChecksummedFile file = writer::makeChecksummed(GetParam());
        file.channels[0].samples = samples;
        file.channels[1].samples = std::vector<uint8_t>(kLength, 0xA1);
        return file;
    }
    WfmChannel* openChannel0(const Opened& file) {
        channel_ = std::make_unique<OpenedChannel>(file.api(), file.get(), 0);
        return channel_->get();
    }

    const std::vector<uint8_t> samples = patternSamples(kLength, 3);
    const WfmLoaderApi& f = api(GetParam());
    TempDir dir;

private:
    std::unique_ptr<OpenedChannel> channel_;
};

TEST_P(PlainRead, ClampsToTheChannelAndNeverMovesThePosition) {
    Opened file(GetParam(), dir.write(writer::build(description())));
    ASSERT_TRUE(file);
    WfmChannel* ch = openChannel0(file);
    ASSERT_NE(ch, nullptr);

    std::vector<uint8_t> buffer(10, 0xEE);
    ASSERT_EQ(f.chSeek(ch, 95, 0), 0);
    ASSERT_EQ(f.chRead(ch, 10, buffer.data()), 5);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
              std::vector<uint8_t>(samples.begin() + 95, samples.end()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 5, buffer.end()), std::vector<uint8_t>(5, 0xEE));

    // Two reads without a seek give the same bytes; a relative seek moves on.
    std::vector<uint8_t> first(8), second(8, 0);
    ASSERT_EQ(f.chSeek(ch, 20, 0), 0);
    ASSERT_EQ(f.chRead(ch, 8, first.data()), 8);
    ASSERT_EQ(f.chRead(ch, 8, second.data()), 8);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, std::vector<uint8_t>(samples.begin() + 20, samples.begin() + 28));
    ASSERT_EQ(f.chSeek(ch, 5, 1), 0);
    ASSERT_EQ(f.chRead(ch, 8, second.data()), 8);
    EXPECT_EQ(second, std::vector<uint8_t>(samples.begin() + 25, samples.begin() + 33));

    for (int32_t count : {0, -1, INT32_MIN}) {
        std::vector<uint8_t> untouched(4, 0xEE);
        EXPECT_EQ(f.chRead(ch, count, untouched.data()), 0) << count;
        EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE)) << count;
    }
}

TEST_P(PlainRead, PiecesOfOddSizesGiveTheWholeChannel) {
    Opened file(GetParam(), dir.write(writer::build(description())));
    ASSERT_TRUE(file);
    WfmChannel* ch = openChannel0(file);
    ASSERT_NE(ch, nullptr);
    for (int32_t piece : {1, 3, 7, 64, 99}) {
        std::vector<uint8_t> whole;
        ASSERT_EQ(f.chSeek(ch, 0, 0), 0);
        for (int32_t at = 0; at < kLength; at += piece) {
            uint8_t buffer[128];
            const int32_t got = f.chRead(ch, piece, buffer);
            ASSERT_EQ(got, std::min(piece, kLength - at));
            whole.insert(whole.end(), buffer, buffer + got);
            if (at + piece < kLength) {
                ASSERT_EQ(f.chSeek(ch, piece, 1), 0);
            }
        }
        EXPECT_EQ(whole, samples) << "pieces of " << piece;
    }
}

TEST_P(PlainRead, ChannelOfNoSamplesRefusesEverySeekAndReadsNothing) {
    for (int32_t length : {0, -5}) {
        writer::ChecksummedFile description = this->description();
        description.pointCount = length;
        Opened file(GetParam(), dir.write(writer::build(description)));
        ASSERT_TRUE(file);
        WfmChannel* ch = openChannel0(file);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(f.chGetLength(ch), length);
        for (int32_t origin : {0, 1, 2}) {
            for (int32_t offset : {-1, 0, 1}) EXPECT_EQ(f.chSeek(ch, offset, origin), -1) << origin << " " << offset;
        }
        uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(f.chRead(ch, 4, buffer), 0);
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

TEST_P(PlainRead, GivesOnlyTheBytesTheFileHolds) {
    // Channel 0's area is cut to 60 of its 100 samples by the end of the file;
    // channel 1's data offset points beyond the end.
    for (uint32_t beyond : {100000u, 0xFFFFFFFFu}) {
        writer::ChecksummedFile description = writer::makeChecksummed(GetParam());
        description.channels[0].samples = std::vector<uint8_t>(samples.begin(), samples.begin() + 60);
        description.channelMask = 0x0003;
        description.pointCount = kLength;
        description.dataOffset[1] = beyond;
        Opened file(GetParam(), dir.write(writer::build(description)));
        ASSERT_TRUE(file);
        OpenedChannel cut(f, file.get(), 0);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut.readAt(0, kLength), std::vector<uint8_t>(samples.begin(), samples.begin() + 60));
        EXPECT_EQ(cut.readAt(50, 20), std::vector<uint8_t>(samples.begin() + 50, samples.begin() + 60));
        EXPECT_TRUE(cut.readAt(70, 10).empty());
        OpenedChannel outside(f, file.get(), 1);
        ASSERT_TRUE(outside);
        EXPECT_TRUE(outside.readAt(0, 10).empty()) << beyond;
        EXPECT_TRUE(outside.readAt(99, 1).empty()) << beyond;
    }
}

// A channel whose samples start at 0xFFFFFFF0 in a sparse file of 4 GiB and
// 40 bytes: its length must not be taken as 40, and offset plus position must
// not wrap round to the header at the start of the file.
TEST_P(PlainRead, OffsetsAndLengthsBeyondFourGiBDoNotWrap) {
    constexpr uint64_t kDataOffset = 0xFFFFFFF0u;
    writer::ChecksummedFile description = writer::makeChecksummed(GetParam());
    description.channelMask = 0x0001;
    description.pointCount = kLength;
    description.dataOffset[0] = static_cast<uint32_t>(kDataOffset);
    const std::string shortPath = dir.write(writer::build(description));
    const std::string longPath = dir.write(writer::build(description));
    std::vector<uint8_t> tail(56);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(0xC0 + i);
    ASSERT_TRUE(writeAt(longPath, kDataOffset, tail));

    Opened longFile(GetParam(), longPath);
    ASSERT_TRUE(longFile) << "a file of 4 GiB + 40 bytes is not a short one";
    OpenedChannel far(f, longFile.get(), 0);
    ASSERT_TRUE(far);
    EXPECT_EQ(far.readAt(20, 10), std::vector<uint8_t>(tail.begin() + 20, tail.begin() + 30));
    EXPECT_EQ(far.readAt(50, 50), std::vector<uint8_t>(tail.begin() + 50, tail.end()));

    // Without the tail, position 32 would wrap to file offset 16 were the sum 32-bit.
    Opened shortFile(GetParam(), shortPath);
    ASSERT_TRUE(shortFile);
    OpenedChannel wrapped(f, shortFile.get(), 0);
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(wrapped.readAt(32, 16).empty());
}

INSTANTIATE_TEST_SUITE_P(CheckedFamilies, PlainRead, ::testing::ValuesIn(checkedFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
