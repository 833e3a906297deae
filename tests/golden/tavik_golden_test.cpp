// Tavik files spelled out byte for byte from the layout tables: the loader
// reads them as described, and the writer produces exactly these bytes for
// the same description, so a wrong offset cannot hide in a table both share.
#include <string>

#include "tests/golden/literal_image.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

// Checks the Tavik loader and writer separately against two literal images, so neither can cover
// for the other. Each image has a matching description: the writer test builds the description and
// compares bytes, while the read tests save the literal image to a temporary folder and open it
// through the loader's function table. The first image holds one channel in time mode 1, the
// second four interleaved channels in time mode 2. Image, description and expected readings must
// change together. The constant is a widened float32: with a plain 1e-12 the first file's time
// origin would move by about 0.0003 s.
constexpr double kTimeUnit = 9.999999960041972e-13;  // the float32 0x2B8CBCCC

// One channel of five samples, every field away from its default.
const std::vector<uint8_t> kOneChannel =
    literalImage(285, {
                          {0, {0x01, 0xFF, 0xFF, 0xFF}},                           // leadIn
                          {4, {0xA6, 0xA5}},                                       // magic
                          {6, {0x38, 0x00}},                                       // headerSize 56
                          {8, {'T', 'V', 'K', '1', '0', '0', '0'}},                // model
                          {50, {0x34, 0x12}},                                      // formatVersion 0x1234
                          {60, {0xDE, 0xAD, 0xBE, 0xEF}},                          // never read
                          {64, {0x11, 0x22, 0x33, 0x44}},                          // timeAux1
                          {68, {0x55, 0x66, 0x77, 0x88}},                          // timeAux2
                          {72, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},  // timeOffset 0x0102030405060708
                          {84, {0xD8, 0x00}},                                      // blockSize 216
                          {86, {0x01, 0x10}},                                      // blockVersion 0x1001
                          {88, {0x01, 0x00, 0x00, 0x00}},                          // channelMask
                          {92, {0x18, 0x01, 0x00, 0x00}},                          // dataBase 0: 280
                          {96, {0x18, 0x01, 0x00, 0x00}},                          // dataBase 1
                          {100, {0x18, 0x01, 0x00, 0x00}},                         // dataBase 2
                          {104, {0x18, 0x01, 0x00, 0x00}},                         // dataBase 3
                          {115, {0x01}},                                           // timeMode
                          {116, {0x05, 0x02, 0x00, 0x00}},                         // memoryDepth 517
                          {120, {0x00, 0x00, 0x00, 0x3F}},                         // gigaSampleRate 0.5
                          {132, {0x00, 0x00, 0x00, 0x40}},                         // channel 0 scale 2.0
                          {136, {0x00, 0x00, 0x80, 0xBE}},                         // channel 0 offset -0.25
                          {141, {0x07}},                                           // channel 0 unit
                          {160, {0x00, 0x00, 0x80, 0x3F}},                         // channel 1 scale 1.0
                          {188, {0x00, 0x00, 0x80, 0x3F}},                         // channel 2 scale 1.0
                          {216, {0x00, 0x00, 0x80, 0x3F}},                         // channel 3 scale 1.0
                          {280, {0x10, 0x20, 0x30, 0x40, 0x50}},                   // the samples
                      });

// Sets only what the caller chooses. The mask, memoryDepth, data bases, block size and model are
// left to makeTavik and build, so the comparison with kOneChannel also checks those: 64 + 216 puts
// the samples at 280, and 512 + 5 samples gives memoryDepth 517.
writer::TavikFile oneChannelDescription() {
    writer::TavikFile file = writer::makeTavik();
    file.header.formatVersion = 0x1234;
    // A list of bytes, so it appears at 60..63 in this order, unlike the integers below, which are
    // stored low byte first.
    file.gap = {0xDE, 0xAD, 0xBE, 0xEF};
    file.timeAux1 = 0x44332211u;
    file.timeAux2 = 0x88776655u;
    // Eight different bytes, so a swapped or truncated half of the 64-bit field shows up both in
    // the image and in the time origin.
    file.timeOffset = 0x0102030405060708;
    file.timeMode = 1;
    file.gigaSampleRate = 0.5f;
    file.channels[0].scale = 2.0f;
    file.channels[0].offset = -0.25f;
    file.channels[0].unit = 7;
    file.channels[0].samples = {0x10, 0x20, 0x30, 0x40, 0x50};
    return file;
}

// Four channels of three samples: the groups hold channels 3, 2, 1, 0.
const std::vector<uint8_t> kFourChannels =
    literalImage(292, {
                          {0, {0x01, 0xFF, 0xFF, 0xFF}},                            // leadIn
                          {4, {0xA6, 0xA5, 0x38, 0x00}},                            // magic, headerSize
                          {8, {'Q', 'T', 'V', 'K', '2', '0', '0', '0'}},            // model
                          {72, {0xC0, 0xBD, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},   // timeOffset -1000000
                          {84, {0xD8, 0x00, 0x01, 0x10}},                           // blockSize, blockVersion
                          {88, {0x0F, 0x00, 0x00, 0x00}},                           // channelMask
                          {92, {0x18, 0x01, 0x00, 0x00, 0x18, 0x01, 0x00, 0x00}},   // dataBase 0 and 1
                          {100, {0x18, 0x01, 0x00, 0x00, 0x18, 0x01, 0x00, 0x00}},  // dataBase 2 and 3
                          {115, {0x02}},                                            // timeMode
                          {116, {0x0C, 0x02, 0x00, 0x00}},                          // memoryDepth 524
                          {120, {0x00, 0x00, 0x80, 0x3F}},                          // gigaSampleRate 1.0
                          {132, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}},  // channel 0 scale 1.0, offset 0.5
                          {141, {0x01}},                                            // channel 0 unit
                          {160, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0x41}},  // channel 1 scale 1.0, offset 10.0
                          {169, {0x02}},
                          {188, {0x00, 0x00, 0x80, 0x3F}},  // channel 2 scale 1.0
                          {197, {0x03}},
                          {216, {0x00, 0x00, 0x80, 0x3F}},  // channel 3 scale 1.0
                          {225, {0x04}},
                          {280, {0x31, 0x21, 0x11, 0x01, 0x32, 0x22, 0x12, 0x02, 0x33, 0x23, 0x13, 0x03}},
                      });

// The data bases and memoryDepth are again not set here: four channels of three samples must come
// out as 512 + 4 x 3 = 524, with all four bases at 280.
writer::TavikFile fourChannelDescription() {
    writer::TavikFile file = writer::makeTavik();
    file.header.model = "QTVK2000";
    // kFourChannels lists nothing at offset 50, so the version has to be zero to match it.
    file.header.formatVersion = 0;
    // A negative value checks the sign extension through all eight bytes: C0 BD F0 followed by
    // five FF.
    file.timeOffset = -1000000;
    file.timeMode = 2;
    file.channels[0].offset = 0.5f;
    file.channels[1].offset = 10.0f;
    for (uint8_t k = 0; k < 4; ++k) {
        file.channels[k].unit = static_cast<uint8_t>(k + 1);
        // The high digit names the channel and the low digit the sample, so a misplaced byte tells
        // where it came from. Sample i of channel k belongs at 280 + 4i + (3 - k): channel 2's
        // second sample, 0x22, lands at 285.
        file.channels[k].samples = {static_cast<uint8_t>(0x01 + 0x10 * k), static_cast<uint8_t>(0x02 + 0x10 * k),
                                    static_cast<uint8_t>(0x03 + 0x10 * k)};
    }
    return file;
}

// Both images are compared even if the first differs, since EXPECT_EQ does not end the test.
TEST(TavikGolden, WriterProducesTheLiteralBytes) {
    const std::vector<uint8_t> oneChannel = writer::build(oneChannelDescription());
    EXPECT_EQ(oneChannel, kOneChannel) << firstDifference(oneChannel, kOneChannel);
    const std::vector<uint8_t> fourChannels = writer::build(fourChannelDescription());
    EXPECT_EQ(fourChannels, kFourChannels) << firstDifference(fourChannels, kFourChannels);
}

TEST(TavikGolden, OneChannelFileReadsAsWritten) {
    const WfmLoaderApi& f = api(Family::Tavik);
    TempDir dir;
    // dir is declared before file and so is destroyed after it: the file is closed before its
    // folder goes.
    Opened file(Family::Tavik, dir.write(kOneChannel));
    ASSERT_TRUE(file);
    EXPECT_EQ(f.wfmGetBm(file.get()), 0x1u);
    OpenedChannel channel(f, file.get(), 0);
    ASSERT_TRUE(channel);
    // The mask has only bit 0 set, so opening channel 1 must fail although its record in the block
    // has a scale.
    EXPECT_FALSE(OpenedChannel(f, file.get(), 1));
    EXPECT_EQ(f.chGetLength(channel.get()), 5);
    // Asking for more than the channel holds gives just the samples up to its end, here 5 of 10,
    // and from position 3 the last 2.
    EXPECT_EQ(channel.readAt(0, 10), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(channel.readAt(3, 10), (std::vector<uint8_t>{0x40, 0x50}));
    // Scale 2.0 over 25 steps, compared exactly and not within a tolerance.
    EXPECT_EQ(f.chGetYInc(channel.get()), 0.08);
    // Cut toward zero; rounding down would give -4.
    EXPECT_EQ(f.chGetYOr(channel.get()), -3);  // 25 x -0.25 / 2 = -3.125
    EXPECT_EQ(f.chGetYUnit(channel.get()), 7);
    EXPECT_EQ(f.chGetYRef(channel.get()), 127);
    EXPECT_EQ(f.chGetXInc(channel.get()), 1.0 / 5e8);
    // Time mode 1 puts the origin half the record before the offset: 5 samples of 2 ns make 10 ns,
    // so 5 ns are subtracted from about 72623.86 s. The offset has more significant bits than a
    // double holds, so the literal is already rounded, as a converted int64 would be.
    EXPECT_EQ(f.chGetXOr(channel.get()), 72623859790382856.0 * kTimeUnit - ((1.0 / 5e8) * 5) * 0.5);
}

TEST(TavikGolden, FourChannelFileReadsAsWritten) {
    const WfmLoaderApi& f = api(Family::Tavik);
    TempDir dir;
    Opened file(Family::Tavik, dir.write(kFourChannels));
    ASSERT_TRUE(file);
    EXPECT_EQ(f.wfmGetBm(file.get()), 0xFu);
    // 25 x offset / scale, cut to an integer: channel 0 gives 12.5 and so 12, where rounding half
    // up would give 13; channel 1 gives 250. Channels 2 and 3 keep offset 0.
    const int32_t yOrigins[4] = {12, 250, 0, 0};
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(f, file.get(), k);
        ASSERT_TRUE(channel) << k;
        const auto high = static_cast<uint8_t>(0x10 * k);
        // memoryDepth counts the samples of all stored channels: (524 - 512) / 4 = 3.
        EXPECT_EQ(f.chGetLength(channel.get()), 3) << k;
        // Channel 0's last sample is the last byte of the file.
        EXPECT_EQ(channel.readAt(0, 3),
                  (std::vector<uint8_t>{static_cast<uint8_t>(high | 1), static_cast<uint8_t>(high | 2),
                                        static_cast<uint8_t>(high | 3)}))
            << k;
        // Starts in the last group, where only one sample per channel is left; reading on would
        // run past the end of the file.
        EXPECT_EQ(channel.readAt(2, 3), (std::vector<uint8_t>{static_cast<uint8_t>(high | 3)})) << k;
        EXPECT_EQ(f.chGetYUnit(channel.get()), k + 1);
        EXPECT_EQ(f.chGetYOr(channel.get()), yOrigins[k]) << k;
        EXPECT_EQ(f.chGetYInc(channel.get()), 0.04) << k;
        EXPECT_EQ(f.chGetXInc(channel.get()), 1.0 / 1e9) << k;
        // In time mode 2 the origin is the record's length before zero, 3 samples of 1 ns. The
        // stored offset of -1000000 units, about -1 microsecond, must not enter into it.
        EXPECT_EQ(f.chGetXOr(channel.get()), (1.0 / 1e9) * -3.0) << k;
    }
}

}  // namespace
}  // namespace ostrel::test
