// The channels of a Corvel or Ulmar file: which open, and what each reader
// takes from the family's own offsets.
#include <climits>

#include "tests/four_channel/four_channel_family.h"

namespace ostrel::test {
namespace {

// timeOffset counts steps of this value. It lies about 4e-9 below 1e-12 in relative terms, far
// beyond the four units in the last place that EXPECT_DOUBLE_EQ tolerates, so writing 1e-12 here
// would fail the origin checks.
constexpr double kTimeUnit = 9.999999960041972e-13;  // the float32 nearest 1e-12

// The tests patch or build an image in memory, open it through the loader's function table and
// compare the getters with values worked out by hand. GoogleTest makes a new fixture per test and
// family.
class FourChannelChannels : public ::testing::TestWithParam<FourChannelFamily> {
protected:
    // Must stay declared before ch, whose initializer reads f.family.
    const FourChannelFamily& f = GetParam();
    const WfmLoaderApi& ch = api(f.family);
    TempDir dir;

    Opened open(const std::vector<uint8_t>& image) { return Opened(f.family, dir.write(image)); }
};

// 0x0130 and 0x0100 set bits above 3 only, so the file opens but no channel does. 0x8001 and
// 0xFFFF have bit 15 set: sign extension would return 0xFFFF8001 for the first.
TEST_P(FourChannelChannels, ReturnsTheMaskAsStoredAndOpensOnlyChannelsZeroToThreeWithTheirBitSet) {
    for (uint16_t mask : {0x0005, 0x0130, 0x000A, 0x0100, 0x000F, 0xFFFF, 0x8001, 0x0000}) {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        for (auto& channel : file.channels) channel.samples = patternSamples(8);
        file.channelMask = mask;
        Opened opened = open(writer::build(file));
        ASSERT_TRUE(opened) << std::hex << mask;
        EXPECT_EQ(ch.wfmGetBm(opened.get()), mask) << "widened without sign";
        // Runs over all 16 mask bits, so with 0xFFFF channels 4 to 15 have their bit set and must
        // still be refused.
        for (int32_t n = 0; n < 16; ++n) {
            OpenedChannel channel(ch, opened.get(), n);
            EXPECT_EQ(static_cast<bool>(channel), n < 4 && ((mask >> n) & 1) != 0)
                << "mask " << std::hex << mask << std::dec << ", channel " << n;
        }
    }
}

// The bit test takes the channel number modulo 32; numbers outside 0..3 whose
// bit is set reach the factory, which refuses them.
TEST_P(FourChannelChannels, RefusesChannelNumbersOutsideZeroToThreeWhateverTheirBit) {
    struct Case {
        uint16_t mask;
        int32_t channel;
        bool opens;
    };
    // With 0x001F, channels 4 and 36 both test bit 4, which is set, while 32, -32 and INT_MIN test
    // bit 0, also set; only the range check refuses these. -1 tests bit 31, which is clear. With
    // 0x000E, 32 already fails at the bit.
    const Case cases[] = {
        {0x001F, 0, true},    {0x001F, 4, false},  {0x001F, 32, false},      {0x001F, 36, false},
        {0x001F, -32, false}, {0x001F, -1, false}, {0x001F, INT_MIN, false}, {0x000E, 32, false},
        {0x000E, 4, false},   {0x000E, 1, true},   {0x000E, 0, false},
    };
    for (const Case& c : cases) {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        file.channels[0].samples = patternSamples(8);
        file.channelMask = c.mask;
        Opened opened = open(writer::build(file));
        ASSERT_TRUE(opened);
        EXPECT_EQ(static_cast<bool>(OpenedChannel(ch, opened.get(), c.channel)), c.opens)
            << "mask " << std::hex << c.mask << std::dec << ", channel " << c.channel;
    }
}

// Every field at the file offsets of the family's layout, with distinct values
// in every channel's record, the data areas in reverse channel order, and every
// byte the loader must not read set to a decoy.
TEST_P(FourChannelChannels, TakesEveryChannelAndTimeBaseFieldFromTheFamilysOwnOffsets) {
    constexpr int32_t kPoints = 6;
    const float scales[4] = {0.5f, 1.0f, 2.0f, 4.0f};
    const float offsets[4] = {0.25f, -0.75f, 1.5f, 5.0f};
    // Offset divided by scale / 32: 0.25 / (0.5 / 32) = 16, and -0.75 / (1 / 32) = -24. All four
    // are whole numbers, so truncation plays no part here.
    const int32_t yOrigins[4] = {16, -24, 24, 40};
    const uint8_t units[4] = {11, 22, 33, 44};
    constexpr float kSampleRate = 2.5e6f;
    constexpr int64_t kTimeOffset = 0x0000012345678ABCLL;  // upper half in use
    constexpr int32_t kOriginSpan = -100;

    // Given no samples, the image ends at blockEnd, as asserted below; the data offsets stored
    // later count on the appended samples starting exactly there.
    writer::ChecksummedFile base = writer::makeChecksummed(f.family);
    base.fill = 0xC3;
    std::vector<uint8_t> image = writer::build(base);
    ASSERT_EQ(image.size(), f.blockEnd);
    putU16(image, kChannelMaskAt, 0x000F);
    putU32(image, f.pointCount, kPoints);
    putF32(image, f.sampleRate, kSampleRate);
    putU16(image, f.timeMode, 1);
    // Low word first, high word four bytes on. The whole value is about 1.25 s; a loader that took
    // only the low word would get about 1.2 ms.
    putU32(image, f.timeOffset, static_cast<uint32_t>(kTimeOffset));
    putU32(image, f.timeOffset + 4, static_cast<uint32_t>(kTimeOffset >> 32));
    // A negative span moves the origin later: -(4e-7 * -100) * 0.5 adds 20 microseconds. Read as
    // unsigned it would subtract about 859 s.
    putU32(image, f.originSpan, static_cast<uint32_t>(kOriginSpan));
    std::vector<uint8_t> samples[4];
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t record = f.channelInfo + 28 * n;
        putF32(image, record + 8, scales[n]);
        putF32(image, record + 12, offsets[n]);
        image[record + 17] = units[n];
        // Channel 3 starts at blockEnd and channel 0 lies 18 bytes after it, so a loader that
        // assumed ascending order would return another channel's samples.
        putU32(image, kDataOffsetAt + 4 * n, f.blockEnd + kPoints * (3 - n));
        samples[n] = patternSamples(kPoints, static_cast<uint8_t>(40 + n));
    }
    // Counts 3, 2, 1, 0 to match the offsets stored above; the decrement sits in the condition
    // because n is unsigned.
    for (uint32_t n = 4; n-- > 0;) image.insert(image.end(), samples[n].begin(), samples[n].end());
    // Sealed after the last change, since the checksum has to cover the patched fields and the
    // appended samples.
    writer::sealChecksum(image, f.family);

    Opened opened = open(image);
    ASSERT_TRUE(opened);
    const double xInc = 1.0 / static_cast<double>(kSampleRate);
    const double xOr = static_cast<double>(kTimeOffset) * kTimeUnit - (xInc * kOriginSpan) * 0.5;
    for (int32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        OpenedChannel channel(ch, opened.get(), n);
        ASSERT_TRUE(channel);
        EXPECT_EQ(ch.chGetYInc(channel.get()), static_cast<double>(scales[n]) / 32.0);
        EXPECT_EQ(ch.chGetYOr(channel.get()), yOrigins[n]);
        EXPECT_EQ(ch.chGetYUnit(channel.get()), units[n]);
        EXPECT_EQ(ch.chGetYRef(channel.get()), 127);
        EXPECT_EQ(ch.chGetDotSize(channel.get()), 1);
        EXPECT_EQ(ch.chGetLength(channel.get()), kPoints);
        EXPECT_EQ(ch.chGetXInc(channel.get()), xInc);
        EXPECT_DOUBLE_EQ(ch.chGetXOr(channel.get()), xOr);
        // Asks for one point too many. For channels 1 to 3 the next byte belongs to another
        // channel, so reading past the length would show as a seventh sample.
        EXPECT_EQ(channel.readAt(0, kPoints + 1), samples[n]);
    }
}

// timeMode is 16 bits; the two bytes behind it belong to nothing.
TEST_P(FourChannelChannels, TimeModeIsSixteenBitsAndTheBytesBehindItAreNotRead) {
    constexpr int32_t kPoints = 50;
    struct Mode {
        uint16_t timeMode;
        double xOr;  // sampleRate 1e6, timeOffset 2000000 ps, originSpan 1000
    };
    // Modes 0 and 1 give 2e-6 - (1e-6 * 1000) * 0.5, about -0.000498 s; mode 2 ignores offset and
    // span and gives -50 / 1e6. Other values give 0. 0x0100 and 0x0102 would pass for modes 0 and
    // 2 if only the low byte were read.
    const Mode modes[] = {{0, 2.0e6 * kTimeUnit - 0.0005},
                          {1, 2.0e6 * kTimeUnit - 0.0005},
                          {2, -kPoints / 1.0e6},
                          {3, 0.0},
                          {0x0100, 0.0},
                          {0x0102, 0.0}};
    // If these bytes were read as part of the mode, a nonzero pair would turn modes 0, 1 and 2
    // into unknown ones with origin 0.
    const uint8_t neighbours[][2] = {{0x00, 0x00}, {0x01, 0x00}, {0x00, 0x01}, {0x02, 0x00}, {0xFF, 0xFF}};
    for (const Mode& mode : modes) {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        file.channels[0].samples = patternSamples(kPoints);
        file.timeBase.sampleRate = 1.0e6f;
        file.timeBase.timeMode = mode.timeMode;
        file.timeBase.timeOffset = 2000000;
        file.timeBase.originSpan = 1000;
        const std::vector<uint8_t> valid = writer::build(file);
        for (const auto& pair : neighbours) {
            // A fresh copy per pair, resealed below because the two bytes change after the build.
            std::vector<uint8_t> image = valid;
            image[f.timeMode + 2] = pair[0];
            image[f.timeMode + 3] = pair[1];
            writer::sealChecksum(image, f.family);
            Opened opened = open(image);
            ASSERT_TRUE(opened);
            OpenedChannel channel(ch, opened.get(), 0);
            ASSERT_TRUE(channel);
            EXPECT_DOUBLE_EQ(ch.chGetXOr(channel.get()), mode.xOr)
                << "timeMode " << mode.timeMode << ", bytes behind it " << int{pair[0]} << ' ' << int{pair[1]};
        }
    }
}

TEST_P(FourChannelChannels, ScalesWithThirtyTwoLevelsPerDivision) {
    struct Case {
        float scale;
        float offset;
        double yInc;
        int32_t yOr;
    };
    // yOr is offset / (scale / 32) cut toward zero. Rounding to nearest would give -10 and -11 in
    // the second and fourth rows. The 128 in the third shows that the origin is not confined to a
    // signed byte.
    const Case cases[] = {
        {1.0f, 0.5f, 0.03125, 16},
        {1.0f, -0.3f, 0.03125, -9},  // -9.6 truncated toward zero
        {0.25f, 1.0f, 0.0078125, 128},
        {0.3f, -0.1f, static_cast<double>(0.3f) / 32.0, -10},  // in double: -10.67
    };
    for (const Case& c : cases) {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        file.channels[2].samples = patternSamples(4);
        file.channels[2].scale = c.scale;
        file.channels[2].offset = c.offset;
        Opened opened = open(writer::build(file));
        ASSERT_TRUE(opened);
        OpenedChannel channel(ch, opened.get(), 2);
        ASSERT_TRUE(channel);
        EXPECT_EQ(ch.chGetYInc(channel.get()), c.yInc) << c.scale << ' ' << c.offset;
        EXPECT_EQ(ch.chGetYOr(channel.get()), c.yOr) << c.scale << ' ' << c.offset;
        EXPECT_EQ(ch.chGetYRef(channel.get()), 127);
    }
}

// Data offsets are not compared with the file's length, at open or chOpen.
TEST_P(FourChannelChannels, ADataOffsetPastTheEndOpensAndReadsOnlyWhatExists) {
    writer::ChecksummedFile file = writer::makeChecksummed(f.family);
    file.channelMask = 0x0007;
    file.pointCount = 16;
    // Channel 0 starts 100 bytes past the end, channel 1 at the largest 32-bit offset, and channel
    // 2 four bytes before the end.
    file.dataOffset = {f.blockEnd + 100, 0xFFFFFFFFu, f.blockEnd - 4, 0};
    const std::vector<uint8_t> image = writer::build(file);
    ASSERT_EQ(image.size(), f.blockEnd);
    Opened opened = open(image);
    ASSERT_TRUE(opened);
    for (int32_t n : {0, 1}) {
        OpenedChannel channel(ch, opened.get(), n);
        ASSERT_TRUE(channel) << n;
        // The length comes from pointCount, not from the bytes present, so callers can see 16
        // points and still read none.
        EXPECT_EQ(ch.chGetLength(channel.get()), 16);
        uint8_t buffer[16] = {0x77};
        EXPECT_EQ(ch.chRead(channel.get(), 16, buffer), 0) << n;
        EXPECT_EQ(buffer[0], 0x77);
        // For channel 1 a 32-bit sum would wrap: 0xFFFFFFFF + 15 becomes 14, inside the file, and
        // a header byte would come back.
        EXPECT_TRUE(channel.readAt(15, 1).empty()) << n;
    }
    OpenedChannel straddling(ch, opened.get(), 2);
    ASSERT_TRUE(straddling);
    // The last four header bytes are delivered as samples: an offset inside the header block is
    // accepted too. Starting at point 3 leaves one byte, and point 4 is the end of the file.
    EXPECT_EQ(straddling.readAt(0, 16), std::vector<uint8_t>(image.end() - 4, image.end()));
    EXPECT_EQ(straddling.readAt(3, 16), std::vector<uint8_t>(image.end() - 1, image.end()));
    EXPECT_TRUE(straddling.readAt(4, 16).empty());
}

INSTANTIATE_TEST_SUITE_P(FourChannel, FourChannelChannels, ::testing::ValuesIn(fourChannelFamilies()),
                         FourChannelName());

}  // namespace
}  // namespace ostrel::test
