// Which files the Tavik loader opens: the lead-in, the header with its own
// magic and no version check, the four bytes before the block, the file
// length, the block's version and size, and the bitmap as stored.
#include <string>

#include "core/bytes.h"
#include "tests/tavik/tavik_files.h"

namespace ostrel::test::tavik {
namespace {

// File offsets, typed from the layout table.
constexpr std::size_t kHeaderAt = 4;
// 4 bytes of lead-in, 56 of header and the 4 bytes in between put the block at 64; its 216 bytes
// then end at 280.
constexpr std::size_t kBlockAt = 64;
constexpr std::size_t kBlockSizeAt = kBlockAt + 20;
constexpr std::size_t kBlockVersionAt = kBlockAt + 22;

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

std::vector<uint8_t> withU16(std::vector<uint8_t> bytes, std::size_t at, uint16_t value) {
    storeU16(&bytes.at(at), value);
    return bytes;
}

std::vector<uint8_t> withModel(const std::string& model) {
    writer::TavikFile file = writer::makeTavik();
    file.header.model = model;
    return writer::build(file);
}

TEST(TavikHeader, LeadInMustBe01FFFFFF) {
    const std::vector<uint8_t> valid = emptyTavik();
    ASSERT_EQ(valid.size(), kDataStart);
    // Read low byte first, the second four bytes are the magic 0xA5A6 and the header size 0x0038,
    // which is 56.
    ASSERT_EQ(std::vector<uint8_t>(valid.begin(), valid.begin() + 8),
              (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0xFF, 0xA6, 0xA5, 0x38, 0x00}));
    EXPECT_TRUE(tavikOpens(valid));
    EXPECT_FALSE(tavikOpens(withByte(valid, 0, 0x00)));
    EXPECT_FALSE(tavikOpens(withByte(valid, 0, 0x02)));
    // Clears the lowest bit of one byte at a time, so a comparison that skipped one of them would
    // show.
    for (std::size_t at : {1, 2, 3}) EXPECT_FALSE(tavikOpens(withByte(valid, at, 0xFE))) << at;
    // The lead-in in the other byte order.
    std::vector<uint8_t> swapped = valid;
    // storeU32 writes the low byte first, which makes these bytes FF FF FF 01.
    storeU32(&swapped[0], 0x01FFFFFFu);
    EXPECT_FALSE(tavikOpens(swapped));
}

TEST(TavikHeader, MagicAndHeaderSizeAreTested) {
    const std::vector<uint8_t> valid = emptyTavik();
    EXPECT_FALSE(tavikOpens(withU16(valid, kHeaderAt + 0, 0xA5A5)));
    EXPECT_FALSE(tavikOpens(withU16(valid, kHeaderAt + 0, 0xA6A5)));
    // 55 and 57 stand on either side of the accepted 56, and 216 is the size that belongs to the
    // block.
    for (uint16_t size : {0, 55, 57, 60, 216}) EXPECT_FALSE(tavikOpens(withU16(valid, kHeaderAt + 2, size))) << size;
}

TEST(TavikHeader, AnyFormatVersionIsAccepted) {
    const std::vector<uint8_t> valid = emptyTavik();
    for (uint16_t version : {0, 1, 13, 20, 24, 0x8000, 0xFFFF})
        EXPECT_TRUE(tavikOpens(withU16(valid, kHeaderAt + 46, version))) << version;
}

TEST(TavikHeader, ModelMustBeginWithTVKOrQTVK) {
    using namespace std::string_literals;
    // The s suffix keeps embedded zero bytes, so "TVK\0"s really has four characters. What follows
    // the prefix is free.
    for (const std::string& model : {"TVK"s, "TVK1000"s, "TVK\0"s, "TVKtvk"s, "QTVK"s, "QTVK2000"s, "QTVK\xFF"s})
        EXPECT_TRUE(tavikOpens(withModel(model))) << model;
    // Case counts, and so does the start: a leading space or X is refused. "TV\0K" has its K one
    // byte too late.
    for (const std::string& model : {""s, "tvk1000"s, "qtvk2000"s, "Tvk1000"s, "TV\0"s, "TV\0K"s, "QTVX"s, "QTVk"s,
                                     "QTV"s, "QTV\0"s, "TVX"s, "XTVK"s, "BLV1000"s, " TVK"s})
        EXPECT_FALSE(tavikOpens(withModel(model))) << model;
}

TEST(TavikHeader, NoOtherHeaderByteMatters) {
    // Model "TVK1000": only file offsets 4..10 (magic, headerSize, "TVK") are
    // compared; every byte from the model's fourth to the header's end is free.
    const std::vector<uint8_t> valid = emptyTavik();
    // Flips file offsets 11 to 59, one at a time; XOR with 0xFF changes every bit, so no byte can
    // keep its value.
    for (std::size_t at = kHeaderAt + 7; at < kHeaderAt + 56; ++at)
        EXPECT_TRUE(tavikOpens(withByte(valid, at, static_cast<uint8_t>(valid[at] ^ 0xFF)))) << at;
}

TEST(TavikHeader, TheFourBytesBeforeTheBlockNeverMatter) {
    // Some of these look like real fields once stored: 0xFFFFFF01 gives the lead-in 01 FF FF FF,
    // and 0x0038A5A6 gives the magic and header size. A loader that searched for the header would
    // go astray on them.
    for (uint32_t gap : {0x00000000u, 0xFFFFFFFFu, 0xFFFFFF01u, 0x0038A5A6u, 0x10010000u, 0x00D80000u, 0x12345678u}) {
        writer::TavikFile file = tavikWith(samplesFor(0x1, 8));
        storeU32(file.gap.data(), gap);
        TavikFixture fixture(file);
        ASSERT_TRUE(fixture) << std::hex << gap;
        OpenedChannel channel(tavikApi(), fixture.get(), 0);
        ASSERT_TRUE(channel);
        // Correct samples show that the block was still read from its place, not merely that the
        // open succeeded.
        EXPECT_EQ(channel.readAt(0, 8), patternSamples(8, 3));
    }
}

TEST(TavikFileLength, EveryLengthShortOfTheBlockEndIsRefused) {
    // A file with samples cut at every length: 0..55 fail the length test,
    // 56..59 the header read, 60..279 the block read; 280 opens.
    const std::vector<uint8_t> full = writer::build(tavikWith(samplesFor(0xF, 10)));
    for (std::size_t length = 0; length < kDataStart; ++length)
        EXPECT_FALSE(tavikOpens(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(length))))
            << length;
    // Cut right after the block, the file has lost the samples of all four channels and still
    // opens.
    EXPECT_TRUE(tavikOpens(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(kDataStart))));
    EXPECT_TRUE(tavikOpens(full));
}

TEST(TavikFileLength, ABlockEndingTheFileOpensWithChannelsThatReadNothing) {
    writer::TavikFile file = writer::makeTavik();
    file.channelMask = 0xF;
    // (4512 - 512) / 4 stored channels gives the length of 1000 expected below, though no sample
    // byte follows the block.
    file.memoryDepth = 4512;
    const std::vector<uint8_t> bytes = writer::build(file);
    ASSERT_EQ(bytes.size(), kDataStart);
    TavikFixture fixture(bytes);
    ASSERT_TRUE(fixture);
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel channel(tavikApi(), fixture.get(), k);
        ASSERT_TRUE(channel) << k;
        EXPECT_EQ(lengthOf(channel), 1000);
        const GuardedRead read(channel.get(), 0, 10);
        // The length comes from the block and not from the file, so the read has to report nothing
        // delivered and leave the buffer alone.
        EXPECT_EQ(read.result, 0) << k;
        EXPECT_TRUE(read.restUntouched()) << k;
    }
}

TEST(TavikBlock, VersionAndSizeAreTested) {
    const std::vector<uint8_t> valid = emptyTavik();
    // 216 and 0x1001, low byte first; the refused values below are variations of these.
    ASSERT_EQ(std::vector<uint8_t>(valid.begin() + kBlockSizeAt, valid.begin() + kBlockSizeAt + 4),
              (std::vector<uint8_t>{0xD8, 0x00, 0x01, 0x10}));
    // 0x0110 is the right version with its bytes exchanged, 0x1000 and 0x1002 are its neighbours,
    // and 0x0001 and 0x1101 differ in the high byte alone.
    for (uint16_t version : {0x0110, 0x0001, 0x0000, 0x1000, 0x1002, 0x1101, 0xFFFF})
        EXPECT_FALSE(tavikOpens(withU16(valid, kBlockVersionAt, version))) << version;
    for (uint16_t size : {0, 56, 215, 217, 360, 416, 420, 0xD800})
        EXPECT_FALSE(tavikOpens(withU16(valid, kBlockSizeAt, size))) << size;
}

TEST(TavikBlock, NoOtherBlockByteCanMakeTheOpenFail) {
    const std::vector<uint8_t> valid = writer::build(tavikWith(samplesFor(0xF, 4)));
    for (std::size_t at = kBlockAt; at < kBlockAt + 216; ++at) {
        // Skips offsets 84 to 87, the size and version, whose change does refuse the file.
        if (at >= kBlockSizeAt && at < kBlockVersionAt + 2) continue;
        EXPECT_TRUE(tavikOpens(withByte(valid, at, static_cast<uint8_t>(valid[at] ^ 0xFF)))) << "file offset " << at;
    }
}

TEST(TavikBitmap, AllThirtyTwoBitsAreReportedAsStored) {
    for (uint32_t mask : {0x0u, 0xFu, 0x80000013u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        writer::TavikFile file = writer::makeTavik();
        file.channelMask = mask;
        TavikFixture fixture(file);
        ASSERT_TRUE(fixture) << std::hex << mask;
        EXPECT_EQ(tavikApi().wfmGetBm(fixture.get()), mask);
        // Asked twice, so that a first call that altered the stored mask would be noticed.
        EXPECT_EQ(tavikApi().wfmGetBm(fixture.get()), mask);
    }
}

TEST(TavikBitmap, OnlyChannelsZeroToThreeOpen) {
    // Bits 0, 1, 4 and 31; two packed channels of one sample each.
    writer::TavikFile file = writer::makeTavik();
    file.channelMask = 0x80000013u;
    // (514 - 512) / 2 is 1. Were bits 4 and 31 counted as stored channels, 2 / 4 would give 0 and
    // neither channel would open.
    file.memoryDepth = 514;
    TavikFixture fixture(file);
    ASSERT_TRUE(fixture);
    EXPECT_EQ(tavikApi().wfmGetBm(fixture.get()), 0x80000013u);
    for (int32_t k : {0, 1}) {
        OpenedChannel channel(tavikApi(), fixture.get(), k);
        ASSERT_TRUE(channel) << k;
        EXPECT_EQ(lengthOf(channel), 1);
    }
    // 32 and -1 select bits 0 and 31 by their low five bits; still refused.
    for (int32_t k : {2, 3, 4, 31, 32, 36, -1, -28}) EXPECT_FALSE(OpenedChannel(tavikApi(), fixture.get(), k)) << k;
}

TEST(TavikFamilies, OtherLoadersRefuseTavikFilesAndTheTavikLoaderRefusesTheirs) {
    const std::vector<uint8_t> tavikFile = writer::build(tavikWith(samplesFor(0xF, 64)));
    ASSERT_TRUE(tavikOpens(tavikFile));
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar}) {
        EXPECT_FALSE(opens(family, tavikFile)) << writer::familyName(family);
        writer::ChecksummedFile other = writer::makeChecksummed(family);
        other.channels[0].samples = patternSamples(64);
        const std::vector<uint8_t> otherFile = writer::build(other);
        // Its own loader must take the file first, or the refusal by the Tavik loader would prove
        // nothing about the family.
        ASSERT_TRUE(opens(family, otherFile)) << writer::familyName(family);
        EXPECT_FALSE(tavikOpens(otherFile)) << writer::familyName(family);
        // Not even behind a Tavik lead-in: the magic differs.
        std::vector<uint8_t> behindLeadIn(4 + otherFile.size());
        // Stored as 01 FF FF FF, so the lead-in test passes and the refusal has to come from what
        // follows it.
        storeU32(behindLeadIn.data(), 0xFFFFFF01u);
        std::copy(otherFile.begin(), otherFile.end(), behindLeadIn.begin() + 4);
        EXPECT_FALSE(tavikOpens(behindLeadIn)) << writer::familyName(family);
    }
}

}  // namespace
}  // namespace ostrel::test::tavik
