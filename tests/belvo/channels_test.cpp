// The Belvo channel bitmap and factory, and the values a Belvo channel takes
// from the block: both channels share one time base and point count, each
// has its own scaling.
#include "core/bytes.h"
#include "tests/belvo/belvo_files.h"

namespace ostrel::test {
namespace {

// Builds Belvo images in memory, writes them to a temporary directory, opens them through the
// loader's function table and compares what the channels report with values worked out beforehand.
// A test that patches bytes after the build has to call sealChecksum before writing, because the
// loader refuses a block whose checksum no longer matches. Images, files and channels are made
// afresh for each case, so no case depends on an earlier one.
constexpr int32_t kPoints = 12;

// What chOpen gives for a channel number.
enum class Opens { No, Plain, Split };

struct MaskCase {
    uint16_t channelMask;
    uint32_t bitmap;
    Opens channel0;
    Opens channel1;
};

// Bit 8 of the mask selects split storage. While it is clear the bitmap is the mask unchanged, so
// 0xFEFF comes back whole; once it is set only bits 0 and 1 survive, so 0x01F2 gives 0x0002 and
// 0xFFFF gives 0x0003. A mask of 0x0100 alone stores no channel.
const MaskCase kMaskCases[] = {
    {0x0003, 0x0003, Opens::Plain, Opens::Plain}, {0x00F1, 0x00F1, Opens::Plain, Opens::No},
    {0x0101, 0x0001, Opens::Split, Opens::No},    {0x01F2, 0x0002, Opens::No, Opens::Split},
    {0x0103, 0x0003, Opens::Split, Opens::Split}, {0x0002, 0x0002, Opens::No, Opens::Plain},
    {0x0000, 0x0000, Opens::No, Opens::No},       {0x0100, 0x0000, Opens::No, Opens::No},
    {0xFEFF, 0xFEFF, Opens::Plain, Opens::Plain}, {0xFFFF, 0x0003, Opens::Split, Opens::Split},
};

// The reader kind shows in the bytes: a plain channel reads its own area, a
// split one interleaves area 0 (even samples) with area 1 (odd samples).
TEST(BelvoChannels, BitmapAndFactoryFollowTheChannelMask) {
    // The two areas must differ, or a channel that reads the wrong one would go unnoticed.
    const std::vector<uint8_t> area0 = patternSamples(kPoints, 10);
    const std::vector<uint8_t> area1 = patternSamples(kPoints, 11);
    std::vector<uint8_t> interleaved;
    // Sample i lies at byte i / 2 of its area, so sample 5 is area1[2]. Twelve points take six
    // bytes from each area here, while a plain channel reads all twelve of its own.
    for (int32_t i = 0; i < kPoints; ++i)
        interleaved.push_back((i % 2 == 0 ? area0 : area1)[static_cast<std::size_t>(i / 2)]);

    TempDir dir;
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(::testing::Message() << "channelMask 0x" << std::hex << c.channelMask);
        Opened file(Family::Belvo, dir.write(writer::build(belvoWithAreas(area0, area1, c.channelMask, kPoints))));
        ASSERT_TRUE(file);
        const WfmLoaderApi& f = file.api();
        EXPECT_EQ(f.wfmGetBm(file.get()), c.bitmap);
        const Opens expected[2] = {c.channel0, c.channel1};
        for (int32_t n = 0; n < 2; ++n) {
            OpenedChannel channel(f, file.get(), n);
            // The assertion ends the test on a mismatch, so the calls below run only on a channel
            // that was expected to open.
            ASSERT_EQ(static_cast<bool>(channel), expected[n] != Opens::No) << "channel " << n;
            if (!channel) continue;
            EXPECT_EQ(f.chGetLength(channel.get()), kPoints);
            const std::vector<uint8_t>& own = n == 0 ? area0 : area1;
            EXPECT_EQ(channel.readAt(0, kPoints), expected[n] == Opens::Plain ? own : interleaved) << "channel " << n;
        }
        // These numbers are refused even when the bitmap has their bit set, as 0xFEFF does for 2,
        // 3, 4, 7, 9 and 15. With 32 and 33, a shift count that wrapped at 32 would land on bits 0
        // and 1 and wrongly find a stored channel.
        for (int32_t n : {-1, 2, 3, 4, 7, 8, 9, 15, 16, 32, 33, INT32_MIN, INT32_MAX}) {
            WfmChannel* refused = f.chOpen(file.get(), n);
            EXPECT_EQ(refused, nullptr) << "channel " << n;
            if (refused) f.chClose(refused);
        }
    }
}

TEST(BelvoChannels, ScalingOfTheWorkedExamples) {
    struct Case {
        float scale;
        float offset;
        double yInc;
        int32_t yOr;
    };
    // yInc is scale / 25 and yOr is offset / yInc without its fraction: 0.5 / 0.04 = 12.5 gives
    // 12, and -12.5 gives -12, where rounding down would give -13. A scale of 0 must yield yOr 0
    // instead of a division by zero.
    const Case cases[] = {
        {1.0f, 0.5f, 0.04, 12},
        {1.0f, -0.5f, 0.04, -12},
        {0.5f, 0.0f, 0.02, 0},
        {0.0f, 1.0f, 0.0, 0},
        // 0.1f / 25 in double, not the float32 quotient 0.004000000189989805.
        {0.1f, 0.0f, 0.004000000059604645, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        writer::ChecksummedFile description = writer::makeChecksummed(Family::Belvo);
        description.channels[0] = {c.scale, c.offset, 7, {1, 2, 3}};
        Opened file(Family::Belvo, dir.write(writer::build(description)));
        ASSERT_TRUE(file);
        OpenedChannel channel(file.api(), file.get(), 0);
        ASSERT_TRUE(channel);
        // Compared exactly, not within a tolerance, since the last case differs from the float32
        // quotient only around the tenth decimal.
        EXPECT_EQ(file.api().chGetYInc(channel.get()), c.yInc) << c.scale;
        EXPECT_EQ(file.api().chGetYOr(channel.get()), c.yOr) << c.scale << " " << c.offset;
        EXPECT_EQ(file.api().chGetYRef(channel.get()), 127);
        EXPECT_EQ(file.api().chGetYUnit(channel.get()), 7);
    }
}

// Both channels of a file: one point count (file offset 252) and one time
// base; scaling and unit their own. Also in split storage.
TEST(BelvoChannels, ChannelsShareTheTimeBaseAndKeepTheirOwnScaling) {
    TempDir dir;
    for (uint16_t mask : {0x0003, 0x0103}) {
        writer::ChecksummedFile description = belvoWithAreas(patternSamples(50), patternSamples(50, 1), mask, 100);
        description.channels[0].scale = 2.0f;
        description.channels[0].offset = 1.0f;
        description.channels[0].unit = 3;
        description.channels[1].scale = 0.25f;
        description.channels[1].offset = -0.125f;
        // Above 127 on purpose: a unit taken as a signed byte would come back as -56.
        description.channels[1].unit = 200;
        description.timeBase = {2.0e6f, 1, 0, 0, 5000000, 100};
        std::vector<uint8_t> image = writer::build(description);
        // Patched in the image, so the length has to come from this field: the description said
        // 100 and each area holds only 50 bytes. One field serves both channels.
        storeU32(&image[belvo_at::kPointCount], 1234);
        writer::sealChecksum(image, Family::Belvo);
        Opened file(Family::Belvo, dir.write(image));
        ASSERT_TRUE(file);
        const WfmLoaderApi& f = file.api();
        OpenedChannel ch0(f, file.get(), 0);
        OpenedChannel ch1(f, file.get(), 1);
        ASSERT_TRUE(ch0 && ch1);
        for (WfmChannel* ch : {ch0.get(), ch1.get()}) {
            EXPECT_EQ(f.chGetLength(ch), 1234);
            EXPECT_EQ(f.chGetXInc(ch), 1.0 / 2.0e6);
            // About 5e-6 - 2.5e-5 = -2e-5 s. The 100 is the last value of timeBase, not the point
            // count, which is 1234 by now.
            EXPECT_EQ(f.chGetXOr(ch), 5000000 * 9.999999960041972e-13 - (1.0 / 2.0e6 * 100) * 0.5);
        }
        EXPECT_EQ(f.chGetYInc(ch0.get()), 2.0 / 25);
        EXPECT_EQ(f.chGetYOr(ch0.get()), 12);
        EXPECT_EQ(f.chGetYUnit(ch0.get()), 3);
        EXPECT_EQ(f.chGetYInc(ch1.get()), 0.25 / 25);
        EXPECT_EQ(f.chGetYOr(ch1.get()), -12);
        EXPECT_EQ(f.chGetYUnit(ch1.get()), 200);
    }
}

// timeMode is the u16 at file offset 100; the two bytes behind it are not taken.
TEST(BelvoChannels, TimeModeIsSixteenBitsAndIgnoresTheNextTwoBytes) {
    struct Case {
        uint8_t low, high;  // file offsets 100 and 101
        double xOr;         // sampleRate 1e6, timeOffset 0, originSpan 1000, length 1000
    };
    // The span is 1000 samples of 1e-6 s, or 0.001 s. Modes 0 and 1 put the origin half a span
    // back, mode 2 a whole span, and the other values tried leave it at 0. Bytes {0, 1} make mode
    // 256, which would pass for mode 0 if only the low byte were read.
    const Case cases[] = {
        {0, 0, -0.0005}, {1, 0, -0.0005}, {2, 0, -0.001}, {3, 0, 0.0},       {0, 1, 0.0},
        {1, 1, 0.0},     {2, 1, 0.0},     {2, 0x80, 0.0}, {0xFF, 0xFF, 0.0},
    };
    writer::ChecksummedFile description = writer::makeChecksummed(Family::Belvo);
    description.channels[0].samples = {1};
    description.pointCount = 1000;
    description.timeBase.sampleRate = 1.0e6f;
    description.timeBase.originSpan = 1000;
    const std::vector<uint8_t> base = writer::build(description);
    TempDir dir;
    for (const Case& c : cases) {
        // If the field were read as 32 bits, 0xFFFF behind mode 2 would turn it into an unknown
        // mode and the origin would become 0.
        for (uint16_t behind : {0x0000, 0xFFFF, 0x0002, 0x0100}) {
            std::vector<uint8_t> image = base;
            image[belvo_at::kTimeMode] = c.low;
            image[belvo_at::kTimeMode + 1] = c.high;
            storeU16(&image[belvo_at::kTimeMode + 2], behind);
            writer::sealChecksum(image, Family::Belvo);
            Opened file(Family::Belvo, dir.write(image));
            ASSERT_TRUE(file);
            OpenedChannel channel(file.api(), file.get(), 0);
            ASSERT_TRUE(channel);
            EXPECT_EQ(file.api().chGetXOr(channel.get()), c.xOr)
                << "timeMode bytes " << int{c.low} << " " << int{c.high} << ", behind them " << behind;
        }
    }
}

}  // namespace
}  // namespace ostrel::test
