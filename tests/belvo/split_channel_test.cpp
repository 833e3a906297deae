// Reads of Belvo files saved with split storage: even samples in area 0, odd
// samples in area 1, delivered in natural order, all or nothing.
#include <algorithm>
#include <climits>

#include "tests/belvo/belvo_files.h"

namespace ostrel::test {
namespace {

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t count) {
    from = std::min(from, bytes.size());
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                                bytes.begin() + static_cast<long>(std::min(bytes.size(), from + count)));
}

// A split file made from a capture in natural order.
class SplitCapture : public ::testing::Test {
protected:
    const OpenedChannel& open(const std::vector<uint8_t>& capture) {
        writer::ChecksummedFile description = writer::makeChecksummed(Family::Belvo);
        description.splitCapture = capture;
        return openImage(writer::build(description));
    }
    const OpenedChannel& openImage(const std::vector<uint8_t>& image, int32_t channel = 0) {
        channel_.reset();
        file_ = std::make_unique<Opened>(Family::Belvo, dir_.write(image));
        channel_ = std::make_unique<OpenedChannel>(f, file_->get(), channel);
        return *channel_;
    }

    const WfmLoaderApi& f = api(Family::Belvo);

private:
    TempDir dir_;
    std::unique_ptr<Opened> file_;
    std::unique_ptr<OpenedChannel> channel_;
};

TEST_F(SplitCapture, EveryStartAndLengthGivesTheNaturalOrder) {
    for (std::size_t length : {1, 2, 3, 4, 5, 6, 7, 37, 38}) {
        const std::vector<uint8_t> capture = patternSamples(length, static_cast<uint8_t>(length));
        const OpenedChannel& channel = open(capture);
        ASSERT_TRUE(channel);
        ASSERT_EQ(f.chGetLength(channel.get()), static_cast<int32_t>(length));
        for (std::size_t p = 0; p < length; ++p) {
            for (std::size_t n = 1; n <= length + 2; ++n)
                ASSERT_EQ(channel.readAt(static_cast<int32_t>(p), static_cast<int32_t>(n)), slice(capture, p, n))
                    << "length " << length << " position " << p << " count " << n;
        }
    }
}

TEST_F(SplitCapture, PiecesOfAnySizeRebuildALongCapture) {
    const std::vector<uint8_t> capture = patternSamples(1001, 42);
    const OpenedChannel& channel = open(capture);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel.readAt(0, 1001), capture);
    // The clamp comes first: a huge count writes only what is left (ASan
    // would see a byte more in this buffer of exactly the capture's size).
    std::vector<uint8_t> exact(capture.size());
    ASSERT_EQ(f.chSeek(channel.get(), 0, 0), 0);
    EXPECT_EQ(f.chRead(channel.get(), INT32_MAX, exact.data()), 1001);
    EXPECT_EQ(exact, capture);
    for (int32_t piece : {1, 2, 3, 7, 64, 255, 256, 1000}) {
        for (int32_t start : {0, 1, 2, 499, 500}) {
            std::vector<uint8_t> rebuilt;
            for (int32_t at = start; at < 1001; at += piece) {
                const std::vector<uint8_t> got = channel.readAt(at, piece);
                ASSERT_EQ(got.size(), static_cast<std::size_t>(std::min(piece, 1001 - at)));
                rebuilt.insert(rebuilt.end(), got.begin(), got.end());
            }
            EXPECT_EQ(rebuilt, slice(capture, static_cast<std::size_t>(start), 1001)) << piece << " " << start;
        }
    }
    EXPECT_EQ(channel.readAt(998, 100), slice(capture, 998, 3));
}

TEST_F(SplitCapture, ReadsNeverMoveThePositionNorTouchTheBufferForNothing) {
    const std::vector<uint8_t> capture = patternSamples(20, 1);
    const OpenedChannel& channel = open(capture);
    ASSERT_TRUE(channel);
    ASSERT_EQ(f.chSeek(channel.get(), 7, 0), 0);
    std::vector<uint8_t> first(6), second(6);
    ASSERT_EQ(f.chRead(channel.get(), 6, first.data()), 6);
    ASSERT_EQ(f.chRead(channel.get(), 6, second.data()), 6);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, slice(capture, 7, 6));
    for (int32_t count : {0, -1, INT32_MIN}) {
        std::vector<uint8_t> untouched(4, 0xEE);
        EXPECT_EQ(f.chRead(channel.get(), count, untouched.data()), 0);
        EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
    }
}

// Areas given byte by byte: even area E0 E1 E2 ..., odd area D0 D1 D2 ...
class SplitAreas : public SplitCapture {
protected:
    static std::vector<uint8_t> area(uint8_t first, std::size_t count) {
        std::vector<uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }
    const OpenedChannel& openAreas(std::size_t evenBytes, std::size_t oddBytes, int32_t pointCount) {
        return openImage(
            writer::build(belvoWithAreas(area(0xE0, evenBytes), area(0xD0, oddBytes), 0x0101, pointCount)));
    }
};

TEST_F(SplitAreas, TheWorkedExamples) {
    const OpenedChannel& channel = openAreas(10, 10, 20);
    ASSERT_TRUE(channel);
    // p = 3, n = 4: odd byte 1, even byte 2, odd byte 2, even byte 3.
    EXPECT_EQ(channel.readAt(3, 4), (std::vector<uint8_t>{0xD1, 0xE2, 0xD2, 0xE3}));
    EXPECT_EQ(channel.readAt(4, 1), (std::vector<uint8_t>{0xE2}));  // even p: even area at p / 2
    EXPECT_EQ(channel.readAt(5, 1), (std::vector<uint8_t>{0xD2}));  // odd p: odd area at (p - 1) / 2
    EXPECT_EQ(channel.readAt(0, 1), (std::vector<uint8_t>{0xE0}));
    EXPECT_EQ(channel.readAt(19, 1), (std::vector<uint8_t>{0xD9}));
    EXPECT_EQ(channel.readAt(17, 100), (std::vector<uint8_t>{0xD8, 0xE9, 0xD9}));
}

TEST_F(SplitAreas, AreasHoldingExactlyTheCaptureServeEveryRead) {
    // length 5: three even bytes, two odd ones, and the file ends there.
    const OpenedChannel& channel = openAreas(3, 2, 5);
    ASSERT_TRUE(channel);
    const std::vector<uint8_t> capture{0xE0, 0xD0, 0xE1, 0xD1, 0xE2};
    EXPECT_EQ(channel.readAt(0, 5), capture);
    for (int32_t p = 0; p < 5; ++p) {
        for (int32_t n = 1; n <= 6; ++n)
            EXPECT_EQ(channel.readAt(p, n), slice(capture, static_cast<std::size_t>(p), static_cast<std::size_t>(n)))
                << p << " " << n;
    }
}

TEST_F(SplitAreas, AnAreaCutByTheEndOfTheFileFailsTheWholeRead) {
    // pointCount 20 wants 10 odd bytes; the file ends after 3 of them.
    const OpenedChannel& channel = openAreas(10, 3, 20);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel.readAt(0, 6), (std::vector<uint8_t>{0xE0, 0xD0, 0xE1, 0xD1, 0xE2, 0xD2}));
    EXPECT_EQ(channel.readAt(0, 7).size(), 7u);  // its odd half still has three bytes
    for (auto [p, n] : {std::pair{0, 8}, {0, 20}, {1, 7}, {6, 2}, {7, 1}, {19, 1}}) {
        std::vector<uint8_t> buffer(32, 0xEE);
        ASSERT_EQ(f.chSeek(channel.get(), p, 0), 0);
        EXPECT_EQ(f.chRead(channel.get(), n, buffer.data()), 0) << p << " " << n;
        EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xEE)) << p << " " << n;
    }
    // p = 6, n = 1 needs nothing of the odd area: the even byte alone arrives.
    EXPECT_EQ(channel.readAt(6, 1), (std::vector<uint8_t>{0xE3}));
}

TEST_F(SplitAreas, AnEmptyHalfReadsNothingWhereverItsAreaLies) {
    // The even area beyond the end of the file: reads of one odd sample need none of it.
    writer::ChecksummedFile description = belvoWithAreas({}, area(0xD0, 10), 0x0101, 20);
    description.dataOffset[0] = 0xFFFFFFF0u;
    const OpenedChannel& channel = openImage(writer::build(description));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel.readAt(1, 1), (std::vector<uint8_t>{0xD0}));
    EXPECT_EQ(channel.readAt(19, 1), (std::vector<uint8_t>{0xD9}));
    EXPECT_TRUE(channel.readAt(0, 1).empty());
    EXPECT_TRUE(channel.readAt(1, 2).empty());
}

TEST_F(SplitAreas, BothChannelsOfAFileReadTheSameCaptureWithTheirOwnScaling) {
    writer::ChecksummedFile description = belvoWithAreas(area(0xE0, 16), area(0xD0, 16), 0x0103, 31);
    description.channels[0] = {1.0f, 0.5f, 4, description.channels[0].samples};
    description.channels[1] = {0.5f, -1.0f, 9, description.channels[1].samples};
    const std::vector<uint8_t> image = writer::build(description);
    TempDir dir;
    Opened file(Family::Belvo, dir.write(image));
    ASSERT_TRUE(file);
    OpenedChannel ch0(f, file.get(), 0);
    OpenedChannel ch1(f, file.get(), 1);
    ASSERT_TRUE(ch0 && ch1);
    for (int32_t p : {0, 1, 2, 15, 30}) {
        for (int32_t n : {1, 2, 5, 31}) EXPECT_EQ(ch0.readAt(p, n), ch1.readAt(p, n)) << p << " " << n;
    }
    EXPECT_EQ(ch1.readAt(0, 4), (std::vector<uint8_t>{0xE0, 0xD0, 0xE1, 0xD1}));
    EXPECT_EQ(f.chGetLength(ch0.get()), 31);
    EXPECT_EQ(f.chGetLength(ch1.get()), 31);
    EXPECT_EQ(f.chGetYInc(ch0.get()), 1.0 / 25);
    EXPECT_EQ(f.chGetYInc(ch1.get()), 0.5 / 25);
    EXPECT_EQ(f.chGetYOr(ch0.get()), 12);
    EXPECT_EQ(f.chGetYOr(ch1.get()), -50);
    EXPECT_EQ(f.chGetYUnit(ch0.get()), 4);
    EXPECT_EQ(f.chGetYUnit(ch1.get()), 9);
}

// The even area starts at 0xFFFFFFF0 in a sparse file of more than 4 GiB:
// its later samples lie past 2^32 and must not be fetched from the file start.
TEST_F(SplitAreas, AreaOffsetsPlusPositionsDoNotWrapAtFourGiB) {
    constexpr uint64_t kEvenAt = 0xFFFFFFF0u;
    writer::ChecksummedFile description = belvoWithAreas({}, area(0xD0, 20), 0x0101, 40);
    description.dataOffset[0] = static_cast<uint32_t>(kEvenAt);
    TempDir dir;
    const std::string path = dir.write(writer::build(description));
    const std::vector<uint8_t> even = area(0x10, 20);
    ASSERT_TRUE(writeAt(path, kEvenAt, even));
    std::vector<uint8_t> capture;
    for (std::size_t m = 0; m < 20; ++m) {
        capture.push_back(even[m]);
        capture.push_back(static_cast<uint8_t>(0xD0 + m));
    }
    Opened file(Family::Belvo, path);
    ASSERT_TRUE(file);
    OpenedChannel channel(f, file.get(), 0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel.readAt(0, 40), capture);
    EXPECT_EQ(channel.readAt(33, 7), slice(capture, 33, 7));
}

TEST_F(SplitAreas, AChannelLeftOpenAfterItsFileIsClosedReadsNothing) {
    TempDir dir;
    WfmFile* file =
        f.wfmOpen(dir.write(writer::build(belvoWithAreas(area(0xE0, 5), area(0xD0, 5), 0x0103, 10))).c_str());
    ASSERT_NE(file, nullptr);
    WfmChannel* channel = f.chOpen(file, 1);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(f.wfmClose(file), 0);
    std::vector<uint8_t> buffer(10, 0xEE);
    EXPECT_EQ(f.chRead(channel, 10, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(10, 0xEE));
    EXPECT_EQ(f.chClose(channel), 0);
}

}  // namespace
}  // namespace ostrel::test
