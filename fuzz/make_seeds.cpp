// Writes the seed corpus of every fuzzer: valid files of every shape each
// family stores, and near-valid ones with exactly one field broken.
// usage: fuzz_make_seeds FOLDER   (writes FOLDER/<family>/<name>.wfm)
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "writer/wfm_writer.h"

namespace {

using namespace ostrel::writer;

// Sample i is seed + 7i + i/8, kept to its low byte: with seed 50, sample 9 is 50 + 63 + 1 = 114.
// The i/8 part stops the pattern from repeating every 256 samples, so a read from the wrong place
// tends to show.
std::vector<uint8_t> pattern(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    return samples;
}

// The name becomes the file name inside the family's folder, so two seeds of one family must not
// share a name.
struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A valid checksummed file with the given channels (n samples each) and a change.
std::vector<uint8_t> checksummed(Family family, std::initializer_list<int> channels, std::size_t n,
                                 const std::function<void(ChecksummedFile&)>& change = {}) {
    ChecksummedFile file = makeChecksummed(family);
    // Each channel starts its pattern at a different value (0, 50, 100, 150), so bytes taken from
    // the wrong channel differ.
    for (int c : channels)
        file.channels[static_cast<std::size_t>(c)].samples = pattern(n, static_cast<uint8_t>(c * 50));
    // The values are not neutral, so a getter that mixes up fields is noticed. With 32 levels, 32
    // * -0.3 / 0.5 is -19.2, which the oracle's modelYOr truncates to -19.
    file.channels[0].scale = 0.5f;
    file.channels[0].offset = -0.3f;
    file.channels[0].unit = 2;
    file.timeBase.originSpan = static_cast<int32_t>(n);
    file.timeBase.timeOffset = 123456789;
    // Runs after all defaults are set and just before the build, so a change can override any of
    // them. The default argument is an empty function, and calling that would throw.
    if (change) change(file);
    return build(file);
}

// Works on its own copy, so one valid image can serve many seeds. The size should not exceed the
// image's length, since resize would then append zeros.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// One byte of a valid image changed (the checksum left stale or resealed).
std::vector<uint8_t> poke(std::vector<uint8_t> bytes, std::size_t at, uint8_t value, Family family, bool reseal) {
    // The index is not checked and must lie inside the image. With reseal the checksum matches
    // again, so a refusal has to come from the changed field itself.
    bytes[at] = value;
    if (reseal) sealChecksum(bytes, family);
    return bytes;
}

// A u32 field set in a valid image. The writer would place samples at such an
// offset and so make a file of gigabytes; the loader must only be told it.
std::vector<uint8_t> pokeU32(std::vector<uint8_t> bytes, std::size_t at, uint32_t value, Family family) {
    // Lowest byte first: 0xFFFFFFF0 is stored as F0 FF FF FF.
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    // Tavik's block carries no checksum. In the other families a stale one would get the file
    // refused before the new value was ever used.
    if (family != Family::Tavik) sealChecksum(bytes, family);
    return bytes;
}

std::vector<Seed> checksummedSeeds(Family family) {
    const bool belvo = family == Family::Belvo;
    // Ulmar has no second prefix: its main one followed by anything.
    const std::string secondModel = belvo ? "QBLV7" : family == Family::Corvel ? "QCRV2000" : "ULMX";
    // The starting image for most of the broken seeds below, each of which changes or cuts its own
    // copy.
    const std::vector<uint8_t> valid = checksummed(family, {0, 1}, 33);
    // The file offset just past the block: 476 for Belvo, 472 for Corvel, 416 for Ulmar. Cutting
    // there leaves a complete block with no samples, and one byte less makes the block itself
    // short.
    const std::size_t blockEnd = 56 + (family == Family::Belvo ? 420u : family == Family::Corvel ? 416u : 360u);
    std::vector<Seed> seeds{
        {"one-channel", checksummed(family, {0}, 20)},
        {"two-channels", valid},
        {"high-mask-bits", checksummed(family, {0}, 9, [](ChecksummedFile& f) { f.channelMask = 0x00F1; })},
        {"offset-past-end", pokeU32(checksummed(family, {0, 1}, 9), 68, 0xFFFFFFF0u, family)},
        {"negative-point-count", checksummed(family, {0}, 9, [](ChecksummedFile& f) { f.pointCount = -5; })},
        {"more-points-than-bytes", checksummed(family, {0}, 9, [](ChecksummedFile& f) { f.pointCount = 4000; })},
        {"time-mode-2", checksummed(family, {0}, 9, [](ChecksummedFile& f) { f.timeBase.timeMode = 2; })},
        {"time-mode-256", checksummed(family, {0}, 9, [](ChecksummedFile& f) { f.timeBase.timeMode = 256; })},
        {"scale-zero-rate-zero", checksummed(family, {0}, 9,
                                             [](ChecksummedFile& f) {
                                                 // Zero divisors: by the oracle's formulas the
                                                 // quotient for the vertical origin becomes infinite
                                                 // and is reported as 0, while the time increment 1 /
                                                 // 0 stays infinite.
                                                 f.channels[0].scale = 0.0f;
                                                 f.timeBase.sampleRate = 0.0f;
                                             })},
        {"second-prefix", checksummed(family, {0}, 9, [&](ChecksummedFile& f) { f.header.model = secondModel; })},
        {"block-only", cut(checksummed(family, {0}, 0), blockEnd)},
        {"short-55", cut(valid, 55)},
        {"short-header-only", cut(valid, 56)},
        {"short-block", cut(valid, blockEnd - 1)},
        {"bad-magic", poke(valid, 0, 0xA6, family, false)},
        {"bad-header-size", poke(valid, 2, 57, family, false)},
        {"lower-case-model", poke(valid, 4, static_cast<uint8_t>(valid[4] | 0x20), family, false)},
        {"zero-in-model", poke(valid, 6, 0, family, false)},
        {"bad-format-version", poke(valid, 46, static_cast<uint8_t>(valid[46] + 1), family, false)},
        {"bad-block-size", poke(valid, 60, static_cast<uint8_t>(valid[60] ^ 4), family, true)},
        {"bad-block-version", poke(valid, 62, 2, family, true)},
        {"stale-checksum", poke(valid, 200, 0x5A, family, false)},
    };
    // Belvo has two channels, so these shapes are for the four-channel families. In mask 0x0130
    // the four low bits are clear: the file opens but no channel does. Bit 0x0100 selects split
    // storage in Belvo alone.
    if (family != Family::Belvo) {
        seeds.push_back({"four-channels", checksummed(family, {0, 1, 2, 3}, 17)});
        seeds.push_back({"channels-0-2", checksummed(family, {0, 2}, 12)});
        seeds.push_back({"mask-0130", checksummed(family, {0}, 8, [](ChecksummedFile& f) { f.channelMask = 0x0130; })});
    }
    if (belvo) {
        // Builds a Belvo file whose samples are one capture divided into two areas, even-numbered
        // samples in one and odd-numbered in the other. No ordinary channel gets samples.
        auto split = [](std::size_t n, std::optional<uint16_t> mask) {
            return checksummed(Family::Belvo, {}, 0, [n, mask](ChecksummedFile& f) {
                f.splitCapture = pattern(n, 9);
                f.channelMask = mask;
            });
        };
        // 21 samples divide unevenly, 11 even-numbered and 10 odd-numbered; the 20 of the next
        // seed divide into 10 and 10.
        seeds.push_back({"split-odd-length", split(21, 0x0103)});
        seeds.push_back({"split-even-length", split(20, 0x0101)});
        // Of a split mask only the two low bits count as channels: 0x01F2 & 3 is 2, so channel 1
        // opens and channel 0 does not.
        seeds.push_back({"split-mask-01f2", split(15, 0x01F2)});
        std::vector<uint8_t> shortOdd = split(21, 0x0103);
        // Drops the last three bytes. A split read that needs a missing byte delivers nothing at
        // all, where the other kinds of read would return a shorter result.
        shortOdd.resize(shortOdd.size() - 3);
        seeds.push_back({"split-odd-area-cut", shortOdd});
        seeds.push_back({"split-offsets-swapped", checksummed(Family::Belvo, {}, 0, [](ChecksummedFile& f) {
                             f.splitCapture = pattern(11, 3);
                             // Puts the odd area in front of the even one. Of 11 samples the 5 odd
                             // ones fill 476..480, straight after the block, and the 6 even ones
                             // fill 482..487, so the reader must follow both offsets and not
                             // assume an order.
                             f.dataOffset[0] = 482;
                             f.dataOffset[1] = 476;
                         })});
    }
    return seeds;
}

std::vector<uint8_t> tavik(std::initializer_list<int> channels, std::size_t n,
                           const std::function<void(TavikFile&)>& change = {}) {
    TavikFile file = makeTavik();
    // Steps of 60 give the interleaved channels different start values (0, 60, 120, 180), so a
    // wrong byte position within a group shows up.
    for (int c : channels)
        file.channels[static_cast<std::size_t>(c)].samples = pattern(n, static_cast<uint8_t>(c * 60));
    file.channels[0].scale = 2.0f;
    file.channels[0].offset = 0.5f;
    file.timeOffset = -987654321;
    // The field counts in units of 1e9 samples per second, so 0.5 means 5e8.
    file.gigaSampleRate = 0.5f;
    if (change) change(file);
    return build(file);
}

std::vector<Seed> tavikSeeds() {
    // Four channels make groups of four bytes, so the 5-byte cut below reaches past one group into
    // the one before it.
    const std::vector<uint8_t> valid = tavik({0, 1, 2, 3}, 10);
    // The depth seeds sit around the 512-byte reserve. With two channels, 513 leaves (513 - 512) /
    // 2 = 0 points and so no channel, while 512 + 9 leaves 4 points and drops the odd byte.
    return {
        {"one-channel", tavik({0}, 20)},
        {"channels-0-1", tavik({0, 1}, 15)},
        {"channels-0-2", tavik({0, 2}, 12)},
        {"channels-1-3", tavik({1, 3}, 12)},
        {"three-channels", tavik({0, 1, 2}, 11)},
        {"three-channels-b", tavik({0, 1, 3}, 11)},
        {"four-channels", valid},
        {"four-channels-own-bases", tavik({0, 1, 2, 3}, 6,
                                          [](TavikFile& f) {
                                              // Each base lies one group after the previous one,
                                              // so the channels no longer start in the same group:
                                              // channel 0 begins at 280 + 3 = 283, channel 1 at
                                              // 284 + 2 = 286. A reader that used channel 0's base
                                              // for all would fail.
                                              f.dataBase = {280u, 284u, 288u, 292u};
                                          })},
        {"high-mask-bits", tavik({0, 1}, 8, [](TavikFile& f) { f.channelMask = 0x80000013u; })},
        {"depth-512", tavik({0}, 4, [](TavikFile& f) { f.memoryDepth = 512; })},
        {"depth-513-two", tavik({0, 1}, 4, [](TavikFile& f) { f.memoryDepth = 513; })},
        {"depth-0-two", tavik({0, 1}, 4, [](TavikFile& f) { f.memoryDepth = 0; })},
        {"depth-remainder", tavik({0, 1}, 4, [](TavikFile& f) { f.memoryDepth = 512 + 2 * 4 + 1; })},
        {"base-past-end", pokeU32(tavik({0, 1}, 4), 96, 0xFFFFFFFFu, Family::Tavik)},
        {"groups-cut-short", cut(valid, valid.size() - 5)},
        {"time-mode-2", tavik({0}, 5, [](TavikFile& f) { f.timeMode = 2; })},
        {"time-mode-7", tavik({0}, 5, [](TavikFile& f) { f.timeMode = 7; })},
        {"second-prefix", tavik({0}, 5, [](TavikFile& f) { f.header.model = "QTVK"; })},
        {"any-format-version", tavik({0}, 5, [](TavikFile& f) { f.header.formatVersion = 0xFFFF; })},
        {"block-only", cut(tavik({0}, 0), 280)},
        {"short-55", cut(valid, 55)},
        {"short-59", cut(valid, 59)},
        {"short-block", cut(valid, 279)},
        {"bad-lead-in", poke(valid, 0, 0x00, Family::Tavik, false)},
        {"bad-magic", poke(valid, 4, 0xA5, Family::Tavik, false)},
        {"bad-header-size", poke(valid, 6, 57, Family::Tavik, false)},
        {"lower-case-model", poke(valid, 8, 't', Family::Tavik, false)},
        {"swapped-block-version", tavik({0}, 5, [](TavikFile& f) { f.blockVersion = 0x0110; })},
        {"bad-block-size", tavik({0}, 5, [](TavikFile& f) { f.blockSize = 420; })},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, 1 means a file could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
        return 2;
    }
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar, Family::Tavik}) {
        std::string lower = familyName(family);
        // Relies on the family name starting with an ASCII capital: Belvo becomes belvo.
        lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / lower;
        // Creates missing parent folders too and accepts a folder that already exists, so the
        // program can be run again on the same corpus.
        std::filesystem::create_directories(dir);
        const std::vector<Seed> seeds = family == Family::Tavik ? tavikSeeds() : checksummedSeeds(family);
        for (const Seed& seed : seeds) {
            // Stops at the first failure; seeds written before it stay on disk.
            if (!writeFile((dir / (seed.name + ".wfm")).string(), seed.bytes)) {
                std::fprintf(stderr, "fuzz_make_seeds: cannot write into %s\n", dir.c_str());
                return 1;
            }
        }
    }
    return 0;
}
