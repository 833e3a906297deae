// The scaling getters of the checksummed families: double arithmetic on the
// float32 fields, chGetYOr's truncation and range rules, and every timeMode.
#include <cmath>
#include <limits>

#include "tests/core/family_files.h"

namespace ostrel::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 1e-12 s as the float32 0x2B8CBCCC, exactly, in double.
constexpr double kTimeUnit = 9.999999960041972e-13;

int32_t levelsPerDiv(Family family) { return family == Family::Belvo ? 25 : 32; }

class Getters : public ::testing::TestWithParam<Family> {
protected:
    // Channel 0 of a file with the given scaling and time base, and pointCount samples.
    WfmChannel* open(const writer::Channel& scaling, const writer::TimeBase& timeBase = {}, int32_t pointCount = 10) {
        writer::ChecksummedFile description = writer::makeChecksummed(GetParam());
        description.channels[0] = scaling;
        description.timeBase = timeBase;
        description.channelMask = 0x0001;
        description.pointCount = pointCount;
        file_ = std::make_unique<Opened>(GetParam(), dir_.write(writer::build(description)));
        if (!*file_) return nullptr;
        channel_ = std::make_unique<OpenedChannel>(f, file_->get(), 0);
        return channel_->get();
    }

    const WfmLoaderApi& f = api(GetParam());
    const int32_t levels = levelsPerDiv(GetParam());

private:
    TempDir dir_;
    std::unique_ptr<Opened> file_;
    std::unique_ptr<OpenedChannel> channel_;
};

struct VerticalCase {
    float scale;
    float offset;
    int32_t yOrigin25;  // with 25 levels per division
    int32_t yOrigin32;  // with 32
};

const VerticalCase kVerticalCases[] = {
    {1.0f, 0.5f, 12, 16},
    {1.0f, -0.5f, -12, -16},  // toward zero, not down
    {3.0f, 1.0f, 8, 10},
    {3.0f, -1.0f, -8, -10},
    {0.5f, 0.0f, 0, 0},
    {0.1f, 0.3f, 75, 96},
    {0.0f, 1.0f, 0, 0},    // infinite quotient
    {-0.0f, -1.0f, 0, 0},  // infinite quotient
    {0.0f, 0.0f, 0, 0},    // not a number
    {1.0f, kInf, 0, 0},
    {1.0f, kNaN, 0, 0},
    {kInf, 1.0f, 0, 0},  // quotient 0
    {kNaN, 1.0f, 0, 0},
    {1.0f, 8.5e7f, 2125000000, -1574967296},
    // Outside 32 bits: the low 32 bits of the 64-bit truncation.
    {1.0f, 1.0e8f, -1794967296, -1094967296},
    {1.0f, -1.0e8f, 1794967296, 1094967296},
    {1.0f, 17592184995840.0f, -26214400, -33554432},  // (2^24 - 1) * 2^20
    // Outside 64 bits: 0.
    {1.0f, 1.0e30f, 0, 0},
    {1.0f, -1.0e30f, 0, 0},
    {1.0e-45f, 1.0e38f, 0, 0},
};

TEST_P(Getters, VerticalScalingFollowsTheFloat32FieldsInDouble) {
    for (const VerticalCase& c : kVerticalCases) {
        WfmChannel* ch = open({c.scale, c.offset, 0, {}});
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(f.chGetYOr(ch), levels == 25 ? c.yOrigin25 : c.yOrigin32) << c.scale << " " << c.offset;
        const double yInc = f.chGetYInc(ch);
        const double expected = static_cast<double>(c.scale) / static_cast<double>(levels);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(yInc));
        } else {
            EXPECT_EQ(yInc, expected) << c.scale;
        }
        EXPECT_EQ(f.chGetYRef(ch), 127);
        EXPECT_EQ(f.chGetDotSize(ch), 1);
        EXPECT_EQ(f.chGetXRef(ch), 0);
        EXPECT_EQ(f.chGetXUnit(ch), 0);
    }
}

TEST_P(Getters, UnitIsTheStoredByteUnsigned) {
    for (int unit : {0, 1, 0x7F, 0x80, 0xFF}) {
        WfmChannel* ch = open({1.0f, 0.0f, static_cast<uint8_t>(unit), {}});
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(f.chGetYUnit(ch), unit);
    }
}

TEST_P(Getters, XIncrementIsOneOverTheSampleRate) {
    for (float rate : {1.0e6f, 3.0f, 2.5e9f, 1.0e-45f, 0.0f, -0.0f}) {
        writer::TimeBase timeBase;
        timeBase.sampleRate = rate;
        WfmChannel* ch = open({}, timeBase);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(f.chGetXInc(ch), 1.0 / static_cast<double>(rate)) << rate;
    }
    writer::TimeBase stopped;
    stopped.sampleRate = 0.0f;
    WfmChannel* ch = open({}, stopped);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(f.chGetXInc(ch), std::numeric_limits<double>::infinity());
}

TEST_P(Getters, TimeUnitEntersAsItsFloat32Value) {
    writer::TimeBase timeBase;
    timeBase.timeOffset = 1000000000000;  // 1 s in units of 1e-12 s
    WfmChannel* ch = open({}, timeBase);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(f.chGetXOr(ch), 0.9999999960041972);
    EXPECT_NE(f.chGetXOr(ch), 1.0);
}

// The rule of chGetXOr for a time mode, computed as the loader must.
double expectedXOrigin(uint16_t mode, const writer::TimeBase& t, int32_t length) {
    const double xInc = 1.0 / static_cast<double>(t.sampleRate);
    if (mode == 0 || mode == 1)
        return static_cast<double>(t.timeOffset) * kTimeUnit - (xInc * static_cast<double>(t.originSpan)) * 0.5;
    if (mode == 2) return xInc * -static_cast<double>(length);
    return 0.0;
}

TEST_P(Getters, XOriginFollowsAllSixteenBitsOfTheTimeMode) {
    struct TimeCase {
        float sampleRate;
        int64_t timeOffset;
        int32_t originSpan;
        int32_t length;
    };
    const TimeCase cases[] = {
        {1.0e6f, 0, 1000, 1000},   {2.5e8f, -123456789012345, 4096, 777},
        {3.0f, INT64_MAX, -7, 1},  {1.0e6f, INT64_MIN, INT32_MIN, 0},
        {1.0e6f, 0, 0, INT32_MIN},  // -length exists only in double
    };
    for (const TimeCase& c : cases) {
        for (uint16_t mode :
             {0, 1, 2, 3, 4, 255, 256, 257, 258, 0x0102, 0x0201, 0x8000, 0x8001, 0x8002, 0xFFFE, 0xFFFF}) {
            writer::TimeBase timeBase;
            timeBase.sampleRate = c.sampleRate;
            timeBase.timeMode = mode;
            timeBase.timeOffset = c.timeOffset;
            timeBase.originSpan = c.originSpan;
            WfmChannel* ch = open({}, timeBase, c.length);
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(f.chGetXOr(ch), expectedXOrigin(mode, timeBase, c.length))
                << "mode " << mode << " offset " << c.timeOffset;
        }
    }
}

TEST_P(Getters, XOriginOfTheWorkedExample) {
    writer::TimeBase timeBase;
    timeBase.sampleRate = 1.0e6f;
    timeBase.originSpan = 1000;
    for (uint16_t mode : {0, 1, 2, 3, 256}) {
        timeBase.timeMode = mode;
        WfmChannel* ch = open({}, timeBase, 1000);
        ASSERT_NE(ch, nullptr);
        const double expected = mode < 2 ? -0.0005 : mode == 2 ? -0.001 : 0.0;
        EXPECT_EQ(f.chGetXOr(ch), expected) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(CheckedFamilies, Getters, ::testing::ValuesIn(checkedFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
