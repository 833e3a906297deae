// How the stored channels share a sample group: stride, each channel's byte
// within the group, its data offset and its point count, all seen through
// reads of files whose every byte behind the block is known.
#include <cstdio>
#include <string>

#include "core/bytes.h"
#include "tests/tavik/tavik_files.h"

namespace ostrel::test::tavik {
namespace {

constexpr int kNotStored = -1;

struct PackingCase {
    uint32_t channelMask;
    uint32_t memoryDepth;
    int32_t points;
    uint32_t groupStride;
    std::array<int, 4> bytePosition;  // within a group, kNotStored when the bit is clear
};

std::string caseName(const ::testing::TestParamInfo<PackingCase>& info) {
    char name[32];
    std::snprintf(name, sizeof name, "Mask%X", info.param.channelMask);
    return name;
}

// Typed from the packing table: channels stand in descending order in a group;
// three stored channels pack as four.
const PackingCase kPackingCases[] = {
    {0x1, 1512, 1000, 1, {0, kNotStored, kNotStored, kNotStored}},
    {0x2, 1512, 1000, 1, {kNotStored, 0, kNotStored, kNotStored}},
    {0x8, 1000, 488, 1, {kNotStored, kNotStored, kNotStored, 0}},
    {0x3, 2512, 1000, 2, {1, 0, kNotStored, kNotStored}},
    {0x5, 2512, 1000, 2, {1, kNotStored, 0, kNotStored}},
    {0x9, 2513, 1000, 2, {1, kNotStored, kNotStored, 0}},
    {0xA, 2512, 1000, 2, {kNotStored, 1, kNotStored, 0}},
    {0xC, 2512, 1000, 2, {kNotStored, kNotStored, 1, 0}},
    {0x7, 4512, 1000, 4, {3, 2, 1, kNotStored}},
    {0xB, 4512, 1000, 4, {3, 2, kNotStored, 0}},
    {0xD, 4515, 1000, 4, {3, kNotStored, 1, 0}},
    {0xE, 4512, 1000, 4, {kNotStored, 2, 1, 0}},
    {0xF, 4512, 1000, 4, {3, 2, 1, 0}},
    {0x13, 2512, 1000, 2, {1, 0, kNotStored, kNotStored}},  // bit 4 does not count
    {0xFFFFFFF5u, 2512, 1000, 2, {1, kNotStored, 0, kNotStored}},
};

// A file whose block comes from the description and whose bytes from 280 on
// are a pattern, so every sample read names the file offset it came from.
std::vector<uint8_t> patternedFile(const PackingCase& c, const std::array<uint32_t, 4>& dataBase) {
    writer::TavikFile file = writer::makeTavik();
    file.channelMask = c.channelMask;
    file.memoryDepth = c.memoryDepth;
    uint32_t end = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        file.dataBase[k] = dataBase[k];
        end = std::max(end, dataBase[k] + c.groupStride * static_cast<uint32_t>(c.points));
    }
    std::vector<uint8_t> bytes = writer::build(file);
    const std::vector<uint8_t> pattern = patternSamples(end - kDataStart, 0x5A);
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    return bytes;
}

class TavikPacking : public ::testing::TestWithParam<PackingCase> {
protected:
    // Every stored channel has the point count, and its sample i is the byte
    // at dataBase + byte position + groupStride * i, from every position.
    void expectPacking(const std::array<uint32_t, 4>& dataBase) {
        const PackingCase& c = GetParam();
        const std::vector<uint8_t> bytes = patternedFile(c, dataBase);
        TavikFixture fixture(bytes);
        ASSERT_TRUE(fixture);
        for (int32_t k = 0; k < 4; ++k) {
            SCOPED_TRACE("channel " + std::to_string(k));
            OpenedChannel channel(tavikApi(), fixture.get(), k);
            if (c.bytePosition[k] == kNotStored) {
                EXPECT_FALSE(channel);
                continue;
            }
            ASSERT_TRUE(channel);
            ASSERT_EQ(lengthOf(channel), c.points);
            const uint64_t dataOffset = dataBase[k] + static_cast<uint32_t>(c.bytePosition[k]);
            std::vector<uint8_t> expected(static_cast<std::size_t>(c.points));
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = bytes.at(dataOffset + c.groupStride * i);
            EXPECT_EQ(channel.readAt(0, c.points + 7), expected);
            for (int32_t position : {1, 2, 3, 5, c.points / 2 + 1, c.points - 2, c.points - 1})
                EXPECT_EQ(channel.readAt(position, 3), slice(expected, static_cast<std::size_t>(position), 3))
                    << "position " << position;
        }
        for (int32_t k : {4, 5, 31}) EXPECT_FALSE(OpenedChannel(tavikApi(), fixture.get(), k)) << k;
    }
};

TEST_P(TavikPacking, AllChannelsCountedFromOneDataBase) { expectPacking({280, 280, 280, 280}); }

TEST_P(TavikPacking, EachChannelCountedFromItsOwnDataBase) {
    // Channel 3 takes the field at block offset 40; the areas overlap freely.
    expectPacking({1001, 282, 6007, 333});
}

INSTANTIATE_TEST_SUITE_P(EverySetOfStoredChannels, TavikPacking, ::testing::ValuesIn(kPackingCases), caseName);

TEST(TavikPackingExample, FourChannelGroupsHoldChannelsThreeToZero) {
    // channelMask 0xF, memoryDepth 4512, every dataBase 280: group i occupies
    // file offsets 280 + 4i to 283 + 4i; channel 0 starts at 283, channel 3 at 280.
    const std::vector<uint8_t> bytes = patternedFile({0xF, 4512, 1000, 4, {3, 2, 1, 0}}, {280, 280, 280, 280});
    TavikFixture fixture(bytes);
    ASSERT_TRUE(fixture);
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(tavikApi(), fixture.get(), k);
        ASSERT_TRUE(channel);
        const std::size_t first = 283 - static_cast<std::size_t>(k);
        EXPECT_EQ(channel.readAt(0, 2), (std::vector<uint8_t>{bytes[first], bytes[first + 4]})) << k;
        EXPECT_EQ(channel.readAt(999, 1), (std::vector<uint8_t>{bytes[first + 4 * 999]})) << k;
    }
}

struct PointCountCase {
    uint32_t channelMask;
    uint32_t memoryDepth;
    int32_t length;  // 0: no channel opens
};

// (memoryDepth - 512) / packed count, the remainder dropped. A memoryDepth
// below 512 is refused rather than wrapped, and so is a count beyond 2^31 - 1.
const PointCountCase kPointCountCases[] = {
    {0x1, 512, 0},         {0x1, 513, 1},
    {0x1, 1512, 1000},     {0x1, 511, 0},
    {0x1, 0, 0},           {0x1, 0x800001FFu, 0x7FFFFFFF},
    {0x1, 0x80000200u, 0}, {0x1, 0xFFFFFFFFu, 0},
    {0x3, 512, 0},         {0x3, 513, 0},
    {0x3, 514, 1},         {0x3, 2512, 1000},
    {0x3, 2513, 1000},     {0x3, 511, 0},
    {0x3, 0, 0},           {0x3, 0xFFFFFFFFu, 2147483391},
    {0x7, 515, 0},         {0x7, 516, 1},
    {0x7, 4512, 1000},     {0x7, 4515, 1000},
    {0x7, 511, 0},         {0xF, 512, 0},
    {0xF, 4512, 1000},     {0xF, 4516, 1001},
    {0xF, 500, 0},         {0xF, 0xFFFFFFFFu, 1073741695},
    {0x0, 4512, 0},        {0xF0, 4512, 0},
};

TEST(TavikPointCount, FollowsMemoryDepthAndThePackedCount) {
    for (const PointCountCase& c : kPointCountCases) {
        SCOPED_TRACE("mask " + std::to_string(c.channelMask) + " memoryDepth " + std::to_string(c.memoryDepth));
        writer::TavikFile file = writer::makeTavik();
        file.channelMask = c.channelMask;
        file.memoryDepth = c.memoryDepth;
        TavikFixture fixture(file);
        ASSERT_TRUE(fixture);  // the block's contents never fail the open
        EXPECT_EQ(tavikApi().wfmGetBm(fixture.get()), c.channelMask);
        for (int32_t k = 0; k < 4; ++k) {
            OpenedChannel channel(tavikApi(), fixture.get(), k);
            const bool stored = (c.channelMask >> k) & 1u;
            ASSERT_EQ(static_cast<bool>(channel), stored && c.length > 0) << "channel " << k;
            if (channel) {
                EXPECT_EQ(lengthOf(channel), c.length) << "channel " << k;
            }
        }
    }
}

TEST(TavikDataOffset, IsComputedInSixtyFourBits) {
    // Bytes at the offsets a 32-bit sum would wrap to are present and known,
    // so a wrapped read would deliver them.
    const std::vector<uint8_t> pattern = patternSamples(8192, 9);
    const auto fileWith = [&](uint32_t mask, uint32_t memoryDepth, uint32_t dataBase) {
        writer::TavikFile file = writer::makeTavik();
        file.channelMask = mask;
        file.memoryDepth = memoryDepth;
        file.dataBase.fill(dataBase);
        std::vector<uint8_t> bytes = writer::build(file);
        bytes.insert(bytes.end(), pattern.begin(), pattern.end());
        return bytes;
    };

    // dataBase + byte position passes 2^32: channel 0 at 0xFFFFFFFE + 3.
    TavikFixture nearTheTop(fileWith(0xF, 4512, 0xFFFFFFFEu));
    ASSERT_TRUE(nearTheTop);
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(tavikApi(), nearTheTop.get(), k);
        ASSERT_TRUE(channel);
        const GuardedRead read(channel.get(), 0, 100);
        EXPECT_EQ(read.result, 0) << k;
        EXPECT_TRUE(read.restUntouched()) << k;
    }

    // dataOffset + groupStride x position passes 2^32 at the last samples of
    // a channel of 2147483391 samples.
    TavikFixture longChannels(fileWith(0x3, 0xFFFFFFFFu, 4096));
    ASSERT_TRUE(longChannels);
    for (int32_t k = 0; k < 2; ++k) {
        OpenedChannel channel(tavikApi(), longChannels.get(), k);
        ASSERT_TRUE(channel);
        ASSERT_EQ(lengthOf(channel), 2147483391);
        EXPECT_EQ(channel.readAt(0, 4),
                  (std::vector<uint8_t>{pattern[4096 - kDataStart + 1 - k], pattern[4096 - kDataStart + 3 - k],
                                        pattern[4096 - kDataStart + 5 - k], pattern[4096 - kDataStart + 7 - k]}));
        for (int32_t position : {2147483390, 2147483000, 2145386496}) {
            const GuardedRead read(channel.get(), position, 64);
            EXPECT_EQ(read.result, 0) << k << " at " << position;
            EXPECT_TRUE(read.restUntouched()) << k << " at " << position;
        }
    }
}

}  // namespace
}  // namespace ostrel::test::tavik
