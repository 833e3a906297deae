// Many threads at once, each with its own files of every family, opening,
// reading every channel and closing, through the loaders' exported functions.
// Every thread must see exactly what one thread alone sees; the ThreadSanitizer
// build (label "threads") watches for any shared state touched on the way.
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4;
constexpr int32_t kPiece = 4099;  // an odd piece size crosses every boundary

struct FileCase {
    Family family;
    std::vector<uint8_t> bytes;
};

std::vector<FileCase> filesOfEveryFamily() {
    std::vector<FileCase> files;
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar}) {
        writer::ChecksummedFile file = writer::makeChecksummed(family);
        file.channels[0].samples = patternSamples(20000, 1);
        file.channels[1].samples = patternSamples(20000, 2);
        file.channels[1].scale = 0.25f;
        file.timeBase.timeOffset = -5000000;
        files.push_back({family, writer::build(file)});
    }
    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.splitCapture = patternSamples(30001, 3);
    split.channelMask = 0x0103;
    files.push_back({Family::Belvo, writer::build(split)});
    // 70 000 samples in four channels: each whole read comes in pieces.
    writer::TavikFile tavik = writer::makeTavik();
    for (std::size_t c = 0; c < 4; ++c) tavik.channels[c].samples = patternSamples(70000, static_cast<uint8_t>(10 + c));
    files.push_back({Family::Tavik, writer::build(tavik)});
    writer::TavikFile three = writer::makeTavik();
    for (std::size_t c : {0u, 1u, 3u}) three.channels[c].samples = patternSamples(5000, static_cast<uint8_t>(20 + c));
    files.push_back({Family::Tavik, writer::build(three)});
    return files;
}

// All a host can learn of a file: every channel's samples and scaling.
struct Seen {
    bool opened = false;
    uint32_t bitmap = 0;
    std::vector<std::vector<uint8_t>> samples;
    std::vector<double> scaling;

    bool operator==(const Seen& other) const {
        return opened == other.opened && bitmap == other.bitmap && samples == other.samples && scaling == other.scaling;
    }
};

Seen readWhole(Family family, const std::string& path) {
    Seen seen;
    Opened file(family, path);
    if (!file) return seen;
    const WfmLoaderApi& api = file.api();
    seen.opened = true;
    seen.bitmap = api.wfmGetBm(file.get());
    for (int32_t n = 0; n < 4; ++n) {
        OpenedChannel ch(api, file.get(), n);
        if (!ch) continue;
        const int32_t length = api.chGetLength(ch.get());
        std::vector<uint8_t> all;
        for (int32_t at = 0; at < length; at += kPiece) {
            const std::vector<uint8_t> piece = ch.readAt(at, kPiece);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        seen.samples.push_back(std::move(all));
        seen.scaling.insert(seen.scaling.end(),
                            {static_cast<double>(length), static_cast<double>(api.chGetYOr(ch.get())),
                             api.chGetYInc(ch.get()), api.chGetXOr(ch.get()), api.chGetXInc(ch.get())});
    }
    return seen;
}

TEST(Threads, EveryThreadSeesWhatOneThreadSees) {
    const std::vector<FileCase> files = filesOfEveryFamily();
    for (Family family : allFamilies()) loader(family);  // loaded before the threads start

    std::vector<Seen> alone;
    {
        TempDir dir;
        for (const FileCase& file : files) alone.push_back(readWhole(file.family, dir.write(file.bytes)));
    }
    for (const Seen& seen : alone) ASSERT_TRUE(seen.opened);

    // Each thread writes its own copies: a file is held by one open at a time.
    std::vector<std::vector<Seen>> seenBy(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&files, &seen = seenBy[static_cast<std::size_t>(t)]] {
            TempDir dir;
            std::vector<std::string> paths;
            for (const FileCase& file : files) paths.push_back(dir.write(file.bytes));
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t f = 0; f < files.size(); ++f) seen.push_back(readWhole(files[f].family, paths[f]));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        const std::vector<Seen>& seen = seenBy[static_cast<std::size_t>(t)];
        ASSERT_EQ(seen.size(), files.size() * kRounds);
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i] == alone[i % files.size()]) << "thread " << t << ", file " << i % files.size();
    }
}

}  // namespace
}  // namespace ostrel::test
