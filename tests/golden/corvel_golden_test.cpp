// A Corvel file spelled out byte for byte from the file layout, with its crc
// computed once by an independent CRC-32 (zlib's) and written here: the loader
// reads it as described, and the writer produces exactly these bytes for the
// same description, so a wrong offset cannot hide in a table both share.
#include "tests/golden/golden_reading.h"

namespace ostrel::test {
namespace {

constexpr double kTimeUnit = 9.999999960041972e-13;  // the float32 0x2B8CBCCC

// Channels 0 and 2 stored, four samples each; every channel's record distinct.
const std::vector<uint8_t> kCorvel =
    literalImage(480, {
                          {0, {0xA5, 0xA5}},                              // magic
                          {2, {0x38, 0x00}},                              // headerSize 56
                          {4, {'Q', 'C', 'R', 'V', '2', '0', '0', '0'}},  // model, the second prefix
                          {46, {0x18, 0x00}},                             // formatVersion 24
                          {56, {0xC8, 0xF5, 0x2E, 0x2D}},                 // crc 0x2D2EF5C8 of file bytes 60..471
                          {60, {0xA0, 0x01}},                             // blockSize 416
                          {62, {0x01, 0x00}},                             // blockVersion 1
                          {64, {0x05, 0x00}},                             // channelMask: channels 0 and 2
                          {68, {0xD8, 0x01, 0x00, 0x00}},                 // dataOffset 0: 472
                          {76, {0xDC, 0x01, 0x00, 0x00}},                 // dataOffset 2: 476
                          {100, {0x00, 0x24, 0x74, 0x49}},                // sampleRate 1e6
                          {104, {0x01, 0x00}},                            // timeMode 1
                          {108, {0x44, 0x33, 0x22, 0x11}},                // timeAux1
                          {112, {0x88, 0x77, 0x66, 0x55}},                // timeAux2
                          {116, {0x80, 0x7B, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // timeOffset -2000000
                          {132, {0x00, 0x00, 0x00, 0x3F}},                          // channel 0 scale 0.5
                          {136, {0x00, 0x00, 0x80, 0x3E}},                          // channel 0 offset 0.25
                          {141, {0x03}},                                            // channel 0 unit
                          {160, {0x00, 0x00, 0x80, 0x40}},                          // channel 1 scale 4.0
                          {164, {0x00, 0x00, 0x80, 0x3F}},                          // channel 1 offset 1.0
                          {169, {0x09}},                                            // channel 1 unit
                          {188, {0x00, 0x00, 0x00, 0x40}},                          // channel 2 scale 2.0
                          {192, {0x00, 0x00, 0x80, 0xBF}},                          // channel 2 offset -1.0
                          {197, {0x07}},                                            // channel 2 unit
                          {216, {0x00, 0x00, 0x00, 0x41}},                          // channel 3 scale 8.0
                          {260, {0x08, 0x00, 0x00, 0x00}},                          // originSpan 8
                          {268, {0x04, 0x00, 0x00, 0x00}},                          // pointCount 4
                          {472, {0x10, 0x20, 0x30, 0x40}},                          // channel 0 samples
                          {476, {0xA1, 0xB2, 0xC3, 0xD4}},                          // channel 2 samples
                      });

writer::ChecksummedFile corvelDescription() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    file.header.model = "QCRV2000";
    file.channelMask = 0x0005;
    file.dataOffset = {472, 0, 476, 0};
    file.timeBase = {1.0e6f, 1, 0x11223344u, 0x55667788u, -2000000, 8};
    file.channels[0] = {0.5f, 0.25f, 3, {0x10, 0x20, 0x30, 0x40}};
    file.channels[1] = {4.0f, 1.0f, 9, {}};
    file.channels[2] = {2.0f, -1.0f, 7, {0xA1, 0xB2, 0xC3, 0xD4}};
    file.channels[3] = {8.0f, 0.0f, 0, {}};
    return file;
}

TEST(CorvelGolden, WriterProducesTheLiteralImage) {
    const std::vector<uint8_t> written = writer::build(corvelDescription());
    EXPECT_EQ(written, kCorvel) << firstDifference(written, kCorvel);
}

TEST(CorvelGolden, ReadsAsLaidOut) {
    expectReadsAs(Family::Corvel, kCorvel,
                  {0x5,
                   1e-6,
                   -2000000 * kTimeUnit - 8 * 1e-6 * 0.5,
                   {{0, {0x10, 0x20, 0x30, 0x40}, 0.015625, 16, 3}, {2, {0xA1, 0xB2, 0xC3, 0xD4}, 0.0625, -16, 7}}});
}

}  // namespace
}  // namespace ostrel::test
