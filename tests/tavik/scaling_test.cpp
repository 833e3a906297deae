// The scaling of Tavik channels: the sample rate stored in units of 1e9 per
// second, the time origin by its one-byte time mode, and each channel's own
// vertical record with 25 levels per division.
#include <cmath>
#include <limits>
#include <string>

#include "core/bytes.h"
#include "tests/tavik/tavik_files.h"

namespace ostrel::test::tavik {
namespace {

constexpr double kTimeUnit = 9.999999960041972e-13;  // the float32 0x2B8CBCCC

// Four channels of 1000 samples each (memoryDepth 4512).
writer::TavikFile fourChannels() { return tavikWith(samplesFor(0xF, 1000)); }

double xIncOf(const writer::TavikFile& file) {
    TavikFixture fixture(file);
    OpenedChannel channel(tavikApi(), fixture.get(), 0);
    EXPECT_TRUE(channel);
    return channel ? tavikApi().chGetXInc(channel.get()) : std::nan("");
}

TEST(TavikSampleRate, IsGigaSampleRateTimesOneBillionRoundedOnceToFloat) {
    struct Case {
        float gigaSampleRate;
        double sampleRate;  // the float32 nearest the exact product
    };
    const Case cases[] = {
        {1.0f, 1e9}, {0.5f, 5e8}, {2.0f, 2e9}, {0.1f, 1e8},  // 0.1f x 1e9 = 100000001.49...: the nearest float32 is 1e8
        {0.7f, 7e8},  // 699999988.08: the nearest float32 is 7e8; truncation gives 699999936
        {0.3f, 3e8},  // 300000011.92: rounds down to 3e8
    };
    for (const Case& c : cases) {
        writer::TavikFile file = fourChannels();
        file.gigaSampleRate = c.gigaSampleRate;
        EXPECT_EQ(xIncOf(file), 1.0 / c.sampleRate) << c.gigaSampleRate;
    }
    writer::TavikFile stopped = fourChannels();
    stopped.gigaSampleRate = 0.0f;
    EXPECT_EQ(xIncOf(stopped), std::numeric_limits<double>::infinity());
}

struct TimeModeCase {
    uint8_t timeModeByte;
    int64_t timeOffset;
    double xOr;  // for 1000 samples at 1e9 samples per second
};

const TimeModeCase kTimeModeCases[] = {
    {0, 5000000, 5000000 * kTimeUnit - ((1.0 / 1e9) * 1000) * 0.5},
    {1, 5000000, 5000000 * kTimeUnit - ((1.0 / 1e9) * 1000) * 0.5},
    {0, 0, 0 - ((1.0 / 1e9) * 1000) * 0.5},
    {1, -7000000000000, -7000000000000 * kTimeUnit - ((1.0 / 1e9) * 1000) * 0.5},
    // Beyond 32 bits: 1000 s
    {0, 1000000000000000, 1000000000000000 * kTimeUnit - ((1.0 / 1e9) * 1000) * 0.5},
    {2, 5000000, (1.0 / 1e9) * -1000.0},
    {3, 5000000, 0.0},
    {128, 5000000, 0.0},
    {255, 5000000, 0.0},
};

TEST(TavikTimeOrigin, FollowsTheTimeModeByteAlone) {
    for (const TimeModeCase& c : kTimeModeCases) {
        // The bytes at block offsets 44..50 and memoryDepth's low byte, beside
        // the time mode, must not widen it.
        for (uint8_t neighbours : {0x00, 0x02, 0xFF}) {
            SCOPED_TRACE("time mode " + std::to_string(c.timeModeByte) + " offset " + std::to_string(c.timeOffset) +
                         " neighbours " + std::to_string(neighbours));
            writer::TavikFile file = fourChannels();
            file.timeMode = c.timeModeByte;
            file.timeOffset = c.timeOffset;
            // Nonzero neighbours of timeOffset in the block, too.
            file.timeAux1 = 0x02020202u;
            file.timeAux2 = 0xFFFFFFFFu;
            std::vector<uint8_t> bytes = writer::build(file);
            for (std::size_t at = 64 + 44; at <= 64 + 50; ++at) bytes[at] = neighbours;
            ASSERT_EQ(loadU32(&bytes[64 + 52]), 4512u);  // low byte 0xA0 stands right behind the time mode
            TavikFixture fixture(bytes);
            ASSERT_TRUE(fixture);
            for (int32_t k = 0; k < 4; ++k) {
                OpenedChannel channel(tavikApi(), fixture.get(), k);
                ASSERT_TRUE(channel);
                EXPECT_EQ(tavikApi().chGetXOr(channel.get()), c.xOr) << "channel " << k;
                EXPECT_EQ(tavikApi().chGetXInc(channel.get()), 1.0 / 1e9) << "channel " << k;
                EXPECT_EQ(tavikApi().chGetLength(channel.get()), 1000) << "channel " << k;
            }
        }
    }
}

TEST(TavikTimeOrigin, TimeModeTwoPutsTheLastSampleOneIntervalBeforeZero) {
    writer::TavikFile file = tavikWith(samplesFor(0x3, 4000));  // two channels of 4000
    file.timeMode = 2;
    file.gigaSampleRate = 0.5f;
    TavikFixture fixture(file);
    for (int32_t k : {0, 1}) {
        OpenedChannel channel(tavikApi(), fixture.get(), k);
        ASSERT_TRUE(channel);
        EXPECT_EQ(tavikApi().chGetXOr(channel.get()), (1.0 / 5e8) * -4000.0);
        EXPECT_DOUBLE_EQ(tavikApi().chGetXOr(channel.get()), -8e-6);
    }
}

TEST(TavikVerticalScale, EachChannelUsesItsOwnRecordWithTwentyFiveLevelsPerDivision) {
    struct Case {
        float scale;
        float offset;
        uint8_t unit;
        double yInc;
        int32_t yOr;
    };
    const Case cases[4] = {
        {1.0f, 0.5f, 7, 0.04, 12},    // 12.5 truncated
        {1.0f, -0.5f, 0, 0.04, -12},  // toward zero, not -13
        {0.5f, 2.0f, 200, 0.02, 100},
        {0.0f, 1.0f, 255, 0.0, 0},  // an infinite quotient gives 0
    };
    writer::TavikFile file = fourChannels();
    for (std::size_t k = 0; k < 4; ++k) {
        file.channels[k].scale = cases[k].scale;
        file.channels[k].offset = cases[k].offset;
        file.channels[k].unit = cases[k].unit;
    }
    TavikFixture fixture(file);
    ASSERT_TRUE(fixture);
    const WfmLoaderApi& f = tavikApi();
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(f, fixture.get(), k);
        ASSERT_TRUE(channel);
        const Case& c = cases[k];
        EXPECT_EQ(f.chGetYInc(channel.get()), c.yInc) << k;
        EXPECT_EQ(f.chGetYInc(channel.get()), static_cast<double>(c.scale) / 25.0) << k;
        EXPECT_EQ(f.chGetYOr(channel.get()), c.yOr) << k;
        EXPECT_EQ(f.chGetYUnit(channel.get()), c.unit) << k;
        EXPECT_EQ(f.chGetYRef(channel.get()), 127) << k;
        EXPECT_EQ(f.chGetDotSize(channel.get()), 1) << k;
        EXPECT_EQ(f.chGetXRef(channel.get()), 0) << k;
        EXPECT_EQ(f.chGetXUnit(channel.get()), 0) << k;
    }
}

}  // namespace
}  // namespace ostrel::test::tavik
