// Belvo files spelled out byte for byte from the file layout, with their crc
// computed once by an independent CRC-32 (zlib's) and written here: the
// loader reads them as described, and the writer produces exactly these bytes
// for the same description, so a wrong offset cannot hide in a table both share.
#include "tests/golden/literal_image.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

// Two plain channels of four samples; every interpreted field set.
const std::vector<uint8_t> kPlain =
    literalImage(484, {
                          {0, {0xA5, 0xA5}},                         // magic
                          {2, {0x38, 0x00}},                         // headerSize 56
                          {4, {'B', 'L', 'V', '1', '0', '0', '0'}},  // model
                          {46, {0x14, 0x00}},                        // formatVersion 20
                          {56, {0x20, 0xE8, 0x99, 0x6F}},            // crc 0x6F99E820 of file bytes 60..475
                          {60, {0xA4, 0x01}},                        // blockSize 420
                          {62, {0x01, 0x00}},                        // blockVersion 1
                          {64, {0x03, 0x00}},                        // channelMask: channels 0 and 1
                          {68, {0xDC, 0x01, 0x00, 0x00}},            // dataOffset 0: 476
                          {72, {0xE0, 0x01, 0x00, 0x00}},            // dataOffset 1: 480
                          {96, {0x80, 0x96, 0x18, 0x4A}},            // sampleRate 2.5e6
                          {100, {0x01, 0x00}},                       // timeMode 1
                          {104, {0x11, 0x22, 0x33, 0x44}},           // timeAux1
                          {108, {0x55, 0x66, 0x77, 0x88}},           // timeAux2
                          {112, {0xC0, 0xBD, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // timeOffset -1000000
                          {128, {0x00, 0x00, 0x00, 0x3F}},                          // channel 0 scale 0.5
                          {132, {0x00, 0x00, 0x80, 0x3E}},                          // channel 0 offset 0.25
                          {137, {0x02}},                                            // channel 0 unit
                          {156, {0x00, 0x00, 0x80, 0x40}},                          // channel 1 scale 4.0
                          {160, {0x00, 0x00, 0x80, 0xBF}},                          // channel 1 offset -1.0
                          {165, {0xFF}},                                            // channel 1 unit
                          {244, {0xE8, 0x03, 0x00, 0x00}},                          // originSpan 1000
                          {252, {0x04, 0x00, 0x00, 0x00}},                          // pointCount 4
                          {476, {0x10, 0x20, 0x30, 0x40}},                          // channel 0 samples
                          {480, {0x0A, 0x0B, 0x0C, 0x0D}},                          // channel 1 samples
                      });

writer::ChecksummedFile plainDescription() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.timeBase = {2.5e6f, 1, 0x44332211u, 0x88776655u, -1000000, 1000};
    file.channels[0] = {0.5f, 0.25f, 2, {0x10, 0x20, 0x30, 0x40}};
    file.channels[1] = {4.0f, -1.0f, 0xFF, {0x0A, 0x0B, 0x0C, 0x0D}};
    return file;
}

// A split capture of five samples: three even ones, then two odd ones.
const std::vector<uint8_t> kSplit =
    literalImage(481, {
                          {0, {0xA5, 0xA5}},                         // magic
                          {2, {0x38, 0x00}},                         // headerSize 56
                          {4, {'B', 'L', 'V', '1', '0', '0', '0'}},  // model
                          {46, {0x14, 0x00}},                        // formatVersion 20
                          {56, {0x7A, 0x3F, 0x66, 0x8A}},            // crc 0x8A663F7A of file bytes 60..475
                          {60, {0xA4, 0x01}},                        // blockSize 420
                          {62, {0x01, 0x00}},                        // blockVersion 1
                          {64, {0x01, 0x01}},                        // channelMask: channel 0, splitStorage
                          {68, {0xDC, 0x01, 0x00, 0x00}},            // dataOffset 0: 476, the even samples
                          {72, {0xDF, 0x01, 0x00, 0x00}},            // dataOffset 1: 479, the odd samples
                          {96, {0x28, 0x6B, 0x6E, 0x4E}},            // sampleRate 1e9
                          {100, {0x02, 0x00}},                       // timeMode 2
                          {128, {0x00, 0x00, 0x80, 0x3F}},           // channel 0 scale 1.0
                          {132, {0x00, 0x00, 0x00, 0x3F}},           // channel 0 offset 0.5
                          {137, {0x01}},                             // channel 0 unit
                          {156, {0x00, 0x00, 0x80, 0x3F}},           // channel 1 scale 1.0
                          {252, {0x05, 0x00, 0x00, 0x00}},           // pointCount 5
                          {476, {0xA0, 0xA2, 0xA4}},                 // samples 0, 2, 4
                          {479, {0xA1, 0xA3}},                       // samples 1, 3
                      });

writer::ChecksummedFile splitDescription() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.timeBase.sampleRate = 1.0e9f;
    file.timeBase.timeMode = 2;
    file.channels[0] = {1.0f, 0.5f, 1, {}};
    file.splitCapture = std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    return file;
}

TEST(BelvoGolden, WriterProducesTheLiteralImages) {
    EXPECT_EQ(writer::build(plainDescription()), kPlain) << firstDifference(writer::build(plainDescription()), kPlain);
    EXPECT_EQ(writer::build(splitDescription()), kSplit) << firstDifference(writer::build(splitDescription()), kSplit);
}

TEST(BelvoGolden, PlainFileReadsAsLaidOut) {
    TempDir dir;
    Opened file(Family::Belvo, dir.write(kPlain));
    ASSERT_TRUE(file);
    const WfmLoaderApi& f = file.api();
    EXPECT_EQ(f.wfmGetBm(file.get()), 0x3u);
    OpenedChannel ch0(f, file.get(), 0);
    OpenedChannel ch1(f, file.get(), 1);
    ASSERT_TRUE(ch0 && ch1);
    EXPECT_EQ(ch0.readAt(0, 10), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(ch1.readAt(1, 10), (std::vector<uint8_t>{0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(f.chGetLength(ch0.get()), 4);
    EXPECT_EQ(f.chGetYInc(ch0.get()), 0.02);
    EXPECT_EQ(f.chGetYOr(ch0.get()), 12);  // 12.5 truncated
    EXPECT_EQ(f.chGetYUnit(ch0.get()), 2);
    EXPECT_EQ(f.chGetYInc(ch1.get()), 0.16);
    EXPECT_EQ(f.chGetYOr(ch1.get()), -6);  // -6.25 truncated
    EXPECT_EQ(f.chGetYUnit(ch1.get()), 255);
    for (WfmChannel* ch : {ch0.get(), ch1.get()}) {
        EXPECT_EQ(f.chGetYRef(ch), 127);
        EXPECT_EQ(f.chGetDotSize(ch), 1);
        EXPECT_EQ(f.chGetXInc(ch), 4e-7);
        // -1000000 x 1e-12 (as float32) - 1000 / 2 x 4e-7
        EXPECT_EQ(f.chGetXOr(ch), -0.00020099999999600418);
    }
}

TEST(BelvoGolden, SplitFileReadsAsLaidOut) {
    TempDir dir;
    Opened file(Family::Belvo, dir.write(kSplit));
    ASSERT_TRUE(file);
    const WfmLoaderApi& f = file.api();
    EXPECT_EQ(f.wfmGetBm(file.get()), 0x1u);
    OpenedChannel channel(f, file.get(), 0);
    ASSERT_TRUE(channel);
    EXPECT_FALSE(OpenedChannel(f, file.get(), 1));
    EXPECT_EQ(f.chGetLength(channel.get()), 5);
    EXPECT_EQ(channel.readAt(0, 5), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(channel.readAt(3, 2), (std::vector<uint8_t>{0xA3, 0xA4}));
    EXPECT_EQ(f.chGetYInc(channel.get()), 0.04);
    EXPECT_EQ(f.chGetYOr(channel.get()), 12);
    EXPECT_EQ(f.chGetYUnit(channel.get()), 1);
    EXPECT_EQ(f.chGetXInc(channel.get()), 1e-9);
    EXPECT_EQ(f.chGetXOr(channel.get()), -5e-9);  // time mode 2: 5 samples before 0
}

}  // namespace
}  // namespace ostrel::test
