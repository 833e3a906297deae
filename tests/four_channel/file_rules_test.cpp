// What makes a Corvel or Ulmar file acceptable: the header rules, the block
// rules and the checksum, with every other byte left unread.
#include "tests/four_channel/four_channel_family.h"

namespace ostrel::test {
namespace {

// Starts from a file the writer builds as valid, changes one rule's worth of bytes and asks the
// loader only whether it still opens. Header and block-field cases alter the writer's description
// before the build, while the ignored-byte, truncation and checksum cases alter the finished
// bytes. The suite runs once per table entry, so expected values come from the family record and
// not from the loader.
class FourChannelFileRules : public ::testing::TestWithParam<FourChannelFamily> {
protected:
    const FourChannelFamily& f = GetParam();
    // Must stay declared after f, because members initialise in declaration order and this one
    // reads f.family.
    Prober prober{f.family};

    std::vector<uint8_t> withHeader(const writer::Header& header) const {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        file.header = header;
        file.channels[0].samples = patternSamples(8);
        return writer::build(file);
    }
    writer::Header validHeader() const { return writer::makeChecksummed(f.family).header; }
};

TEST_P(FourChannelFileRules, AcceptsEachModelPrefixWhateverFollowsIt) {
    writer::Header header = validHeader();
    for (const std::string& accepted : f.acceptedModels) {
        header.model = accepted;
        EXPECT_TRUE(prober.opens(withHeader(header))) << '"' << accepted << '"';
    }
}

TEST_P(FourChannelFileRules, RejectsEveryOtherModel) {
    writer::Header header = validHeader();
    for (const std::string& rejected : f.rejectedModels) {
        header.model = rejected;
        // The size is printed because some rejected models hold NUL bytes or are empty, which the
        // quoted text alone would not show.
        EXPECT_FALSE(prober.opens(withHeader(header)))
            << '"' << rejected << '"' << " (" << rejected.size() << " bytes)";
    }
}

TEST_P(FourChannelFileRules, RequiresTheFamilysFormatVersionHeaderSizeAndMagic) {
    writer::Header header = validHeader();
    ASSERT_EQ(header.formatVersion, f.formatVersion);
    // Control case: the unchanged header opens, so the rejections below come from the altered
    // field.
    ASSERT_TRUE(prober.opens(withHeader(header)));
    for (uint16_t version : f.rejectedVersions) {
        header.formatVersion = version;
        EXPECT_FALSE(prober.opens(withHeader(header))) << "formatVersion " << version;
    }
    // Restored before each new field; a leftover bad version would make the size cases pass for
    // the wrong reason.
    header = validHeader();
    // 0x3800 is 56 (0x0038) with its bytes swapped, which catches a wrong byte order.
    for (uint16_t size : {57, 55, 0, 0x3800}) {
        header.headerSize = size;
        EXPECT_FALSE(prober.opens(withHeader(header))) << "headerSize " << size;
    }
    header = validHeader();
    // The first two differ from 0xA5A5 in the low byte and the third in the high byte, so
    // comparing just one byte would fail here.
    for (uint16_t magic : {0xA5A6, 0xA5A4, 0xA6A5, 0x5A5A}) {
        header.magic = magic;
        EXPECT_FALSE(prober.opens(withHeader(header))) << "magic " << std::hex << magic;
    }
}

// Only magic, headerSize, the compared model bytes and formatVersion are read.
TEST_P(FourChannelFileRules, IgnoresEveryOtherHeaderByte) {
    writer::Header header = validHeader();
    header.model = header.model.substr(0, 3);
    const std::vector<uint8_t> valid = withHeader(header);
    // The model starts at offset 4, so its three characters fill bytes 4 to 6 and 7 is the first
    // one ignored; the header ends before 56.
    for (uint32_t at = 7; at < 56; ++at) {
        if (at == 46 || at == 47) continue;  // formatVersion
        std::vector<uint8_t> changed = valid;
        changed[at] ^= 0xA5;
        EXPECT_TRUE(prober.opens(changed)) << "header byte " << at;
    }
}

TEST_P(FourChannelFileRules, OpensAFileOfExactlyHeaderAndBlockAndNothingShorter) {
    const std::vector<uint8_t> bare = writer::build(writer::makeChecksummed(f.family));
    ASSERT_EQ(bare.size(), f.blockEnd);
    EXPECT_TRUE(prober.opens(bare));
    // Empty, one byte short of the header, header alone, one byte of crc, and one byte short of
    // the block (471 for Corvel).
    for (std::size_t size :
         {std::size_t{0}, std::size_t{55}, std::size_t{56}, std::size_t{57}, std::size_t{f.blockEnd - 1}}) {
        const std::vector<uint8_t> cut(bare.begin(), bare.begin() + static_cast<long>(size));
        EXPECT_FALSE(prober.opens(cut)) << size << " bytes";
    }
}

TEST_P(FourChannelFileRules, RequiresBlockVersionOneAndTheFamilysBlockSize) {
    struct Case {
        uint16_t version;
        uint16_t size;
        bool opens;
    };
    // A block size that is right for a different family: 420 is Belvo's, 416 Corvel's.
    const uint16_t otherSize = f.family == Family::Corvel ? 420 : 416;
    // 0x0101 and blockSize + 0x100 keep the correct low byte, so a check that reads only that byte
    // fails.
    const Case cases[] = {
        {1, f.blockSize, true},
        {2, f.blockSize, false},
        {0, f.blockSize, false},
        {0x0101, f.blockSize, false},
        {1, otherSize, false},
        {1, static_cast<uint16_t>(f.blockSize - 1), false},
        {1, static_cast<uint16_t>(f.blockSize + 0x100), false},
        {2, otherSize, false},
    };
    for (const Case& c : cases) {
        writer::ChecksummedFile file = writer::makeChecksummed(f.family);
        // Set before build computes the crc; patching the built bytes would fail on the checksum
        // instead.
        file.blockVersion = c.version;
        file.blockSize = c.size;
        file.channels[0].samples = patternSamples(8);
        EXPECT_EQ(prober.opens(writer::build(file)), c.opens)
            << "blockVersion " << c.version << ", blockSize " << c.size;
    }
}

TEST_P(FourChannelFileRules, TheChecksumCoversEveryBlockByteAndNothingBehindTheBlock) {
    const std::vector<uint8_t> valid = fourChannelFile(f);
    ASSERT_TRUE(prober.opens(valid));
    // Begins at the stored crc itself, since altering either the crc or the bytes it covers must
    // break the match.
    for (uint32_t at = kCrcAt; at < f.blockEnd; ++at) {
        std::vector<uint8_t> changed = valid;
        changed[at] ^= 0x01;
        EXPECT_FALSE(prober.opens(changed)) << "file offset " << at;
    }
    // These offsets exist only because fourChannelFile stores samples behind the block.
    for (uint32_t at : {f.blockEnd, f.blockEnd + 1, static_cast<uint32_t>(valid.size() - 1)}) {
        std::vector<uint8_t> changed = valid;
        changed[at] ^= 0xFF;
        EXPECT_TRUE(prober.opens(changed)) << "file offset " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(FourChannel, FourChannelFileRules, ::testing::ValuesIn(fourChannelFamilies()),
                         FourChannelName());

}  // namespace
}  // namespace ostrel::test
