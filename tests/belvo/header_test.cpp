// Which files the Belvo loader accepts: the file length, the header fields,
// the block's size and version, and the checksum over every block byte.
#include <string>

#include "core/bytes.h"
#include "tests/belvo/belvo_files.h"

namespace ostrel::test {
namespace {

// Starts from one valid image, damages or shortens a copy of it, and checks whether the loader
// still opens the result. The image is 524 bytes: a 56-byte header, a 420-byte block that begins
// with its checksum, and two areas of 24 samples. Header changes need no new checksum, because it
// does not cover the header. After a change inside the block, a test reseals the image when it
// wants to reach the checks other than the checksum, and leaves it stale when the checksum itself
// is on trial.
std::vector<uint8_t> validBelvo() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.channels[0].samples = patternSamples(24, 5);
    file.channels[1].samples = patternSamples(24, 6);
    return writer::build(file);
}

TEST(BelvoLength, OpensFromExactlyTheHeaderAndTheBlock) {
    const std::vector<uint8_t> image = validBelvo();
    ASSERT_EQ(image.size(), 476u + 48u);
    // Covers an empty file, the end of the header from both sides, and a block that lacks just its
    // last byte or two.
    for (std::size_t size : {0, 55, 56, 57, 100, 474, 475}) {
        EXPECT_FALSE(opens(Family::Belvo, std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(size))))
            << size;
    }
    const std::vector<uint8_t> headerAndBlock(image.begin(), image.begin() + 476);
    EXPECT_TRUE(opens(Family::Belvo, headerAndBlock));
    EXPECT_TRUE(opens(Family::Belvo, image));

    // Its channels open and read nothing: their samples lie beyond the end.
    TempDir dir;
    Opened file(Family::Belvo, dir.write(headerAndBlock));
    ASSERT_TRUE(file);
    EXPECT_EQ(file.api().wfmGetBm(file.get()), 3u);
    OpenedChannel channel(file.api(), file.get(), 1);
    ASSERT_TRUE(channel);
    // The length is the point count from the block, not the number of bytes present, so it stays
    // 24 although readAt delivers nothing.
    EXPECT_EQ(file.api().chGetLength(channel.get()), 24);
    EXPECT_TRUE(channel.readAt(0, 24).empty());
}

struct HeaderCase {
    const char* what;
    std::size_t at;  // file offset
    std::vector<uint8_t> bytes;
    bool opens;
};

// Takes a std::string so that zero bytes survive when the caller passes the length 8. Built from
// the bare literal, "BLV" and its zeros would end after three bytes, and the old model's remaining
// characters would stay in the image.
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Numbers are stored low byte first, so {56, 1} is 312 and catches a reader that compares only the
// low byte of headerSize. The model rows show that a leading BLV or QBLV in capitals is enough,
// whatever bytes follow it.
const HeaderCase kHeaderCases[] = {
    {"magic 0xA5A6", 0, {0xA6, 0xA5}, false},
    {"magic 0xA4A5", 0, {0xA5, 0xA4}, false},
    {"magic 0", 0, {0x00, 0x00}, false},
    {"headerSize 57", 2, {57, 0}, false},
    {"headerSize 55", 2, {55, 0}, false},
    {"headerSize 56 + 256", 2, {56, 1}, false},
    {"formatVersion 19", 46, {19, 0}, false},
    {"formatVersion 21", 46, {21, 0}, false},
    {"formatVersion 20 + 256", 46, {20, 1}, false},
    {"model BLV and a zero", 4, text(std::string("BLV\0\0\0\0\0", 8)), true},
    {"model BLV and anything", 4, text("BLV\xFFxyz!"), true},
    {"model QBLV and a zero", 4, text(std::string("QBLV\0\0\0\0", 8)), true},
    {"model QBLV and anything", 4, text("QBLV\x80\x81zz"), true},
    {"model blv", 4, text(std::string("blv1000\0", 8)), false},
    {"model Blv", 4, text(std::string("Blv1000\0", 8)), false},
    {"model BLv", 4, text(std::string("BLv1000\0", 8)), false},
    {"model qblv", 4, text("qblv1000"), false},
    {"model QBlV", 4, text("QBlV1000"), false},
    {"model Qblv", 4, text("Qblv1000"), false},
    {"model BL and a zero", 4, text(std::string("BL\0V1000", 8)), false},
    {"model QBL and a zero", 4, text(std::string("QBL\0V100", 8)), false},
    {"model QBLX", 4, text("QBLX1000"), false},
    {"model QBLB", 4, text("QBLB1000"), false},
    {"model a space and BLV", 4, text(" BLV1000"), false},
    {"model XBLV", 4, text("XBLV1000"), false},
    {"model empty", 4, std::vector<uint8_t>(8, 0), false},
};

TEST(BelvoHeader, FollowsTheHeaderRules) {
    const std::vector<uint8_t> valid = validBelvo();
    for (const HeaderCase& c : kHeaderCases) {
        std::vector<uint8_t> image = valid;
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<long>(c.at));
        EXPECT_EQ(opens(Family::Belvo, image), c.opens) << c.what;
    }
}

TEST(BelvoHeader, ReadsNoOtherHeaderByte) {
    std::vector<uint8_t> image = validBelvo();
    // Offsets 0 to 7 keep the magic, headerSize and the first four model characters; 46 and 47
    // hold formatVersion. The rest of the model, from 8 on, is overwritten too.
    for (std::size_t at = 8; at < 56; ++at) {
        if (at != 46 && at != 47) image[at] = 0xFF;
    }
    EXPECT_TRUE(opens(Family::Belvo, image));
}

TEST(BelvoBlock, VersionMustBeOneAndSizeFourHundredTwenty) {
    struct BlockCase {
        uint16_t blockSize;
        uint16_t blockVersion;
        bool opens;
    };
    // 0x0101 and 420 + 256 share their low byte with the valid 1 and 420, so they pass only if the
    // high byte is ignored.
    const BlockCase cases[] = {
        {420, 1, true},  {420, 2, false}, {420, 0, false}, {420, 0x0101, false},
        {416, 1, false}, {421, 1, false}, {0, 1, false},   {420 + 256, 1, false},
    };
    for (const BlockCase& c : cases) {
        std::vector<uint8_t> image = validBelvo();
        storeU16(&image[belvo_at::kBlockSize], c.blockSize);
        storeU16(&image[belvo_at::kBlockVersion], c.blockVersion);
        // Without a fresh checksum every changed image would be refused for that reason alone, and
        // the test would say nothing about size or version.
        writer::sealChecksum(image, Family::Belvo);
        EXPECT_EQ(opens(Family::Belvo, image), c.opens) << c.blockSize << " " << c.blockVersion;
    }
}

// Each file is changed in one byte and opened again.
TEST(BelvoBlock, ChecksumCoversEveryBlockByteAndNoSample) {
    const std::vector<uint8_t> valid = validBelvo();
    TempDir dir;
    const WfmLoaderApi& f = api(Family::Belvo);
    auto opensWith = [&](std::size_t at, uint8_t value) {
        std::vector<uint8_t> image = valid;
        image[at] = value;
        const std::string path = dir.write(image, "changed.wfm");
        WfmFile* file = f.wfmOpen(path.c_str());
        if (file) f.wfmClose(file);
        return file != nullptr;
    };
    // The range starts at the stored crc itself, where a flip breaks the match from the other
    // side. Inverting the whole byte and then just its lowest bit shows that a single wrong bit is
    // enough.
    for (std::size_t at = belvo_at::kCrc; at < belvo_at::kSamples; ++at) {
        ASSERT_FALSE(opensWith(at, static_cast<uint8_t>(valid[at] ^ 0xFF))) << "file offset " << at;
        ASSERT_FALSE(opensWith(at, static_cast<uint8_t>(valid[at] ^ 0x01))) << "file offset " << at;
    }
    for (std::size_t at = belvo_at::kSamples; at < valid.size(); ++at)
        ASSERT_TRUE(opensWith(at, static_cast<uint8_t>(valid[at] ^ 0xFF))) << "file offset " << at;

    // Bytes the loader does not interpret open again once the crc is recomputed.
    for (std::size_t at : {66, 77, 102, 103, 200, 300, 475}) {
        std::vector<uint8_t> image = valid;
        image[at] ^= 0xFF;
        writer::sealChecksum(image, Family::Belvo);
        EXPECT_TRUE(opens(Family::Belvo, image)) << "file offset " << at;
    }
}

TEST(BelvoBlock, ChecksumIsTheStoredU32) {
    std::vector<uint8_t> image = validBelvo();
    const uint32_t crc = loadU32(&image[belvo_at::kCrc]);
    // The second value differs in the top bit alone, so a comparison of fewer than 32 bits would
    // accept it. Zero must not count as "no checksum". Each pass overwrites the previous value, so
    // nothing needs restoring.
    for (uint32_t wrong : {crc + 1, crc ^ 0x80000000u, ~crc, 0u}) {
        storeU32(&image[belvo_at::kCrc], wrong);
        EXPECT_FALSE(opens(Family::Belvo, image)) << wrong;
    }
}

}  // namespace
}  // namespace ostrel::test
