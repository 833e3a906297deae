// An Ulmar file spelled out byte for byte from the file layout, with its crc
// computed once by an independent CRC-32 (zlib's) and written here: the loader
// reads it as described, and the writer produces exactly these bytes for the
// same description, so a wrong offset cannot hide in a table both share.
#include "tests/golden/golden_reading.h"

namespace ostrel::test {
namespace {

// Channels 1 and 3 stored, five samples each; every channel's record distinct.
const std::vector<uint8_t> kUlmar =
    literalImage(426, {
                          {0, {0xA5, 0xA5}},                         // magic
                          {2, {0x38, 0x00}},                         // headerSize 56
                          {4, {'U', 'L', 'M', '3', '0', '0', '0'}},  // model
                          {46, {0x0D, 0x00}},                        // formatVersion 13
                          {56, {0x32, 0xD6, 0x40, 0xD2}},            // crc 0xD240D632 of file bytes 60..415
                          {60, {0x68, 0x01}},                        // blockSize 360
                          {62, {0x01, 0x00}},                        // blockVersion 1
                          {64, {0x0A, 0x00}},                        // channelMask: channels 1 and 3
                          {72, {0xA0, 0x01, 0x00, 0x00}},            // dataOffset 1: 416
                          {80, {0xA5, 0x01, 0x00, 0x00}},            // dataOffset 3: 421
                          {96, {0x28, 0x6B, 0xEE, 0x4D}},            // sampleRate 5e8
                          {100, {0x02, 0x00}},                       // timeMode 2
                          {104, {0x0D, 0xF0, 0xAD, 0x0B}},           // timeAux1
                          {108, {0xEF, 0xBE, 0xAD, 0xDE}},           // timeAux2
                          {112, {0x15, 0xCD, 0x5B, 0x07, 0x00, 0x00, 0x00, 0x00}},  // timeOffset 123456789
                          {128, {0x00, 0x00, 0x80, 0x3F}},                          // channel 0 scale 1.0
                          {137, {0x01}},                                            // channel 0 unit
                          {156, {0x00, 0x00, 0x80, 0x3F}},                          // channel 1 scale 1.0
                          {160, {0x9A, 0x99, 0x99, 0xBE}},                          // channel 1 offset -0.3
                          {165, {0x05}},                                            // channel 1 unit
                          {184, {0x00, 0x00, 0x80, 0x3E}},                          // channel 2 scale 0.25
                          {188, {0x00, 0x00, 0x80, 0x3E}},                          // channel 2 offset 0.25
                          {212, {0x00, 0x00, 0x00, 0x3E}},                          // channel 3 scale 0.125
                          {216, {0x00, 0x00, 0x00, 0x3F}},                          // channel 3 offset 0.5
                          {221, {0x02}},                                            // channel 3 unit
                          {244, {0x64, 0x00, 0x00, 0x00}},                          // originSpan 100
                          {252, {0x05, 0x00, 0x00, 0x00}},                          // pointCount 5
                          {416, {0x01, 0x02, 0x03, 0x04, 0x05}},                    // channel 1 samples
                          {421, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5}},                    // channel 3 samples
                      });

writer::ChecksummedFile ulmarDescription() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Ulmar);
    file.header.model = "ULM3000";
    file.channelMask = 0x000A;
    file.dataOffset = {0, 416, 0, 421};
    file.timeBase = {5.0e8f, 2, 0x0BADF00Du, 0xDEADBEEFu, 123456789, 100};
    file.channels[0] = {1.0f, 0.0f, 1, {}};
    file.channels[1] = {1.0f, -0.3f, 5, {0x01, 0x02, 0x03, 0x04, 0x05}};
    file.channels[2] = {0.25f, 0.25f, 0, {}};
    file.channels[3] = {0.125f, 0.5f, 2, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5}};
    return file;
}

TEST(UlmarGolden, WriterProducesTheLiteralImage) {
    const std::vector<uint8_t> written = writer::build(ulmarDescription());
    EXPECT_EQ(written, kUlmar) << firstDifference(written, kUlmar);
}

TEST(UlmarGolden, ReadsAsLaidOut) {
    // Time mode 2: the five samples lie before time 0. Channel 1: -9.6 truncated.
    expectReadsAs(Family::Ulmar, kUlmar,
                  {0xA,
                   2e-9,
                   -1e-8,
                   {{1, {0x01, 0x02, 0x03, 0x04, 0x05}, 0.03125, -9, 5},
                    {3, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5}, 0.00390625, 128, 2}}});
}

}  // namespace
}  // namespace ostrel::test
