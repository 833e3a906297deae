// What a loader must read from a golden file: its bitmap, the time base, and
// every stored channel's samples and scaling.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/golden/literal_image.h"
#include "tests/support/test_support.h"

namespace ostrel::test {

// What one stored channel of a golden file reads.
struct GoldenChannel {
    int32_t number;
    std::vector<uint8_t> samples;
    double yInc;
    int32_t yOr;
    int32_t yUnit;
};

// What the whole file reads: its bitmap, the time base every channel shares,
// and the stored channels; every other channel of 0..3 must not open.
struct GoldenReading {
    uint32_t bitmap;
    double xInc;
    double xOr;
    std::vector<GoldenChannel> channels;
};

inline void expectReadsAs(Family family, const std::vector<uint8_t>& image, const GoldenReading& expected) {
    TempDir dir;
    Opened file(family, dir.write(image));
    ASSERT_TRUE(file);
    const WfmLoaderApi& f = file.api();
    EXPECT_EQ(f.wfmGetBm(file.get()), expected.bitmap);
    for (int32_t n = 0; n < 4; ++n) {
        const auto stored = std::find_if(expected.channels.begin(), expected.channels.end(),
                                         [n](const GoldenChannel& c) { return c.number == n; });
        if (stored == expected.channels.end()) {
            EXPECT_FALSE(OpenedChannel(f, file.get(), n)) << "channel " << n;
        }
    }
    for (const GoldenChannel& c : expected.channels) {
        SCOPED_TRACE("channel " + std::to_string(c.number));
        OpenedChannel channel(f, file.get(), c.number);
        ASSERT_TRUE(channel);
        const auto length = static_cast<int32_t>(c.samples.size());
        EXPECT_EQ(channel.readAt(0, length + 1), c.samples);
        EXPECT_EQ(channel.readAt(length - 1, 2), std::vector<uint8_t>(c.samples.end() - 1, c.samples.end()));
        EXPECT_EQ(f.chGetLength(channel.get()), length);
        EXPECT_EQ(f.chGetDotSize(channel.get()), 1);
        EXPECT_EQ(f.chGetYRef(channel.get()), 127);
        EXPECT_EQ(f.chGetYInc(channel.get()), c.yInc);
        EXPECT_EQ(f.chGetYOr(channel.get()), c.yOr);
        EXPECT_EQ(f.chGetYUnit(channel.get()), c.yUnit);
        EXPECT_EQ(f.chGetXInc(channel.get()), expected.xInc);
        EXPECT_DOUBLE_EQ(f.chGetXOr(channel.get()), expected.xOr);
    }
}

}  // namespace ostrel::test
