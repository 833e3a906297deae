// The fast paths of the reads against their plain definition: sample p + i in
// byte i of the buffer, nothing written outside the bytes delivered. Buffers
// at every alignment that the vector loops, the streamed stores and the
// staging of badly placed plain reads distinguish, positions of both
// parities, and lengths around the vector widths (16 and 32 bytes, 32 and 64
// for the interleave's output) and the strided read's pieces.
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/tavik/packing.h"
#include "formats/tavik/strided_channel.h"

namespace ostrel::test {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kGuardBytes = 96;

// A buffer whose first byte lies skew bytes past a 4096-byte boundary, with
// guard bytes before it and after the count asked for.
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t count, std::size_t skew)
        : storage_(count + 3 * kPage + 2 * kGuardBytes, kGuard), count_(count) {
        const auto base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuardBytes;
        offset_ = (kPage - base % kPage) % kPage + skew % kPage + kGuardBytes;
    }
    uint8_t* data() noexcept { return storage_.data() + offset_; }

    // The first guard byte, before the buffer or from delivered to the end
    // of the count asked for and beyond, that is no longer a guard byte; -1
    // when there is none.
    long firstTouchedOutside(std::size_t delivered) const {
        const auto touched = [&](std::size_t from, std::size_t to) -> long {
            for (std::size_t i = from; i < to; ++i)
                if (storage_[i] != kGuard) return static_cast<long>(i) - static_cast<long>(offset_);
            return -1;
        };
        const long before = touched(offset_ - kGuardBytes, offset_);
        return before != -1 ? before : touched(offset_ + delivered, offset_ + count_ + kGuardBytes);
    }

private:
    std::vector<uint8_t> storage_;
    std::size_t count_;
    std::size_t offset_ = 0;
};

// Reads count samples at position into a buffer with the given skew and
// checks them against expected (the channel's samples in natural order).
void expectRead(const WfmLoaderApi& api, WfmChannel* channel, const std::vector<uint8_t>& expected, int32_t position,
                int32_t count, std::size_t skew, int32_t expectedCount) {
    SCOPED_TRACE("position " + std::to_string(position) + ", count " + std::to_string(count) + ", skew " +
                 std::to_string(skew));
    GuardedBuffer buffer(static_cast<std::size_t>(count), skew);
    ASSERT_EQ(api.chSeek(channel, position, 0), 0);
    const int32_t got = api.chRead(channel, count, buffer.data());
    ASSERT_EQ(got, expectedCount);
    const auto delivered = static_cast<std::size_t>(got);
    const auto* want = expected.data() + position;
    const auto mismatch = std::mismatch(buffer.data(), buffer.data() + delivered, want);
    ASSERT_EQ(mismatch.first, buffer.data() + delivered) << "first wrong byte " << (mismatch.first - buffer.data());
    EXPECT_EQ(buffer.firstTouchedOutside(delivered), -1);
}

void expectFullRead(const WfmLoaderApi& api, WfmChannel* channel, const std::vector<uint8_t>& expected,
                    int32_t position, int32_t count, std::size_t skew) {
    const auto left = static_cast<int32_t>(expected.size()) - position;
    expectRead(api, channel, expected, position, count, skew, std::min(count, left));
}

const std::vector<int32_t> kShortLengths = [] {
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 70; ++n) lengths.push_back(n);
    for (int32_t n : {95, 96, 97, 127, 128, 129, 130, 255, 256, 257, 1000, 2047, 2048, 2049}) lengths.push_back(n);
    return lengths;
}();

std::vector<int32_t> positionsOf(int32_t length) {
    return {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, length / 2, length / 2 + 1, length - 1};
}

// --- Belvo split storage ----------------------------------------------------

std::string splitFile(TempDir& dir, const std::vector<uint8_t>& capture) {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.splitCapture = capture;
    return dir.write(writer::build(file));
}

// A split capture written to a file and opened on channel 0.
struct OpenedSplit {
    explicit OpenedSplit(std::vector<uint8_t> samples)
        : capture(std::move(samples)),
          file(Family::Belvo, splitFile(dir, capture)),
          channel(file.api(), file.get(), 0) {}
    TempDir dir;
    std::vector<uint8_t> capture;
    Opened file;
    OpenedChannel channel;
};

TEST(SplitReadKernel, EveryAlignmentPositionAndShortLength) {
    TempDir dir;
    const auto capture = patternSamples(5000, 3);
    Opened file(Family::Belvo, splitFile(dir, capture));
    ASSERT_TRUE(file);
    OpenedChannel channel(file.api(), file.get(), 0);
    ASSERT_TRUE(channel);
    for (std::size_t skew = 0; skew < 64; ++skew)
        for (int32_t position : positionsOf(static_cast<int32_t>(capture.size())))
            for (int32_t count : kShortLengths)
                expectFullRead(file.api(), channel.get(), capture, position, count, skew);
}

// Long enough for stores that bypass the cache (16 MiB of output) and for a
// scratch on huge pages (2 MiB and more), grown and reused by the reads in turn.
TEST(SplitReadKernel, LargeReadsAtOddAndEvenPlaces) {
    OpenedSplit split(patternSamples((33u << 20) + 77, 5));
    ASSERT_TRUE(split.channel);
    const auto all = static_cast<int32_t>(split.capture.size());
    for (const auto& [position, count] : {std::pair{0, all}, std::pair{1, all - 1}, std::pair{7, 16 << 20},
                                          std::pair{12, (16 << 20) + 33}, std::pair{all - (17 << 20), 17 << 20}})
        for (std::size_t skew : {0u, 1u, 17u, 31u})
            expectFullRead(split.file.api(), split.channel.get(), split.capture, position, count, skew);
}

// The halves that fail to arrive in full leave the buffer as it was.
TEST(SplitReadKernel, OddAreaCutShortLeavesTheBufferUntouched) {
    TempDir dir;
    const auto capture = patternSamples(4000, 9);
    auto image = writer::build([&] {
        writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
        file.splitCapture = capture;
        return file;
    }());
    image.resize(image.size() - 10);  // the odd area comes last
    Opened file(Family::Belvo, dir.write(image));
    ASSERT_TRUE(file);
    OpenedChannel channel(file.api(), file.get(), 0);
    ASSERT_TRUE(channel);
    // A read that succeeds first leaves the channel's scratch holding both
    // halves; the failing reads after it must not hand those out.
    expectFullRead(file.api(), channel.get(), capture, 0, 3980, 7);
    for (std::size_t skew : {0u, 5u, 32u}) expectRead(file.api(), channel.get(), capture, 3000, 1000, skew, 0);
    expectFullRead(file.api(), channel.get(), capture, 1, 2001, 3);
}

// One channel and one caller's buffer through reads that grow and shrink, so
// the channel's scratch is reused, grown and left larger than the read: each
// read delivers exactly its own samples and leaves the rest of the buffer as
// the reads before it left it.
TEST(SplitReadKernel, ReadsOfChangingSizeIntoOneReusedBuffer) {
    OpenedSplit split(patternSamples((3u << 20) + 11, 13));
    ASSERT_TRUE(split.channel);
    const auto all = static_cast<int32_t>(split.capture.size());
    std::vector<uint8_t> buffer(split.capture.size(), kGuard);
    std::vector<uint8_t> before;
    for (const auto& [position, count] :
         {std::pair{0, 1}, std::pair{1, 4096}, std::pair{3, all - 3}, std::pair{0, 33}, std::pair{all - 1, 1},
          std::pair{2, 1 << 20}, std::pair{5, (2 << 20) + 3}, std::pair{all - 64, 64}, std::pair{0, all}}) {
        SCOPED_TRACE("position " + std::to_string(position) + ", count " + std::to_string(count));
        before = buffer;
        ASSERT_EQ(split.file.api().chSeek(split.channel.get(), position, 0), 0);
        ASSERT_EQ(split.file.api().chRead(split.channel.get(), count, buffer.data()), count);
        const auto n = static_cast<std::size_t>(count);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, split.capture.begin() + position));
        EXPECT_TRUE(std::equal(buffer.begin() + count, buffer.end(), before.begin() + static_cast<long>(n)));
    }
}

// --- Tavik strided channels ---------------------------------------------------

struct StridedFile {
    std::vector<std::vector<uint8_t>> samples;  // per channel, natural order
    std::vector<uint8_t> image;
};

StridedFile stridedFile(uint32_t mask, std::size_t points) {
    StridedFile made;
    writer::TavikFile file = writer::makeTavik();
    for (int k = 0; k < 4; ++k) {
        made.samples.push_back((mask >> k) & 1u ? patternSamples(points, static_cast<uint8_t>(11 + k))
                                                : std::vector<uint8_t>{});
        file.channels[static_cast<std::size_t>(k)].samples = made.samples.back();
    }
    made.image = writer::build(file);
    return made;
}

struct StridedCase {
    uint32_t mask;
    int32_t stride;
    int32_t firstChannel() const noexcept { return __builtin_ctz(mask); }
};

class StridedReadKernel : public ::testing::TestWithParam<StridedCase> {};

TEST_P(StridedReadKernel, EveryChannelAlignmentPositionAndShortLength) {
    TempDir dir;
    const auto made = stridedFile(GetParam().mask, 3000);
    Opened file(Family::Tavik, dir.write(made.image));
    ASSERT_TRUE(file);
    for (int32_t k = 0; k < 4; ++k) {
        if (made.samples[static_cast<std::size_t>(k)].empty()) continue;
        OpenedChannel channel(file.api(), file.get(), k);
        ASSERT_TRUE(channel);
        for (std::size_t skew = 0; skew < 64; skew += k == 0 ? 1 : 7)
            for (int32_t position : positionsOf(3000))
                for (int32_t count : kShortLengths)
                    expectFullRead(file.api(), channel.get(), made.samples[static_cast<std::size_t>(k)], position,
                                   count, skew);
    }
}

// Reads of one, two and more pieces, ending just before, at and after a
// piece boundary; the file ends right after its last group.
TEST_P(StridedReadKernel, LengthsAroundThePieceSize) {
    const int32_t perPiece = static_cast<int32_t>(tavik::kStridedPieceBytes) / GetParam().stride;
    const int32_t points = 3 * perPiece + 100;
    TempDir dir;
    const auto made = stridedFile(GetParam().mask, static_cast<std::size_t>(points));
    Opened file(Family::Tavik, dir.write(made.image));
    ASSERT_TRUE(file);
    const int32_t k = GetParam().firstChannel();
    OpenedChannel channel(file.api(), file.get(), k);
    ASSERT_TRUE(channel);
    for (int32_t count : {perPiece - 1, perPiece, perPiece + 1, 2 * perPiece + 33, 3 * perPiece + 100})
        for (int32_t position : {0, 1, 31, points - count})
            for (std::size_t skew : {0u, 13u})
                expectFullRead(file.api(), channel.get(), made.samples[static_cast<std::size_t>(k)], position, count,
                               skew);
}

// A file that ends inside its groups: exactly the samples whose byte arrived,
// in whichever piece the end falls.
TEST_P(StridedReadKernel, FileEndingInsideTheGroups) {
    const int32_t stride = GetParam().stride;
    const int32_t perPiece = static_cast<int32_t>(tavik::kStridedPieceBytes) / stride;
    const int32_t points = 2 * perPiece + 500;
    const auto made = stridedFile(GetParam().mask, static_cast<std::size_t>(points));
    const std::size_t groupsStart =
        made.image.size() - static_cast<std::size_t>(points) * static_cast<std::size_t>(stride);
    const int32_t k = GetParam().firstChannel();
    const uint32_t bytePosition = tavik::bytePosition(GetParam().mask, k);
    for (const int32_t present : {0, 1, 17, 33, perPiece - 1, perPiece, perPiece + 40, points - 1}) {
        // The channel's byte of group `present` is the first one missing.
        auto image = made.image;
        image.resize(groupsStart + static_cast<std::size_t>(present) * static_cast<std::size_t>(stride) + bytePosition);
        TempDir dir;
        Opened file(Family::Tavik, dir.write(image));
        ASSERT_TRUE(file);
        OpenedChannel channel(file.api(), file.get(), k);
        ASSERT_TRUE(channel);
        for (std::size_t skew : {0u, 3u})
            expectRead(file.api(), channel.get(), made.samples[static_cast<std::size_t>(k)], 0, points, skew, present);
    }
}

INSTANTIATE_TEST_SUITE_P(PackedChannels, StridedReadKernel,
                         ::testing::Values(StridedCase{0x3, 2}, StridedCase{0xA, 2}, StridedCase{0xF, 4},
                                           StridedCase{0x7, 4}),
                         [](const auto& param) { return "mask" + std::to_string(param.param.mask); });

// Enough samples for stores that bypass the cache (16 Mi samples).
TEST(StridedReadKernelLarge, StreamedOutputAtEveryBufferPhase) {
    const int32_t points = (16 << 20) + 300;
    TempDir dir;
    const auto made = stridedFile(0x3, static_cast<std::size_t>(points));
    Opened file(Family::Tavik, dir.write(made.image));
    ASSERT_TRUE(file);
    OpenedChannel channel(file.api(), file.get(), 0);
    ASSERT_TRUE(channel);
    for (std::size_t skew : {0u, 1u, 31u, 32u, 45u})
        for (int32_t position : {0, 3})
            expectFullRead(file.api(), channel.get(), made.samples[0], position, 16 << 20, skew);
}

// --- Plain reads staged past the kernel's slow copy -------------------------

TEST(PlainReadKernel, EverySkewOfBufferAndFileOffset) {
    TempDir dir;
    const auto samples = patternSamples(400000, 21);
    writer::ChecksummedFile layout = writer::makeChecksummed(Family::Belvo);
    layout.channels[0].samples = samples;
    layout.dataOffset[0] = 4096;  // buffer skew and file offset skew then differ by the position alone
    Opened file(Family::Belvo, dir.write(writer::build(layout)));
    ASSERT_TRUE(file);
    OpenedChannel channel(file.api(), file.get(), 0);
    ASSERT_TRUE(channel);
    std::vector<std::size_t> skews;
    for (std::size_t skew = 0; skew <= 80; ++skew) skews.push_back(skew);
    for (std::size_t skew = 4016; skew < 4096; skew += 5) skews.push_back(skew);
    for (std::size_t skew : skews)
        for (int32_t position : {0, 1, 4095})
            for (int32_t count : {100, 2047, 2048, 2049, 4096, 131071, 131072, 131073, 300001})
                // (buffer - file offset) mod 4096 is skew: place the buffer skew + position past a page.
                expectFullRead(file.api(), channel.get(), samples, position, count,
                               (skew + static_cast<std::size_t>(position)) % kPage);
}

// A Tavik channel with one packed channel reads plainly, through the same staging.
TEST(PlainReadKernel, OnePackedTavikChannelAtSlowSkews) {
    TempDir dir;
    const auto made = stridedFile(0x4, 200000);
    Opened file(Family::Tavik, dir.write(made.image));
    ASSERT_TRUE(file);
    OpenedChannel channel(file.api(), file.get(), 2);
    ASSERT_TRUE(channel);
    const std::size_t dataStart = made.image.size() - 200000;
    for (std::size_t skew : {0u, 1u, 16u, 63u, 64u})
        for (int32_t count : {4096, 150000})
            expectFullRead(file.api(), channel.get(), made.samples[2], 5, count, (skew + dataStart + 5) % kPage);
}

}  // namespace
}  // namespace ostrel::test
