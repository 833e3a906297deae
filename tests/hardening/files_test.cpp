// Many files and large ones, files that change under an open handle, and
// paths of every kind, through the loaders' exported functions.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/hardening/descriptors.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

// Valid files of a family with channel 0 holding the samples.
std::vector<uint8_t> withSamples(Family family, const std::vector<uint8_t>& samples) {
    if (family == Family::Tavik) {
        writer::TavikFile file = writer::makeTavik();
        file.channels[0].samples = samples;
        return writer::build(file);
    }
    writer::ChecksummedFile file = writer::makeChecksummed(family);
    file.channels[0].samples = samples;
    return writer::build(file);
}

// Writes bytes at an offset of an existing file (which may be held open by a
// loader: the lock keeps out opens, not writes).
void writeAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(ManyFiles, OpeningAndClosing100000LeavesNoDescriptorOrMemory) {
    TempDir dir;
    std::vector<std::string> paths;
    for (Family family : allFamilies()) paths.push_back(dir.write(withSamples(family, patternSamples(64))));
    for (Family family : allFamilies()) loader(family);

    const int descriptors = openDescriptors();
    const std::size_t heapInUse = mallinfo2().uordblks;
    for (int i = 0; i < 100000; ++i) {
        const Family family = allFamilies()[static_cast<std::size_t>(i) % 4];
        const WfmLoaderApi& api = ostrel::test::api(family);
        WfmFile* file = api.wfmOpen(paths[static_cast<std::size_t>(i) % 4].c_str());
        ASSERT_NE(file, nullptr) << "open " << i;
        WfmChannel* ch = api.chOpen(file, 0);
        ASSERT_NE(ch, nullptr);
        uint8_t sample[4];
        ASSERT_EQ(api.chRead(ch, 4, sample), 4);
        ASSERT_EQ(api.chClose(ch), 0);
        ASSERT_EQ(api.wfmClose(file), 0);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    // Ten bytes lost per open would show as a megabyte. (Under the sanitizers
    // the heap is theirs and LeakSanitizer checks at exit instead.)
    EXPECT_LT(mallinfo2().uordblks, heapInUse + 64 * 1024);
}

// A file of 4 GiB or more whose samples lie across the 4 GiB line: offsets
// never wrap to the start of the file, and the length is never taken modulo
// 2^32 (4 GiB + 16 bytes is no 16-byte file).
struct LargeCase {
    Family family;
    uint64_t fileSize;
};

class LargeFile : public ::testing::TestWithParam<LargeCase> {};

constexpr uint64_t k4GiB = uint64_t{1} << 32;

TEST_P(LargeFile, SamplesAcrossThe4GiBLine) {
    const Family family = GetParam().family;
    const std::vector<uint8_t> samples = patternSamples(32, 5);
    std::vector<uint8_t> image;
    if (family == Family::Tavik) {
        // One stored channel: groups of one byte.
        writer::TavikFile file = writer::makeTavik();
        file.channelMask = 0x1;
        file.memoryDepth = 512 + 32;
        file.dataBase[0] = 0xFFFFFFF0u;
        image = writer::build(file);
    } else {
        writer::ChecksummedFile file = writer::makeChecksummed(family);
        file.channelMask = 0x0001;
        file.pointCount = 32;
        file.dataOffset[0] = 0xFFFFFFF0u;
        image = writer::build(file);
    }
    TempDir dir;
    const std::string path = dir.write(image);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(GetParam().fileSize)), 0);
    writeAt(path, 0xFFFFFFF0u, samples);

    Opened file(family, path);
    ASSERT_TRUE(file) << "a file of " << GetParam().fileSize << " bytes is refused";
    OpenedChannel ch(file.api(), file.get(), 0);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch.readAt(0, 32), samples);
    EXPECT_EQ(ch.readAt(16, 16), std::vector<uint8_t>(samples.begin() + 16, samples.end()));  // wholly past 4 GiB
}

TEST(LargeFile, SplitAreasAcrossThe4GiBLine) {
    // Even samples just below 4 GiB, odd ones from 0xFFFFFFFF across the line:
    // a wrapped offset would read the header instead.
    writer::ChecksummedFile layout = writer::makeChecksummed(Family::Belvo);
    layout.channelMask = 0x0101;
    layout.pointCount = 32;
    layout.dataOffset[0] = 0xFFFFFFE8u;
    layout.dataOffset[1] = 0xFFFFFFFFu;
    TempDir dir;
    const std::string path = dir.write(writer::build(layout));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(5 * (k4GiB / 4))), 0);
    const std::vector<uint8_t> capture = patternSamples(32, 9);
    std::vector<uint8_t> even, odd;
    for (std::size_t i = 0; i < capture.size(); ++i) (i % 2 == 0 ? even : odd).push_back(capture[i]);
    writeAt(path, 0xFFFFFFE8u, even);
    writeAt(path, 0xFFFFFFFFu, odd);

    Opened file(Family::Belvo, path);
    ASSERT_TRUE(file);
    OpenedChannel ch(file.api(), file.get(), 0);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch.readAt(0, 32), capture);
    EXPECT_EQ(ch.readAt(17, 9), std::vector<uint8_t>(capture.begin() + 17, capture.begin() + 26));
}

TEST(LargeFile, TavikOffsetPast32Bits) {
    // dataBase 0xFFFFFFFE plus byte position 3 is 0x100000001: computed in 64 bits.
    writer::TavikFile layout = writer::makeTavik();
    layout.channelMask = 0xF;
    layout.memoryDepth = 512 + 4 * 16;
    layout.dataBase = {0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu};
    TempDir dir;
    const std::string path = dir.write(writer::build(layout));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(5 * (k4GiB / 4))), 0);
    const std::vector<uint8_t> groups = patternSamples(4 * 16, 4);
    writeAt(path, 0xFFFFFFFEu, groups);

    Opened file(Family::Tavik, path);
    ASSERT_TRUE(file);
    for (int32_t k = 0; k < 4; ++k) {
        OpenedChannel ch(file.api(), file.get(), k);
        ASSERT_TRUE(ch);
        std::vector<uint8_t> expected;
        for (std::size_t i = 0; i < 16; ++i) expected.push_back(groups[4 * i + static_cast<std::size_t>(3 - k)]);
        EXPECT_EQ(ch.readAt(0, 16), expected) << "channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile,
                         ::testing::Values(LargeCase{Family::Belvo, 5 * (k4GiB / 4)},
                                           LargeCase{Family::Corvel, 5 * (k4GiB / 4)},
                                           LargeCase{Family::Ulmar, 5 * (k4GiB / 4)},
                                           LargeCase{Family::Tavik, 5 * (k4GiB / 4)},
                                           LargeCase{Family::Belvo, k4GiB + 16}, LargeCase{Family::Tavik, k4GiB + 16}),
                         [](const ::testing::TestParamInfo<LargeCase>& param) {
                             return std::string(writer::familyName(param.param.family)) +
                                    (param.param.fileSize > k4GiB + 16 ? "_5GiB" : "_4GiBPlus16");
                         });

// The file changes between wfmOpen and a read: cut into its samples, cut into
// its block, then written back whole. Each read gives what is there.
struct ChangeCase {
    const char* name;
    Family family;
    std::vector<uint8_t> bytes;
    std::size_t dataStart;
    int32_t channel;
    int32_t keptAfterCut;  // samples of a 100-sample read left when the file ends 40 bytes into its samples
};

std::vector<ChangeCase> changeCases() {
    std::vector<ChangeCase> cases;
    const std::vector<uint8_t> samples = patternSamples(100, 3);
    cases.push_back({"Belvo", Family::Belvo, withSamples(Family::Belvo, samples), 476, 0, 40});
    cases.push_back({"Corvel", Family::Corvel, withSamples(Family::Corvel, samples), 472, 0, 40});
    cases.push_back({"Ulmar", Family::Ulmar, withSamples(Family::Ulmar, samples), 416, 0, 40});
    cases.push_back({"Tavik", Family::Tavik, withSamples(Family::Tavik, samples), 280, 0, 40});
    // Split: the halves are bytes 0..49 and 50..99 of the samples; a cut read gives nothing.
    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.splitCapture = samples;
    cases.push_back({"BelvoSplit", Family::Belvo, writer::build(split), 476, 0, 0});
    // Two channels in groups of two: channel 0's sample i is byte 2i + 1.
    writer::TavikFile pair = writer::makeTavik();
    pair.channels[0].samples = samples;
    pair.channels[1].samples = samples;
    cases.push_back({"TavikPair", Family::Tavik, writer::build(pair), 280, 0, 20});
    return cases;
}

class ChangingFile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChangingFile, ReadsGiveWhatIsThere) {
    const ChangeCase c = changeCases()[GetParam()];
    TempDir dir;
    const std::string path = dir.write(c.bytes);
    Opened file(c.family, path);
    ASSERT_TRUE(file);
    OpenedChannel ch(file.api(), file.get(), c.channel);
    ASSERT_TRUE(ch);
    const std::vector<uint8_t> whole = ch.readAt(0, 100);
    ASSERT_EQ(whole.size(), 100u);

    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.dataStart + 40)), 0);
    const std::vector<uint8_t> cut = ch.readAt(0, 100);
    EXPECT_EQ(cut.size(), static_cast<std::size_t>(c.keptAfterCut));
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));

    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.dataStart - 100)), 0);  // into the block
    EXPECT_TRUE(ch.readAt(0, 100).empty());
    EXPECT_TRUE(ch.readAt(99, 1).empty());

    writeAt(path, 0, c.bytes);  // grown back
    EXPECT_EQ(ch.readAt(0, 100), whole);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ChangingFile, ::testing::Range<std::size_t>(0, changeCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return changeCases()[param.param].name;
                         });

class Paths : public ::testing::TestWithParam<Family> {
protected:
    std::vector<uint8_t> valid() const { return withSamples(GetParam(), patternSamples(16)); }
    bool opens(const std::string& path) const { return static_cast<bool>(Opened(GetParam(), path)); }
};

TEST_P(Paths, LongestPathOpensAndOneByteMoreGivesNull) {
    // Folders of 200 bytes down to a path of 4095 bytes, the longest the
    // system takes (4096 with its terminating zero); 4096 bytes is refused.
    TempDir dir;
    std::string folder = dir.path();
    while (folder.size() + 1 + 200 + 1 + 100 < 4095) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    const std::string longest = folder + "/" + std::string(4095 - folder.size() - 1, 'f');
    ASSERT_EQ(longest.size(), 4095u);
    ASSERT_TRUE(writer::writeFile(longest, valid()));
    EXPECT_TRUE(opens(longest));
    EXPECT_FALSE(opens(longest + "g"));
}

TEST_P(Paths, NonAsciiBytesInTheName) {
    TempDir dir;
    // Bytes that are no valid UTF-8 and control bytes: the path is handed on unchanged.
    EXPECT_TRUE(opens(dir.write(valid(), "\xC3\xA9t\xE9\xFF\x01\x7F\x80 .wfm")));
}

TEST_P(Paths, UnreadableFileGivesNull) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    TempDir dir;
    const std::string path = dir.write(valid());
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(opens(path));
}

TEST_P(Paths, SymlinkToARegularFileOpensAndSharesItsLock) {
    TempDir dir;
    const std::string target = dir.write(valid());
    const std::string link = dir.path() + "/link.wfm";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Opened held(GetParam(), link);
    EXPECT_TRUE(held);
    EXPECT_FALSE(opens(target)) << "the link and its target are one file";
}

TEST_P(Paths, DanglingSymlinkGivesNull) {
    TempDir dir;
    const std::string link = dir.path() + "/dangling.wfm";
    ASSERT_EQ(::symlink((dir.path() + "/missing.wfm").c_str(), link.c_str()), 0);
    EXPECT_FALSE(opens(link));
}

INSTANTIATE_TEST_SUITE_P(Families, Paths, ::testing::ValuesIn(allFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
