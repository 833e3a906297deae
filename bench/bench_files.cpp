/*
 * Creates the sample files the benchmarks read and works out where the samples lie in each. Small
 * functions describe a file by path, offsets and stride without touching the disk, and make()
 * turns the descriptions into files. For the large ones the writer builds a short image of header
 * and block, and the sample bytes are then streamed to the file behind it. A file whose name
 * already exists is kept as it is. make() ends by writing the JSON index from the same
 * descriptions, so both agree on the offsets.
 */
#include "bench/bench_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "formats/belvo/belvo_layout.h"

namespace ostrel::bench {
namespace {

using writer::Family;

constexpr uint64_t kSparseBytes = 4ull << 30;
constexpr std::size_t kSmallBytes = 1024;

// Setting bit 0x20 turns an ASCII capital into its small letter: 'B' (0x42) becomes 'b' (0x62).
std::string lowerName(Family family) {
    std::string name = writer::familyName(family);
    for (char& c : name) c = static_cast<char>(c | 0x20);
    return name;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Fills [start, start + bytes) of the file with a fixed pseudo-random stream,
// 8 MiB at a time, so no sample area is held in memory whole.
bool writeSamples(int fd, uint64_t start, uint64_t bytes) {
    std::vector<uint8_t> chunk(8 * kMiB);
    // The seed depends on the start offset alone, so a file made again gets the same bytes. From a
    // zero state the shifts below would yield zeros forever; the constant keeps a real file offset
    // from giving one.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ start;
    for (uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), bytes - done));
        // Each round fills eight bytes, lowest first. The chunk size is a multiple of 8, so just
        // the last chunk can end inside a round, where i + k < n stops it.
        for (std::size_t i = 0; i < n; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (std::size_t k = 0; k < 8 && i + k < n; ++k) chunk[i + k] = static_cast<uint8_t>(state >> (8 * k));
        }
        if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(start + done)) != static_cast<ssize_t>(n)) return false;
        done += n;
    }
    return true;
}

// Writes the image (header and block), then the sample bytes behind it, and
// sets the length; the file appears under its name only when complete.
bool writeBenchFile(const std::string& path, const std::vector<uint8_t>& image, uint64_t dataStart,
                    uint64_t sampleBytes, uint64_t length) {
    const std::string partial = path + ".partial";
    if (!writer::writeFile(partial, image)) return false;
    const int fd = ::open(partial.c_str(), O_WRONLY);
    if (fd < 0) return false;
    // With sampleBytes 0 the image stays as written and ftruncate() alone sets the size; for the
    // sparse file it stretches 1 KiB to 4 GiB without writing the gap.
    bool ok = sampleBytes == 0 || writeSamples(fd, dataStart, sampleBytes);
    ok = ok && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    // close() stands first so that the descriptor is closed after a failure too, and its own error
    // still counts.
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(partial.c_str(), path.c_str()) == 0;
}

// The header announces the samples, but the image built from it holds none: the caller must write
// that many bytes behind it.
writer::ChecksummedFile checksummedWithData(Family family, uint16_t mask, uint32_t points) {
    writer::ChecksummedFile file = writer::makeChecksummed(family);
    file.channelMask = mask;
    file.pointCount = static_cast<int32_t>(points);
    file.dataOffset[0] = static_cast<uint32_t>(BenchFiles::dataStart(family));
    return file;
}

// The writer's own default: a Tavik file's groups at dataBase 280.
constexpr uint64_t kTavikDataStart = 280;

}  // namespace

uint64_t BenchFiles::dataStart(Family family) {
    if (family == Family::Tavik) return kTavikDataStart;
    // With no samples the image ends where the writer would put the first area.
    return writer::build(writer::makeChecksummed(family)).size();
}

BenchFile BenchFiles::plain(Family family) const {
    const std::string name = dir_ + "/" + lowerName(family) + "-plain-" + std::to_string(samples_) + ".wfm";
    return {name, family, 0, dataStart(family), 0, 1};
}

// The even area takes the extra sample of an odd count: 5 samples put 0, 2 and 4 at start, and 1
// and 3 at start + 3.
BenchFile BenchFiles::split() const {
    const uint64_t start = dataStart(Family::Belvo);
    return {dir_ + "/belvo-split-" + std::to_string(samples_) + ".wfm",
            Family::Belvo,
            0,
            start,
            start + (samples_ + 1) / 2,
            1};
}

// Sample i of channel 0 lies at channelStart + i * stride: 281, 283, ... with 2 channels and 283,
// 287, ... with 4.
BenchFile BenchFiles::strided(int32_t channels) const {
    // Channel 0 comes last in its group: byte channels - 1.
    return {dir_ + "/tavik-" + std::to_string(channels) + "ch-" + std::to_string(samples_) + ".wfm",
            Family::Tavik,
            0,
            kTavikDataStart + static_cast<uint64_t>(channels - 1),
            0,
            channels};
}

BenchFile BenchFiles::small() const { return {dir_ + "/belvo-1KiB.wfm", Family::Belvo, 0, 0, 0, 1}; }

BenchFile BenchFiles::sparse() const { return {dir_ + "/belvo-4GiB-sparse.wfm", Family::Belvo, 0, 0, 0, 1}; }

bool BenchFiles::makePlain(Family family) const {
    ::mkdir(dir_.c_str(), 0755);
    const BenchFile target = plain(family);
    if (exists(target.path)) return true;
    const auto image = writer::build(checksummedWithData(family, 0x0001, static_cast<uint32_t>(samples_)));
    return writeBenchFile(target.path, image, target.channelStart, samples_, target.channelStart + samples_);
}

bool BenchFiles::make() const {
    ::mkdir(dir_.c_str(), 0755);
    const auto points = static_cast<uint32_t>(samples_);
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar})
        if (!makePlain(family)) return false;
    if (const BenchFile target = split(); !exists(target.path)) {
        writer::ChecksummedFile file = checksummedWithData(Family::Belvo, belvo::kSplitStorage | 0x0001, points);
        file.dataOffset[1] = static_cast<uint32_t>(target.oddStart);
        // The odd area follows the even one without a gap, so one run of samples_ bytes fills
        // both.
        if (!writeBenchFile(target.path, writer::build(file), target.channelStart, samples_,
                            target.channelStart + samples_))
            return false;
    }
    for (int32_t channels : {1, 2, 4}) {
        const BenchFile target = channels == 1 ? plain(Family::Tavik) : strided(channels);
        if (exists(target.path)) continue;
        writer::TavikFile file = writer::makeTavik();
        file.channelMask = (1u << channels) - 1u;
        file.memoryDepth = 512u + static_cast<uint32_t>(channels) * points;
        const uint64_t bytes = static_cast<uint64_t>(channels) * samples_;
        // Writing begins at the first group, not at target.channelStart, which points at channel
        // 0's byte inside it (281 against 280 for two channels).
        if (!writeBenchFile(target.path, writer::build(file), kTavikDataStart, bytes, kTavikDataStart + bytes))
            return false;
    }
    writer::ChecksummedFile small = writer::makeChecksummed(Family::Belvo);
    // As many samples as bring header, block and data to 1024 bytes together.
    small.channels[0].samples.assign(kSmallBytes - kChecksummedBlockFileOffset - belvo::kLayout.blockSize, 0x80);
    const auto image = writer::build(small);
    // The local variable small hides the method, hence this->. Both files get the same image and
    // differ in length.
    for (const auto& [target, length] :
         {std::pair{this->small(), uint64_t{kSmallBytes}}, std::pair{sparse(), kSparseBytes}})
        if (!exists(target.path) && !writeBenchFile(target.path, image, 0, 0, length)) return false;
    return writeLayout();
}

// Runs at the end of make() even if no file had to be written. The sample count in the name lets
// the indexes of several sizes share a folder.
bool BenchFiles::writeLayout() const {
    std::string json = "{\n";
    const auto entry = [&json](const BenchFile& file, bool last) {
        json += "  \"" + file.path.substr(file.path.rfind('/') + 1) +
                "\": {\"channel_start\": " + std::to_string(file.channelStart) +
                ", \"odd_start\": " + std::to_string(file.oddStart) + ", \"stride\": " + std::to_string(file.stride) +
                "}" + (last ? "\n" : ",\n");
    };
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar, Family::Tavik}) entry(plain(family), false);
    entry(strided(2), false);
    entry(strided(4), false);
    // The last entry carries no comma, as JSON demands; add new entries above it.
    entry(split(), true);
    json += "}\n";
    const std::string path = dir_ + "/layout-" + std::to_string(samples_) + ".json";
    return writer::writeFile(path, std::vector<uint8_t>(json.begin(), json.end()));
}

}  // namespace ostrel::bench
